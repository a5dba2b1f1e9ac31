// repair AREA [--dry-run] [--json]: mends what check finds, one line for each change.
#include <optional>
#include <string>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/json.h"
#include "cli/msg_area_repair.h"
#include "msgbase/squish/repair.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "repair";

// A Squish base's changes are all mends of its rebuild; a *.MSG area's lines say what they are.
enum class ChangeKind { mended, removed, left, failed };

constexpr const char* kind_names[] = {"mended", "removed", "left", "failed"};

ChangeKind change_kind(MsgRepairKind kind) {
    switch (kind) {
        case MsgRepairKind::removed:
            return ChangeKind::removed;
        case MsgRepairKind::left:
            return ChangeKind::left;
        case MsgRepairKind::failed:
            break;
    }
    return ChangeKind::failed;
}

// The lines of a repair: printed as they come, then a summary line; or with --json kept for
// one object written once the repair has run, so that a failure leaves no part of it.
class RepairReport {
  public:
    RepairReport(const AreaChoice& area, bool dry_run, bool json, std::ostream& out)
        : area_(area), dry_run_(dry_run), json_(json), out_(out) {}

    // `line` holds outside bytes as they are; the printed line has them made safe.
    void add(ChangeKind kind, const std::string& line) {
        ++counts_[static_cast<int>(kind)];
        if (json_) {
            changes_.emplace_back(kind, line);
        } else {
            out_ << terminal_line(line) << '\n';
        }
    }

    std::uint64_t count(ChangeKind kind) const { return counts_[static_cast<int>(kind)]; }

    void finish() const {
        if (json_) {
            write_json();
        } else {
            write_summary();
        }
    }

  private:
    // Every line but a problem left counts as a change here, as it always has.
    void write_summary() const {
        const std::uint64_t changes =
            count(ChangeKind::mended) + count(ChangeKind::removed) + count(ChangeKind::failed);
        out_ << terminal_line(area_.path) << ": ";
        if (changes == 0) {
            out_ << "nothing to repair\n";
        } else if (dry_run_) {
            out_ << changes << (changes == 1 ? " change" : " changes")
                 << " to make; nothing written\n";
        } else {
            out_ << changes << (changes == 1 ? " change\n" : " changes\n");
        }
    }

    void write_json() const {
        JsonWriter json(out_);
        json.begin_object();
        write_area_members(json, area_.path, area_.storage_type);
        json.key("dry_run");
        json.boolean(dry_run_);
        json.key("changes");
        json.begin_array();
        for (const auto& [kind, line] : changes_) {
            json.begin_object();
            json.key("kind");
            json.string(kind_names[static_cast<int>(kind)]);
            json.key("line");
            json.string(line);
            json.end_object();
        }
        json.end_array();
        json.key("change_count");
        json.number(count(ChangeKind::mended) + count(ChangeKind::removed));
        json.key("left_count");
        json.number(count(ChangeKind::left));
        json.key("failed_count");
        json.number(count(ChangeKind::failed));
        json.end_object();
    }

    const AreaChoice& area_;
    bool dry_run_;
    bool json_;
    std::ostream& out_;
    std::uint64_t counts_[std::size(kind_names)] = {};
    std::vector<std::pair<ChangeKind, std::string>> changes_;  // with --json
};

int repair_squish(const AreaChoice& choice, RepairReport& report, bool dry_run, Sinks sinks) {
    std::string problem;
    const bool repaired = squish::repair_squish_base(
        choice.path.c_str(), dry_run,
        [&](const std::string& change) { report.add(ChangeKind::mended, change); }, problem);
    if (!repaired) {
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    report.finish();
    return command_succeeded;
}

int repair_msg(const AreaChoice& choice, RepairReport& report, bool dry_run, Sinks sinks) {
    const MsgRepairResult result = repair_msg_directory(
        choice.path, dry_run,
        [&](const MsgRepairLine& line) { report.add(change_kind(line.kind), line.text); });
    if (!result.listed) {
        return report_failure(sinks.err, command,
                              "cannot list the *.MSG area directory " + terminal_line(choice.path) +
                                  not_a_directory(choice.path));
    }
    report.finish();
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
    RepairReport report(*choice, dry_run, options.has("--json"), sinks.out);
    return (choice->storage_type & type_squish) != 0
               ? repair_squish(*choice, report, dry_run, sinks)
               : repair_msg(*choice, report, dry_run, sinks);
}

}  // namespace msgbase::cli
