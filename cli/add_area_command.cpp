// add-area FILE TAG PATH [--squish] [--echo]: appends a record that anspost finds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "add-area";

bool ends_in_either_case(const std::string& text, std::string_view ending) {
    return text.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
           });
}

// Why the tag or path cannot go into a record anspost reads, or empty. anspost takes a tag
// as one word of its command line, so a space or control byte would make it unreachable; a
// Squish path names the base without the extension its files add.
std::string field_problem(const std::string& tag, const std::string& path, bool squish) {
    if (tag.empty()) {
        return "the tag is empty";
    }
    if (tag.size() > longest_area_tag) {
        return terminal_line(tag) + " is too long to be an area tag (at most " +
               std::to_string(longest_area_tag) + " characters)";
    }
    if (std::any_of(tag.begin(), tag.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7F; })) {
        return "the tag " + terminal_line(tag) + " holds a space or a control byte";
    }
    if (path.empty()) {
        return "the path is empty";
    }
    if (path.size() >= area_path_width) {
        return "the path is longer than " + std::to_string(area_path_width - 1) + " bytes";
    }
    if (squish && (ends_in_either_case(path, ".sqd") || ends_in_either_case(path, ".sqi"))) {
        return "a Squish base is named without its extension: " +
               terminal_line(path.substr(0, path.size() - 4)) + ", not " + terminal_line(path);
    }
    return {};
}

// Why a record cannot be appended to the existing file, or empty: a tag already there (the
// lookup would find that one), or records of another length than those this command writes.
std::string file_problem(const std::string& file, std::uint64_t size, const std::string& tag) {
    std::vector<AreaRecord> records;
    if (read_area_records(file, records) != LookupResult::searched) {
        return "cannot read the area file " + terminal_line(file);
    }
    for (const AreaRecord& record : records) {
        if (tags_match(record.area_tag, tag)) {
            return "an area tagged " + terminal_line(record.area_tag) + " is already in " +
                   terminal_line(file);
        }
    }
    const bool whole_records = size % area_block_size == 0;
    if (!records.empty() && (records.front().record_length != area_block_size || !whole_records)) {
        return terminal_line(file) + " does not hold records of " +
               std::to_string(area_block_size) + " bytes; a record added to it would not be found";
    }
    return {};
}

// How long a run waits for another add-area run to finish with the same file.
constexpr std::int64_t lock_wait_milliseconds = 5000;

// A byte lock on the area file that add-area runs hold from the duplicate check to the end
// of the append, so that two runs at once neither both add a tag nor write one place.
// Programs that only read the file take no lock and see whole records.
class AreaFileLock {
  public:
    explicit AreaFileLock(const std::string& file)
        : handle_(platform().open_file(file.c_str(), file_write | file_create)) {}
    ~AreaFileLock() {
        if (handle_ >= 0) {
            if (held_) {
                platform().unlock_range(handle_, 0, 1);
            }
            platform().close_file(handle_);
        }
    }
    AreaFileLock(const AreaFileLock&) = delete;
    AreaFileLock& operator=(const AreaFileLock&) = delete;

    bool opened() const { return handle_ >= 0; }

    // True once held, trying again for lock_wait_milliseconds.
    bool take() {
        const Platform& os = platform();
        if (!os.locks_available()) {
            return true;
        }
        const std::int64_t deadline = os.monotonic_milliseconds() + lock_wait_milliseconds;
        while (os.lock_range(handle_, 0, 1) != 0) {
            if (os.monotonic_milliseconds() >= deadline) {
                return false;
            }
            os.sleep_milliseconds(10);
        }
        held_ = true;
        return true;
    }

  private:
    int handle_;
    bool held_ = false;
};

}  // namespace

int run_add_area(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 3) {
        return report_failure(sinks.err, command, "needs FILE TAG PATH");
    }
    const std::string& file = options.positionals[0];
    const std::string& tag = options.positionals[1];
    const std::string& path = options.positionals[2];
    const bool squish = options.has("--squish");
    const std::string problem = field_problem(tag, path, squish);
    if (!problem.empty()) {
        return report_failure(sinks.err, command, problem);
    }
    AreaFileLock lock(file);
    if (!lock.opened()) {
        return report_failure(
            sinks.err, command,
            "cannot write the area file " + terminal_line(file) + not_a_file(file));
    }
    if (!lock.take()) {
        return report_failure(
            sinks.err, command,
            "another add-area keeps the area file " + terminal_line(file) + " locked");
    }
    FileInfo info{};
    if (platform().stat_path(file.c_str(), &info) == 0 && info.size > 0) {
        const std::string file_trouble = file_problem(file, info.size, tag);
        if (!file_trouble.empty()) {
            return report_failure(sinks.err, command, file_trouble);
        }
    }
    const std::uint16_t storage_type = static_cast<std::uint16_t>(
        (squish ? type_squish : 0) | (options.has("--echo") ? type_echo : 0));
    if (!append_area_record(file, tag, storage_type, path)) {
        return report_failure(sinks.err, command,
                              "cannot write the area file " + terminal_line(file));
    }
    if (path.front() != path_separator) {
        sinks.err << "msgbase: add-area: warning: the path " << terminal_line(path)
                  << " is relative; anspost and msgbase take it from the directory they run in\n";
    }
    sinks.out << "added " << terminal_line(tag) << " (" << (squish ? "Squish base" : "*.MSG area")
              << ' ' << terminal_line(path) << ") to " << terminal_line(file) << '\n';
    return command_succeeded;
}

}  // namespace msgbase::cli
