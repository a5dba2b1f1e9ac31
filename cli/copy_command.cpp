// copy SRC DST [--json]: every message of one area appended to another, of either storage, in
// order.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/address_kludges.h"
#include "cli/area_target.h"
#include "cli/area_writer.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/messages.h"

namespace msgbase::cli {

namespace {

// Opens one area for reading and another for writing, then walks the source and hands each message
// it is given to the destination's writer. Both areas are chosen before either is opened, so a bad
// argument ends the run with nothing touched. The callback, the closing of the destination and the
// exit status share `writing` and `copied`: a failure on the destination side clears `writing` and
// fails the run, while a complaint about the source is reported and leaves `writing` alone.
constexpr char command[] = "copy";

// The options that choose DST: --to-msg and --to-squish stand for --msg and --squish.
ParsedOptions destination_options(const ParsedOptions& options) {
    // Starts empty instead of as a copy of `options`, so a --msg or --squish given for SRC does
    // not reach the choice of DST.
    ParsedOptions destination;
    for (const auto& [to, as] :
         {std::pair{"--to-msg", "--msg"}, std::pair{"--to-squish", "--squish"}}) {
        if (options.has(to)) {
            destination.flags.insert(as);
        }
    }
    // Passed on only when neither --to-msg nor --to-squish has already named DST's storage.
    if (const auto file = options.value("--area-file"); file && destination.flags.empty()) {
        destination.values.emplace("--area-file", *file);
    }
    return destination;
}

void write_json(const AreaChoice& source, const AreaChoice& destination, std::uint32_t written,
                std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    const auto area_member = [&](std::string_view name, const AreaChoice& area) {
        json.key(name);
        json.begin_object();
        write_area_members(json, area.path, area.storage_type);
        json.end_object();
    };
    area_member("source", source);
    area_member("destination", destination);
    json.key("messages_written");
    json.number(written);
    json.end_object();
}

}  // namespace

int run_copy(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 2) {
        return report_failure(sinks.err, command, "needs SRC and DST");
    }
    std::string problem;
    // A copy, because destination_options still looks up --area-file in `options`. With --msg and
    // --area-file both given, SRC is chosen without the area file and DST with it.
    ParsedOptions source_options = options;
    if (options.has("--msg") || options.has("--squish")) {
        source_options.values.erase("--area-file");  // it names DST's tag then
    }
    const std::optional<AreaChoice> source =
        choose_area(options.positionals[0], source_options, problem);
    if (!source) {
        return report_failure(sinks.err, command, "SRC: " + problem);
    }
    const std::optional<AreaChoice> destination =
        choose_area(options.positionals[1], destination_options(options), problem);
    if (!destination) {
        return report_failure(sinks.err, command, "DST: " + problem);
    }
    // Just the Squish bit of the storage types is compared, so one path read as Squish and written
    // as *.MSG counts as two areas.
    if (source->path == destination->path &&
        (source->storage_type & type_squish) == (destination->storage_type & type_squish)) {
        return report_failure(sinks.err, command, "SRC and DST are the same area");
    }
    ReadArea from;
    if (!from.open(*source, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    AreaWriter to;
    if (!to.open(*destination, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    bool writing = true;
    const bool msg_source = (source->storage_type & type_squish) == 0;
    std::uint32_t copied = 0;
    // The callback returns nothing and so cannot end the walk. After a failed append it returns at
    // once for the messages that follow, so none of them lands behind a gap.
    const auto copy = [&](const WholeMessage& message) {
        if (!writing) {
            return;
        }
        const MessageHeader& header = message.summary.header;
        const std::string control =
            msg_source ? without_folded_addresses(message.control, header) : message.control;
        if (!to.append(header, control, message.text, problem)) {
            report_failure(sinks.err, command, "DST: " + problem);
            writing = false;
            return;
        }
        ++copied;
    };
    const bool whole = walk_whole_messages(
        from.handle(), *source, copy,
        [&](const std::string& found) { report_failure(sinks.err, command, "SRC: " + found); });
    // Closed even after a failed append. A close that fails also clears `writing`, so the run
    // fails although each append was accepted.
    if (!to.close(problem)) {
        report_failure(sinks.err, command, "DST: " + problem);
        writing = false;
    }
    from.close(problem);
    if (!writing) {
        report_failure(sinks.err, command,
                       "stopped after " + std::to_string(copied) + " messages copied");
        return command_failed;
    }
    if (options.has("--json")) {
        write_json(*source, *destination, copied, sinks.out);
    } else {
        sinks.out << copied << " messages copied\n";
    }
    // A walk that was not whole still prints its count or JSON; the difference shows in the
    // status.
    return whole ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
