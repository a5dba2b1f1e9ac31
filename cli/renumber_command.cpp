// renumber AREA [--json]: a *.MSG area's messages numbered 1..n in order.
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "msgbase/msgfiles/renumber.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "renumber";

// The members match the text line's three counts, with result.moved under the key "renumbered".
void write_json(const AreaChoice& choice, const msgfiles::RenumberResult& result,
                std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    write_area_members(json, choice.path, choice.storage_type);
    json.key("message_count");
    json.number(result.messages);
    json.key("renumbered");
    json.number(result.moved);
    json.key("relinked");
    json.number(result.relinked);
    json.end_object();
}

}  // namespace

int run_renumber(const ParsedOptions& options, Sinks sinks) {
    std::string problem;
    const std::optional<AreaChoice> choice = choose_the_area(options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const std::string shown_path = terminal_line(choice->path);
    // The opposite test to the one in run_pack: here the Squish bit refuses the area, before
    // renumber_msg_area is called.
    if ((choice->storage_type & type_squish) != 0) {
        return report_failure(sinks.err, command,
                              shown_path + " is a Squish base, whose numbers always run 1..n");
    }
    msgfiles::RenumberResult result;
    if (!msgfiles::renumber_msg_area(choice->path, result, problem)) {
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    // Both formats are written only after the renumbering has succeeded, so a failure prints
    // nothing on standard output.
    if (options.has("--json")) {
        write_json(*choice, result, sinks.out);
        return command_succeeded;
    }
    // The last two counts do not overlap. With messages 1, 2 and 5, message 5 becomes 3 and is the
    // one renumbered; if message 1 has a reply link to 5, it keeps its number and counts as
    // relinked.
    sinks.out << shown_path << ": " << result.messages
              << (result.messages == 1 ? " message, " : " messages, ") << result.moved
              << " renumbered, " << result.relinked << " kept their number with new reply links\n";
    return command_succeeded;
}

}  // namespace msgbase::cli
