/*
 * Finds directory entries by wildcard, answers file and directory tests, and adds block transfers,
 * a sort for 16-bit numbers and small path edits. A search is a heap-allocated DirSearch:
 * start_search splits the path, opens the listing and takes the first match, advance moves on to
 * each later one, and find_close must end every search that was handed out. The file tests first
 * try a few direct lookups and fall back on a search only when these cannot decide. System calls
 * go through platform(), and running out of memory comes back as an ordinary negative result, not
 * an exception.
 */
#include "support/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/dates.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// 12 characters, as the array's last byte is kept for the NUL.
constexpr std::size_t longest_entry_name = sizeof(DirSearch::entry_name) - 1;

// The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can be.
bool same_letter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

// Wildcard match in either case; "*" backtracks to the last star seen.
bool name_matches(const char* pattern, const char* name) {
    // star is the last "*" met and resume the place in the name where the text after that star is
    // being tried. With "*.msg" and "a.b.msg", the first "." matches but "m" fails on "b", so the
    // star swallows one more character and the match restarts, until ".msg" lines up with the end.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        // Tested before the letters, so a "*" in the pattern is a wildcard even where the name
        // itself holds one.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || same_letter(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up: leftover stars match nothing, but a leftover "?" or letter means
    // failure.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

// The kind gives exactly one of directory, system or archive; hidden and read-only are added on
// top. Hidden comes from the leading dot alone, so "." and ".." are hidden too.
std::uint8_t attributes_of(const char* name, const FileInfo& info) {
    std::uint8_t attributes = 0;
    if (info.kind == FileKind::directory) {
        attributes |= attribute_directory;
    } else if (info.kind == FileKind::other) {
        attributes |= attribute_system;
    } else {
        attributes |= attribute_archive;
    }
    if (name[0] == '.') {
        attributes |= attribute_hidden;
    }
    if (info.read_only) {
        attributes |= attribute_read_only;
    }
    return attributes;
}

// Only hidden, system and directory bits can bar an entry, and the mask must hold each one it has.
// A hidden directory (0x12) under mask 0x10 leaves 0x02 and is refused; read-only and archive
// never count.
bool passes_mask(std::uint8_t attributes, std::uint16_t mask) {
    constexpr std::uint8_t guarded = attribute_hidden | attribute_system | attribute_directory;
    return (attributes & guarded & ~mask) == 0;
}

// Moves the search to its next matching entry; false at the end of the listing.
bool advance(DirSearch& search) {
    const Platform& os = platform();
    while (const char* name = os.next_entry(search.directory)) {
        const bool fits = std::strlen(name) <= longest_entry_name;
        // The name is checked before the stat call, so entries that cannot match cost no lookup.
        if ((!fits && !search.long_names) || !name_matches(search.name_pattern.c_str(), name)) {
            continue;
        }
        FileInfo info{};
        // An entry that cannot be looked up, for instance one deleted since it was listed, is
        // passed over without ending the search.
        if (os.stat_entry(search.directory, name, &info) != 0) {
            continue;
        }
        const std::uint8_t attributes = attributes_of(name, info);
        if (!passes_mask(attributes, search.mask)) {
            continue;
        }
        DosStamp stamp{};
        if (search.date == EntryDate::given) {
            std::tm local{};
            stamp = os.local_time(info.modified, &local) ? tm_to_stamp(local) : fallback_stamp;
        }
        // The record is written only for an accepted entry, so a failed advance leaves the
        // previous one in place.
        search.entry_attributes = attributes;
        search.entry_date = stamp.date;
        search.entry_time = stamp.time;
        // Saturates where a plain cast would wrap and show a file of 4 GiB plus 10 bytes as 10
        // bytes.
        search.entry_size =
            info.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(info.size);
        if (fits) {
            std::strcpy(search.entry_name, name);
        } else {
            search.entry_name[0] = '\0';
        }
        return true;
    }
    return false;
}

// With long_names, entries whose names do not fit entry_name count too (their entry_name is
// left empty): a file test asks whether a file is there, not for its 8.3 name.
DirSearch* start_search(const char* pattern, std::uint16_t mask, bool long_names,
                        EntryDate date) try {
    if (pattern == nullptr) {
        return nullptr;
    }
    const std::string_view whole = pattern;
    const auto slash = whole.rfind(path_separator);
    // A pattern without a separator searches the current directory.
    std::string directory = ".";
    std::string name_pattern(whole);
    if (slash != std::string_view::npos) {
        // For "/x" the part before the slash is empty, so the root is named explicitly.
        directory =
            slash == 0 ? std::string(1, path_separator) : std::string(whole.substr(0, slash));
        name_pattern = whole.substr(slash + 1);
    }
    auto* search = new (std::nothrow) DirSearch{};
    if (search == nullptr) {
        return nullptr;
    }
    search->name_pattern = std::move(name_pattern);
    search->mask = mask;
    search->long_names = long_names;
    search->date = date;
    search->directory = platform().open_directory(directory.c_str());
    // find_close copes with a listing that never opened, so both failures share one way out.
    if (search->directory == nullptr || !advance(*search)) {
        find_close(search);
        return nullptr;
    }
    return search;
} catch (const std::bad_alloc&) {
    return nullptr;
}

// Names with at most this many letters are looked up by their case forms rather than by
// listing the directory: 2^letters lookups against one pass over every entry.
constexpr std::size_t most_letters_looked_up = 4;

// found and size mean something only when answered is true, and size only when found is too.
struct Lookup {
    bool answered;  // false: the name needs the listing (wildcards, a dot first, many letters)
    bool found;
    std::uint64_t size;
};

// Looks for an ordinary file whose name matches the path's name in either case by trying
// each case form of the name, so that a file test costs a few lookups, not a directory pass.
Lookup look_up_ordinary_file(const char* path) {
    std::string candidate = path;
    const auto slash = candidate.rfind(path_separator);
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::vector<std::size_t> letters;
    for (std::size_t i = name_start; i < candidate.size(); ++i) {
        if (candidate[i] == '*' || candidate[i] == '?') {
            return {false, false, 0};
        }
        if (std::isalpha(static_cast<unsigned char>(candidate[i]))) {
            letters.push_back(i);
        }
    }
    // A leading dot goes to the listing because attributes_of marks such names hidden and mask 0
    // then refuses them; a direct lookup would wrongly find the file. An empty name has nothing to
    // look up.
    if (name_start == candidate.size() || candidate[name_start] == '.' ||
        letters.size() > most_letters_looked_up) {
        return {false, false, 0};
    }
    // Each bit of form picks the case of one letter, set for upper. "a1.b" has two letters and
    // gives a1.b, A1.b, a1.B and A1.B; a name without letters gets a single lookup.
    for (unsigned form = 0; form < (1u << letters.size()); ++form) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
            const auto letter = static_cast<unsigned char>(path[letters[bit]]);
            candidate[letters[bit]] =
                static_cast<char>((form >> bit) & 1u ? std::toupper(letter) : std::tolower(letter));
        }
        FileInfo info{};
        // A directory or special file does not end the loop, since mask 0 would refuse it and
        // another case form may still be a regular file.
        if (platform().stat_path(candidate.c_str(), &info) == 0 && info.kind == FileKind::regular) {
            return {true, true, info.size};
        }
    }
    return {true, false, 0};
}

}  // namespace

// count is at most 65535, so the result, -1 included, fits the narrower type.
std::int32_t read_block(int handle, void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(platform().read_file(handle, buffer, count));
}

std::int32_t write_block(int handle, const void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(platform().write_file(handle, buffer, count));
}

int file_exists(const char* path) try {
    if (path == nullptr) {
        return 0;
    }
    const Lookup lookup = look_up_ordinary_file(path);
    if (lookup.answered) {
        return lookup.found ? 1 : 0;
    }
    DirSearch* search = start_search(path, 0, true, EntryDate::not_needed);
    find_close(search);
    return search != nullptr ? 1 : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

std::uint32_t file_size(const char* path) try {
    if (path == nullptr) {
        return 0xFFFFFFFF;
    }
    const Lookup lookup = look_up_ordinary_file(path);
    if (lookup.answered) {
        return !lookup.found               ? 0xFFFFFFFF
               : lookup.size > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                           : static_cast<std::uint32_t>(lookup.size);
    }
    DirSearch* search = start_search(path, 0, true, EntryDate::not_needed);
    if (search == nullptr) {
        return 0xFFFFFFFF;
    }
    const std::uint32_t size = search->entry_size;
    find_close(search);
    return size;
} catch (const std::bad_alloc&) {
    return 0xFFFFFFFF;
}

// Accepts the path with or without its final separator: one is added if absent, then one is
// removed, so "/tmp" and "/tmp/" both test "/tmp". The root would become empty that way and is
// answered beforehand; a null path counts as empty and gives 0.
int dir_exists(const char* path) try {
    std::string copy = path != nullptr ? path : "";
    add_trailing(copy, path_separator);
    if (copy.size() == 1 && copy[0] == path_separator) {
        return 1;
    }
    if (!copy.empty()) {
        copy.pop_back();
    }
    FileInfo info{};
    return !copy.empty() && platform().stat_path(copy.c_str(), &info) == 0 &&
                   info.kind == FileKind::directory
               ? 1
               : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

DirSearch* find_first(const char* pattern, std::uint16_t mask) {
    return start_search(pattern, mask, false, EntryDate::given);
}

// Reaching the end does not free the search; the caller still has to call find_close.
int find_next(DirSearch* search) {
    if (search == nullptr) {
        return -1;
    }
    return advance(*search) ? 0 : -1;
}

void find_close(DirSearch* search) {
    if (search == nullptr) {
        return;
    }
    if (search->directory != nullptr) {
        platform().close_directory(search->directory);
    }
    delete search;
}

int commit_handle(int handle) {
    return platform().commit_file(handle);
}

void sort_numbers(std::uint16_t* numbers, std::uint16_t count) {
    // From this many on, two counting passes (low byte, then high byte) cost a few steps per
    // number where a comparison sort costs tens: an area's scan sorts every number it lists.
    constexpr std::uint16_t counted_from = 256;
    if (numbers == nullptr) {
        return;
    }
    // Stays null for short lists and when the allocation fails; both then take the comparison
    // sort, so the result is the same either way.
    std::unique_ptr<std::uint16_t[]> spare(
        count >= counted_from ? new (std::nothrow) std::uint16_t[count] : nullptr);
    if (spare == nullptr) {
        std::sort(numbers, numbers + count);
        return;
    }
    std::array<std::uint32_t, 256> low{};
    std::array<std::uint32_t, 256> high{};
    for (std::uint32_t i = 0; i < count; ++i) {
        ++low[numbers[i] & 0xFFu];
        ++high[numbers[i] >> 8];
    }
    // Counts into the place where each byte value's run starts.
    const auto to_starts = [](std::array<std::uint32_t, 256>& counts) {
        std::uint32_t start = 0;
        for (std::uint32_t& entry : counts) {
            // exchange stores the running start and returns the old count: counts 2, 0, 3 become
            // starts 0, 2, 2.
            start += std::exchange(entry, start);
        }
    };
    to_starts(low);
    to_starts(high);
    // Both passes run forwards and keep equal bytes in their order, which the second relies on to
    // preserve the low-byte order. 0x0201, 0x0102, 0x0101 become 0x0201, 0x0101, 0x0102 here, then
    // 0x0101, 0x0102, 0x0201 by high byte.
    for (std::uint32_t i = 0; i < count; ++i) {
        spare[low[numbers[i] & 0xFFu]++] = numbers[i];
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        numbers[high[spare[i] >> 8]++] = spare[i];
    }
}

char* move_string(char* destination, const char* source) {
    // The length is measured before any byte moves, so an overlapping destination cannot disturb
    // it.
    std::memmove(destination, source, std::strlen(source) + 1);
    return destination;
}

// Takes off one character at most: "a//" becomes "a/".
char* strip_trailing(char* path, char c) {
    if (path != nullptr && *path != '\0') {
        const std::size_t length = std::strlen(path);
        if (path[length - 1] == c) {
            path[length - 1] = '\0';
        }
    }
    return path;
}

char* add_trailing(char* path, char c) {
    if (path != nullptr && *path != '\0') {
        const std::size_t length = std::strlen(path);
        if (path[length - 1] != c) {
            // Overwrites the old NUL, so a new one has to follow.
            path[length] = c;
            path[length + 1] = '\0';
        }
    }
    return path;
}

void add_trailing(std::string& path, char c) {
    if (!path.empty() && path.back() != c) {
        path.push_back(c);
    }
}

}  // namespace msgbase
