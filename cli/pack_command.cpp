// pack AREA [--json]: a Squish base rewritten without free frames.
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "msgbase/squish/pack.h"

namespace msgbase::cli {

namespace {

// report_failure puts this name before the problem: "msgbase: pack: ...".
constexpr char command[] = "pack";

void write_json(const AreaChoice& choice, const squish::PackResult& result, std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    // The path goes in as it was chosen; only the text line shows it through terminal_line.
    write_area_members(json, choice.path, choice.storage_type);
    json.key("message_count");
    json.number(result.messages);
    json.key("bytes_before");
    json.number(result.bytes_before);
    json.key("bytes_after");
    json.number(result.bytes_after);
    json.end_object();
}

}  // namespace

int run_pack(const ParsedOptions& options, Sinks sinks) {
    std::string problem;
    const std::optional<AreaChoice> choice = choose_the_area(options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const std::string shown_path = terminal_line(choice->path);
    // Tested as a bit, so other bits set in storage_type do not matter. The refusal comes before
    // pack_squish_base is called, and names the command that does suit such an area.
    if ((choice->storage_type & type_squish) == 0) {
        return report_failure(sinks.err, command,
                              shown_path +
                                  " is a *.MSG area, which keeps no free space; msgbase renumber "
                                  "closes the gaps in its numbers");
    }
    squish::PackResult result;
    if (!squish::pack_squish_base(choice->path.c_str(), result, problem)) {
        // This problem may quote outside bytes, so it passes through terminal_line before it is
        // printed.
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    // Reached only once the pack has succeeded, so a failure leaves standard output empty in
    // either format.
    if (options.has("--json")) {
        write_json(*choice, result, sinks.out);
        return command_succeeded;
    }
    sinks.out << shown_path << ": " << result.messages
              << (result.messages == 1 ? " message, " : " messages, ") << result.bytes_before
              << " bytes made " << result.bytes_after << '\n';
    return command_succeeded;
}

}  // namespace msgbase::cli
