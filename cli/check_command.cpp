// check AREA: the problems of a base, one a line; status 0 when there are none.
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/messages.h"
#include "cli/msg_area_check.h"
#include "msgbase/squish/checker.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "check";

// Every message read whole through the library, as a reader would.
void read_every_message(const AreaChoice& choice, std::vector<std::string>& problems) {
    ReadArea area;
    std::string problem;
    if (!area.open(choice, problem)) {
        problems.push_back(problem);
        return;
    }
    const auto note = [&](const std::string& found) { problems.push_back(found); };
    walk_messages(
        area.handle(), choice,
        [&](const MessageSummary& summary) {
            WholeMessage message{};
            if (!read_whole_message(area.handle(), summary.number, message, problem)) {
                note(problem);
            }
        },
        note);
    if (!area.close(problem)) {
        problems.push_back(problem);
    }
}

}  // namespace

int run_check(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const std::string shown_path = terminal_line(choice->path);
    std::vector<std::string> problems;
    const bool squish = (choice->storage_type & type_squish) != 0;
    if (squish) {
        if (validate_area(type_squish, choice->path.c_str()) == 0) {
            return report_failure(
                sinks.err, command,
                "there is no Squish base " + shown_path + " (its .sqd and .sqi files)");
        }
        for (const std::string& found : squish::check_squish_base(choice->path.c_str())) {
            problems.push_back(terminal_line(found));
        }
    } else if (!check_msg_directory(choice->path, problems)) {
        return report_failure(
            sinks.err, command,
            "cannot list the *.MSG area directory " + shown_path + not_a_directory(choice->path));
    }
    // Reading a Squish base whose chains are broken tells nothing more.
    if (!squish || problems.empty()) {
        read_every_message(*choice, problems);
    }
    for (const std::string& found : problems) {
        report_failure(sinks.err, command, found);
    }
    if (problems.empty()) {
        sinks.out << shown_path << ": no problems found\n";
        return command_succeeded;
    }
    sinks.out << shown_path << ": " << problems.size()
              << (problems.size() == 1 ? " problem\n" : " problems\n");
    return command_failed;
}

}  // namespace msgbase::cli
