// renumber AREA: a *.MSG area's messages numbered 1..n in order.
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "msgbase/msgfiles/renumber.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "renumber";

}  // namespace

int run_renumber(const ParsedOptions& options, Sinks sinks) {
    std::string problem;
    const std::optional<AreaChoice> choice = choose_the_area(options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const std::string shown_path = terminal_line(choice->path);
    if ((choice->storage_type & type_squish) != 0) {
        return report_failure(sinks.err, command,
                              shown_path + " is a Squish base, whose numbers always run 1..n");
    }
    msgfiles::RenumberResult result;
    if (!msgfiles::renumber_msg_area(choice->path, result, problem)) {
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    sinks.out << shown_path << ": " << result.messages
              << (result.messages == 1 ? " message, " : " messages, ") << result.moved
              << " renumbered, " << result.relinked << " kept their number with new reply links\n";
    return command_succeeded;
}

}  // namespace msgbase::cli
