// export AREA --format mbox|json|text: every message of an area, written as it is read.
#include <optional>
#include <ostream>
#include <string>

#include "cli/address_kludges.h"
#include "cli/area_target.h"
#include "cli/block_output.h"
#include "cli/charset.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "cli/mbox_write.h"
#include "cli/message_output.h"
#include "cli/messages.h"

namespace msgbase::cli {

namespace {

// Walks one area and writes each message in the chosen format as it arrives, keeping no list of
// its own. The format name and the area are settled before anything is written. One callback
// serves all three formats; for JSON it adds elements to an array that is opened before the walk
// and closed after it. The buffered output is flushed before a failure found during the walk is
// reported, and again once the walk is over.
constexpr char command[] = "export";

enum class Format { mbox, json, text };

std::optional<Format> format_named(const std::string& name) {
    if (name == "mbox") {
        return Format::mbox;
    }
    if (name == "json") {
        return Format::json;
    }
    if (name == "text") {
        return Format::text;
    }
    return std::nullopt;
}

}  // namespace

int run_export(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    // A missing --format means mbox. Names are matched exactly, so "JSON" is refused.
    const std::string format_name = options.value("--format").value_or("mbox");
    const std::optional<Format> format = format_named(format_name);
    if (!format) {
        return report_failure(sinks.err, command,
                              terminal_line(format_name) + " is no format: mbox, json or text");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    // An area that could not be chosen is not opened, and `problem` holds the reason from
    // whichever step failed.
    if (!choice || !area.open(*choice, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    // Written through large blocks: an entry goes out in many small pieces.
    BlockOutput blocks(sinks.out);
    // Declared after `blocks`, so the stream is destroyed before the buffer it writes through. The
    // callback tests this stream's state, not that of sinks.out.
    std::ostream out(&blocks);
    std::optional<JsonWriter> json;
    if (*format == Format::json) {
        json.emplace(out);
        json->begin_object();
        json->key("path");
        json->string(choice->path);
        json->key("storage");
        json->string((choice->storage_type & type_squish) != 0 ? "squish" : "msg");
        json->key("messages");
        json->begin_array();
    }
    const bool msg_storage = (choice->storage_type & type_squish) == 0;
    const auto write = [&](const WholeMessage& message) {
        if (!out) {
            return;  // the output failed; the run reports it at its end
        }
        const MessageHeader& header = message.summary.header;
        switch (*format) {
            case Format::mbox:
                // Only this format passes *.MSG control information through
                // without_folded_addresses; JSON and text are given the message as it was read.
                write_mbox_entry(header,
                                 msg_storage ? without_folded_addresses(message.control, header)
                                             : message.control,
                                 message.text, out);
                break;
            case Format::json:
                write_message_json(message, *json);
                break;
            case Format::text: {
                // Worked out anew for each message from its own control information, so nothing
                // carries over from the one before.
                std::optional<std::string> charset;
                std::string unknown;
                shown_charset("auto", message.control, charset, unknown);
                write_message_text(message, charset, out);
                out << '\n';
                break;
            }
        }
    };
    const bool whole =
        walk_whole_messages(area.handle(), *choice, write, [&](const std::string& found) {
            out.flush();  // what came before it first
            report_failure(sinks.err, command, found);
        });
    // Closed whatever the walk returned, so the JSON brackets balance even when some messages
    // could not be read.
    if (json) {
        json->end_array();
        json->end_object();
    }
    // Comes before the close, whose failure returns early: the messages are then already passed on
    // when that failure is reported.
    out.flush();
    if (!area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    return whole ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
