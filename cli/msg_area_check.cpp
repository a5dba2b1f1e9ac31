/*
 * Goes through the *.msg entries of a directory in name order and puts each through a chain of
 * tests, from what the listing tells to an actual open. The first test that fails gives the entry
 * its one line and ends its turn, so later tests rely on earlier ones: the number is known before
 * duplicates are looked for, and only a file that passed all else is opened. A refused open goes
 * to a list of its own, apart from the problems.
 */
#include "cli/msg_area_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "cli/escape.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr std::uint64_t stored_header_bytes = 190;
constexpr std::uint32_t highest_message_number = 0xFFFF;
// The reader lists only names that fit the 8.3 form.
constexpr std::size_t longest_listed_name = 12;

// Lowers ASCII letters by hand, so the locale has no say. A bare ".msg" passes too; number_of then
// refuses it for its empty stem.
bool has_msg_extension(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension == ".msg";
}

struct Entry {
    std::string name;
    FileInfo info;
    bool examined;  // its kind and size could be had
};

// The entries named *.msg in either case, sorted by name.
bool list_message_entries(const std::string& directory, std::vector<Entry>& entries) {
    const Platform& os = platform();
    void* listing = os.open_directory(directory.c_str());
    if (listing == nullptr) {
        return false;
    }
    while (const char* name = os.next_entry(listing)) {
        Entry entry{name, {}, false};
        if (has_msg_extension(entry.name)) {
            // A failed look does not drop the entry: it is kept, with `info` not to be used, and
            // reported later as one that cannot be examined.
            entry.examined = os.stat_entry(listing, name, &entry.info) == 0;
            entries.push_back(std::move(entry));
        }
    }
    os.close_directory(listing);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// The message number a name stands for, or why it stands for none.
bool number_of(const std::string& name, std::uint32_t& number, std::string& problem) {
    const std::string stem = name.substr(0, name.size() - 4);
    if (stem.empty() || !std::all_of(stem.begin(), stem.end(), is_digit)) {
        problem = "the name is not a message number; the area does not list it";
        return false;
    }
    // Tested before the conversion: twelve characters less ".msg" leave at most eight digits, and
    // 99999999 fits 32 bits, so std::stoul cannot throw and the cast loses nothing.
    if (name.size() > longest_listed_name) {
        problem = "the name is longer than 8.3; the area does not list it";
        return false;
    }
    // Leading zeros count for nothing, so "007.msg" and "7.msg" both give 7.
    number = static_cast<std::uint32_t>(std::stoul(stem));
    if (number == 0 || number > highest_message_number) {
        problem = "message numbers run from 1 to " + std::to_string(highest_message_number);
        return false;
    }
    return true;
}

std::string in_directory(std::string directory, const std::string& name) {
    add_trailing(directory, path_separator);
    return directory + name;
}

// Empty when the file opens for reading or went away since the listing (a writer killed
// it), else the system's reason.
std::string open_refusal(const std::string& path) {
    const Platform& os = platform();
    const int handle = os.open_file(path.c_str(), file_read);
    // Read at once, before another call can change errno; it counts only when the open failed.
    const int reason = errno;
    if (handle >= 0) {
        os.close_file(handle);
        return {};
    }
    return reason == ENOENT ? std::string() : std::strerror(reason);
}

}  // namespace

bool check_msg_directory(const std::string& directory, std::vector<std::string>& problems,
                         std::vector<std::string>& unreadable) {
    std::vector<Entry> entries;
    if (!list_message_entries(directory, entries)) {
        return false;
    }
    std::map<std::uint32_t, std::string> names_of_numbers;
    for (const Entry& entry : entries) {
        const std::string shown = terminal_line(entry.name) + ": ";
        std::uint32_t number = 0;
        std::string problem;
        if (!entry.examined) {
            problems.push_back(shown + "cannot be examined");
        } else if (entry.info.kind != FileKind::regular) {
            problems.push_back(shown + "is not a file");
        } else if (!number_of(entry.name, number, problem)) {
            problems.push_back(shown + problem);
        } else if (entry.info.size < stored_header_bytes) {
            problems.push_back(shown + std::to_string(entry.info.size) +
                               " bytes, shorter than a message header (" +
                               std::to_string(stored_header_bytes) + " bytes)");
        } else if (const auto [first, added] = names_of_numbers.emplace(number, entry.name);
                   !added) {
            // emplace kept the file that came first: with "07.msg" and "7.msg" the line is given
            // for "7.msg". A file too short for a header never got into the map, so it takes no
            // number from a whole one.
            problems.push_back(shown + "message " + std::to_string(number) +
                               " already has the file " + terminal_line(first->second) +
                               "; only one of them is read");
        } else if (const std::string refusal = open_refusal(in_directory(directory, entry.name));
                   !refusal.empty()) {
            unreadable.push_back(shown + "cannot be read: " + refusal);
        }
    }
    // Tells only that the directory could be listed; both vectors are added to, not cleared.
    return true;
}

}  // namespace msgbase::cli
