// check AREA: the problems of a base, one a line. Status 0 when there are none, 1 when the
// area is damaged, 2 when it could not be checked (no such area, files that cannot be read).
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/json.h"
#include "cli/messages.h"
#include "cli/msg_area_check.h"
#include "msgbase/squish/checker.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "check";

// What a check found: damage, and what kept it from looking at everything.
struct Findings {
    std::vector<std::string> damage;
    std::vector<std::string> unchecked;

    int status() const {
        if (!unchecked.empty()) {
            return check_not_checked;
        }
        return damage.empty() ? command_succeeded : check_found_damage;
    }
};

// Empty when the file can be opened for reading, else why not.
std::string unreadable(const std::string& path) {
    const Platform& os = platform();
    const int handle = os.open_file(path.c_str(), file_read);
    const int reason = errno;
    if (handle >= 0) {
        os.close_file(handle);
        return {};
    }
    return "cannot read " + terminal_line(path) + ": " +
           (reason == EINVAL ? "it is not a regular file"
                             : std::strerror(reason != 0 ? reason : EIO));
}

// A message that could not be read whole, looked at again on fresh handles of the area as it
// is now, found by its uid: another process may have killed or rewritten it since the walk
// read its summary. True when it is gone or reads whole now.
bool gone_or_whole_now(const AreaChoice& choice, std::uint32_t uid, std::string& problem) {
    for (int look = 0; look < fresh_looks; ++look) {
        pause_before_look(look);
        ReadArea fresh;
        if (!fresh.open(choice, problem)) {
            return false;
        }
        AreaHandle* area = fresh.handle();
        const std::uint32_t number = area->ops->uid_to_number(area, uid, uid_exact);
        WholeMessage message{};
        if (number == 0 || read_whole_message(area, number, message, problem)) {
            return true;
        }
    }
    return false;
}

// Every message read whole through the library, as a reader would. A message that may not be
// read is left unchecked, not taken for damage.
void read_every_message(const AreaChoice& choice, Findings& findings) {
    ReadArea area;
    std::string problem;
    if (!area.open(choice, problem)) {
        findings.unchecked.push_back(problem);
        return;
    }
    const auto note = [&](const std::string& found) {
        (last_os_error() == EACCES ? findings.unchecked : findings.damage).push_back(found);
    };
    walk_messages(
        area.handle(), choice,
        [&](AreaHandle* walked, const MessageSummary& summary) {
            WholeMessage message{};
            // A file this user may not read is no writer's doing: it is not looked at again.
            if (!read_whole_message(walked, summary.number, message, problem) &&
                (last_os_error() == EACCES || !gone_or_whole_now(choice, summary.uid, problem))) {
                note(problem);
            }
        },
        note);
    if (!area.close(problem)) {
        findings.damage.push_back(problem);
    }
}

void check_squish(const AreaChoice& choice, Findings& findings) {
    const std::string shown_path = terminal_line(choice.path);
    if (validate_area(type_squish, choice.path.c_str()) == 0) {
        findings.unchecked.push_back("there is no Squish base " + shown_path +
                                     " (its .sqd and .sqi files)");
        return;
    }
    for (const char* extension : {".sqd", ".sqi"}) {
        const std::string problem = unreadable(choice.path + extension);
        if (!problem.empty()) {
            findings.unchecked.push_back(problem);
        }
    }
    if (!findings.unchecked.empty()) {
        return;
    }
    for (const std::string& found : squish::check_squish_base(choice.path.c_str())) {
        findings.damage.push_back(terminal_line(found));
    }
    // Reading a base whose chains are broken tells nothing more.
    if (findings.damage.empty()) {
        read_every_message(choice, findings);
    }
}

void check_msg(const AreaChoice& choice, Findings& findings) {
    if (!check_msg_directory(choice.path, findings.damage, findings.unchecked)) {
        const int reason = errno;
        findings.unchecked.push_back("cannot list the *.MSG area directory " +
                                     terminal_line(choice.path) +
                                     (reason == EACCES ? std::string(": ") + std::strerror(reason)
                                                       : not_a_directory(choice.path)));
        return;
    }
    read_every_message(choice, findings);
}

void write_summary(const std::string& path, const Findings& findings, std::ostream& out) {
    const std::string shown_path = terminal_line(path);
    if (!findings.unchecked.empty()) {
        return;  // the reasons are on standard error
    }
    const std::size_t count = findings.damage.size();
    if (count == 0) {
        out << shown_path << ": no problems found\n";
    } else {
        out << shown_path << ": " << count << (count == 1 ? " problem\n" : " problems\n");
    }
}

void write_json(const std::string& path, std::uint16_t storage_type, const Findings& findings,
                std::ostream& out) {
    static constexpr const char* status_names[] = {"clean", "damaged", "unchecked"};
    JsonWriter json(out);
    json.begin_object();
    json.key("path");
    json.string(path);
    json.key("storage");
    json.string((storage_type & type_squish) != 0 ? "squish" : "msg");
    json.key("status");
    json.string(status_names[findings.status()]);
    json.key("problems");
    json.begin_array();
    for (const std::string& found : findings.damage) {
        json.string(found);
    }
    json.end_array();
    json.key("unchecked");
    json.begin_array();
    for (const std::string& reason : findings.unchecked) {
        json.string(reason);
    }
    json.end_array();
    json.end_object();
}

}  // namespace

int run_check(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        report_failure(sinks.err, command, "needs one AREA");
        return check_not_checked;
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    if (!choice) {
        report_failure(sinks.err, command, problem);
        return check_not_checked;
    }
    Findings findings;
    if ((choice->storage_type & type_squish) != 0) {
        check_squish(*choice, findings);
    } else {
        check_msg(*choice, findings);
    }
    for (const std::string& found : findings.damage) {
        report_failure(sinks.err, command, found);
    }
    for (const std::string& reason : findings.unchecked) {
        report_failure(sinks.err, command, reason);
    }
    if (options.has("--json")) {
        write_json(choice->path, choice->storage_type, findings, sinks.out);
    } else {
        write_summary(choice->path, findings, sinks.out);
    }
    return findings.status();
}

}  // namespace msgbase::cli
