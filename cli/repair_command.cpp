// repair AREA [--dry-run]: mends what check finds, one line for each change.
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/msg_area_repair.h"
#include "msgbase/squish/repair.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "repair";

void write_summary(std::ostream& out, const std::string& shown_path, std::uint64_t changes,
                   bool dry_run) {
    out << shown_path << ": ";
    if (changes == 0) {
        out << "nothing to repair\n";
    } else if (dry_run) {
        out << changes << (changes == 1 ? " change" : " changes") << " to make; nothing written\n";
    } else {
        out << changes << (changes == 1 ? " change\n" : " changes\n");
    }
}

int repair_squish(const AreaChoice& choice, bool dry_run, Sinks sinks) {
    const std::string shown_path = terminal_line(choice.path);
    std::uint64_t changes = 0;
    std::string problem;
    const bool repaired = squish::repair_squish_base(
        choice.path.c_str(), dry_run,
        [&](const std::string& change) {
            ++changes;
            sinks.out << terminal_line(change) << '\n';
        },
        problem);
    if (!repaired) {
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    write_summary(sinks.out, shown_path, changes, dry_run);
    return command_succeeded;
}

int repair_msg(const AreaChoice& choice, bool dry_run, Sinks sinks) {
    const std::string shown_path = terminal_line(choice.path);
    std::uint64_t lines = 0;
    const MsgRepairResult result =
        repair_msg_directory(choice.path, dry_run, [&](const std::string& line) {
            ++lines;
            sinks.out << line << '\n';
        });
    if (!result.listed) {
        return report_failure(
            sinks.err, command,
            "cannot list the *.MSG area directory " + shown_path + not_a_directory(choice.path));
    }
    write_summary(sinks.out, shown_path, lines - result.left, dry_run);
    if (result.left > 0) {
        report_failure(sinks.err, command,
                       std::to_string(result.left) + (result.left == 1 ? " problem" : " problems") +
                           " left as they are");
    }
    return result.failed || result.left > 0 ? command_failed : command_succeeded;
}

}  // namespace

int run_repair(const ParsedOptions& options, Sinks sinks) {
    std::string problem;
    const std::optional<AreaChoice> choice = choose_the_area(options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const bool dry_run = options.has("--dry-run");
    return (choice->storage_type & type_squish) != 0 ? repair_squish(*choice, dry_run, sinks)
                                                     : repair_msg(*choice, dry_run, sinks);
}

}  // namespace msgbase::cli
