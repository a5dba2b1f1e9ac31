/*
 * Takes one pass over the regular files of a directory in name order and decides for each by its
 * name, size and age: remove it, leave it with a reason, or pass it over in silence. Each decision
 * goes to the caller's callback as it is made, while the result gathers counts and failures. A
 * single commit of the directory at the end covers the removals; a dry run skips both.
 */
#include "cli/msg_area_repair.h"

#include <algorithm>
#include <map>
#include <vector>

#include "msgbase/msgfiles/renumber.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr std::uint32_t highest_message_number = 0xFFFF;
constexpr std::size_t longest_listed_name = 12;  // 8.3
constexpr std::string_view draft_prefix = "posting-";
constexpr std::string_view draft_suffix = ".tmp";
// A whole draft name has 8 + 8 + 4 = 20 characters, more than a listed message name may have, so
// no name is both.
constexpr std::size_t draft_token_digits = 8;

struct Entry {
    std::string name;
    FileInfo info{};
};

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "posting-XXXXXXXX.tmp": the name a writer gives a message before its number.
bool is_draft_name(std::string_view name) {
    if (name.size() != draft_prefix.size() + draft_token_digits + draft_suffix.size() ||
        !name.starts_with(draft_prefix) || !name.ends_with(draft_suffix)) {
        return false;
    }
    const std::string_view token = name.substr(draft_prefix.size(), draft_token_digits);
    return std::all_of(token.begin(), token.end(), is_hex_digit);
}

// The number an 8.3 name "N.msg" (extension in either case) stands for, or 0.
std::uint32_t message_number(std::string_view name) {
    // Five is one digit and ".msg"; the upper bound leaves at most eight digits, which std::stoul
    // takes without throwing.
    if (name.size() < 5 || name.size() > longest_listed_name) {
        return 0;
    }
    const std::string_view stem = name.substr(0, name.size() - 4);
    std::string extension(name.substr(name.size() - 4));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (extension != ".msg" || !std::all_of(stem.begin(), stem.end(), is_digit)) {
        return 0;
    }
    const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(std::string(stem)));
    // 65535 comes back as itself, 65536 as 0; "0.msg" gives 0 as well and so counts as no message.
    return number <= highest_message_number ? number : 0;
}

bool list_regular_files(const std::string& directory, std::vector<Entry>& entries) {
    const Platform& os = platform();
    void* listing = os.open_directory(directory.c_str());
    if (listing == nullptr) {
        return false;
    }
    while (const char* name = os.next_entry(listing)) {
        Entry entry{name};
        // Directories and entries that cannot be examined drop out here, so a directory named
        // "5.msg" is neither removed nor reported.
        if (os.stat_entry(listing, name, &entry.info) == 0 &&
            entry.info.kind == FileKind::regular) {
            entries.push_back(std::move(entry));
        }
    }
    os.close_directory(listing);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// The state of one run: `result_` and `removed_` are never reset, so an object serves for a single
// run().
class DirectoryRepair {
  public:
    DirectoryRepair(std::string directory, bool dry_run,
                    const std::function<void(const MsgRepairLine&)>& line)
        : directory_(std::move(directory)), dry_run_(dry_run), line_(line) {}

    MsgRepairResult run() {
        std::vector<Entry> entries;
        result_.listed = list_regular_files(directory_, entries);
        if (!result_.listed) {
            return result_;
        }
        std::map<std::uint32_t, std::string> names_of_numbers;
        for (const Entry& entry : entries) {
            const std::uint32_t number = message_number(entry.name);
            // Tested first, so that the plan cannot reach a branch that removes; the other files
            // are still gone through.
            if (entry.name == msgfiles::renumber_plan_name) {
                leave(entry, "a renumber was cut short: msgbase renumber finishes it");
            } else if (is_draft_name(entry.name)) {
                // A draft is never numbered: whole or not, its message has a number of its
                // own once it is posted, and the draft name may be a second name of it.
                remove_leftover(entry, "a draft no writer holds");
            } else if (number != 0 && entry.info.size == 0) {
                // Empty files stay out of names_of_numbers: beside an empty "07.msg", a "7.msg"
                // with content is no second file.
                remove_leftover(entry, "an empty message file");
            } else if (number != 0) {
                const auto [first, added] = names_of_numbers.emplace(number, entry.name);
                if (!added) {
                    leave(entry, "a second file for message " + std::to_string(number) +
                                     " beside " + first->second +
                                     "; only one of them is read: left for the sysop");
                }
            }
        }
        // `removed_` is set on a dry run too, hence the test of `dry_run_` beside it.
        if (removed_ && !dry_run_ && platform().commit_directory(directory_.c_str()) != 0) {
            result_.failed = true;
            line_({MsgRepairKind::failed, "the directory's entries cannot be committed"});
        }
        return result_;
    }

  private:
    void leave(const Entry& entry, const std::string& why) {
        ++result_.left;
        line_({MsgRepairKind::left, entry.name + ": " + why});
    }

    void remove_leftover(const Entry& entry, const std::string& what) {
        const std::int64_t quiet = platform().current_time() - entry.info.modified;
        // A file changed 3599 s ago stays, one changed 3600 s ago goes. A time in the future gives
        // a negative age, which also stays and is shown as 0.
        if (quiet < leftover_quiet_seconds) {
            leave(entry, what + "? changed " + std::to_string(std::max<std::int64_t>(quiet, 0)) +
                             " s ago, its writer may be at work: left");
            return;
        }
        // A dry run stops at the first operand and goes on as if the removal had worked. A file
        // that fails to go is not counted in `left`.
        if (!dry_run_ && platform().remove_file((directory_ + "/" + entry.name).c_str()) != 0) {
            result_.failed = true;
            line_({MsgRepairKind::failed, entry.name + ": " + what + ", cannot be removed"});
            return;
        }
        removed_ = true;
        line_({MsgRepairKind::removed,
               entry.name + ": " + what + (dry_run_ ? ", to remove" : ", removed")});
    }

    std::string directory_;
    bool dry_run_;
    // Held by reference: the callback must outlive the object, as it does in repair_msg_directory,
    // whose object ends with its return statement.
    const std::function<void(const MsgRepairLine&)>& line_;
    MsgRepairResult result_;
    bool removed_ = false;
};

}  // namespace

MsgRepairResult repair_msg_directory(const std::string& directory, bool dry_run,
                                     const std::function<void(const MsgRepairLine&)>& line) {
    return DirectoryRepair(directory, dry_run, line).run();
}

}  // namespace msgbase::cli
