/*
 * Builds the messages and areas that the benchmarks measure or read. Making an area opens it,
 * takes the lock if asked, posts the same message n times, then unlocks and closes; the first
 * failure travels back as a string, and an empty string means success. Plain file copies throw
 * instead. Areas made for sharing are remembered by type and size, under one temporary directory
 * that function-local statics create on first use.
 */
#include "bench/fixtures.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace msgbase::bench {

namespace {

// Lines are 70 bytes long up to number 9 and 71 from number 10, so 21 lines give 1482 bytes and
// the 22nd reaches 1553; the resize then cuts 17 bytes off its end, and the text does not finish
// with a line break.
std::string make_text() {
    std::string text;
    text.reserve(post_text_length);
    for (int line = 1; text.size() < post_text_length; ++line) {
        text += "Answer " + std::to_string(line) +
                ": I heard of this board from a friend and would like access.\r\n";
    }
    text.resize(post_text_length);
    return text;
}

}  // namespace

MessageHeader post_header() {
    MessageHeader header{};
    header.attributes = attr_private;
    std::snprintf(header.from_name, sizeof header.from_name, "%s", "Jane Doe");
    std::snprintf(header.to_name, sizeof header.to_name, "%s", "Sysop");
    std::snprintf(header.subject, sizeof header.subject, "%s", "Questionnaire");
    header.written = DosStamp{0x5A96, 0x7A3D};  // a fixed local date and time
    header.arrived = header.written;
    return header;
}

const char* post_text() {
    // Built on the first call only, so the pointer stays valid for later calls and posting does
    // not rebuild the text for each message.
    static const std::string text = make_text();
    return text.data();
}

std::string library_failure(const char* what) {
    return std::string(what) + ": last_error " + std::to_string(last_error());
}

std::string post_messages(AreaHandle* area, std::int64_t n) {
    // Looks at the three slots the loop calls before posting anything, since a call through a null
    // slot would crash instead of giving a readable failure.
    for (const std::string& missing : {unbuilt("open_message", area->ops->open_message),
                                       unbuilt("write_message", area->ops->write_message),
                                       unbuilt("close_message", area->ops->close_message)}) {
        if (!missing.empty()) {
            return missing;
        }
    }
    const MessageHeader header = post_header();
    for (std::int64_t i = 0; i < n; ++i) {
        MessageHandle* message = area->ops->open_message(area, open_create, 0);
        if (message == nullptr) {
            return library_failure("open_message");
        }
        const int written =
            area->ops->write_message(message, 0, &header, post_text(), post_text_length,
                                     post_text_length, post_control_length, post_control);
        // Closed before either result is examined, so a failed write does not leave its message
        // open; when both fail, the write is the one named.
        const int closed = area->ops->close_message(message);
        if (written != 0) {
            return library_failure("write_message");
        }
        if (closed != 0) {
            return library_failure("close_message");
        }
    }
    return {};
}

std::string make_area(const std::string& path, std::uint16_t type, std::int64_t n, bool lock,
                      bool* lock_given_up) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type);
    if (area == nullptr) {
        return library_failure("open_area");
    }
    if (lock && area->ops->lock_area(area) != 0) {
        // The string is built before close_area runs, so it carries last_error as lock_area left
        // it.
        const std::string failure = library_failure("lock_area");
        area->ops->close_area(area);
        return failure;
    }
    // A failure here does not return early: the area must still be unlocked and closed below, and
    // those steps record their own failure only when none came before.
    std::string failure = post_messages(area, n);
    // A Squish area whose held index outgrew its block was unlocked by the write road; its
    // unlock_area then fails by design, which is no failure of the posting.
    const bool held = (type & type_squish) == 0 || area->locked != 0;
    if (lock && !held && lock_given_up != nullptr) {
        *lock_given_up = true;
    }
    // unlock_area runs whenever the lock was taken, even if it has been given up since; the tests
    // after it only decide whether its result counts.
    if (lock && area->ops->unlock_area(area) != 0 && held && failure.empty()) {
        failure = library_failure("unlock_area");
    }
    if (area->ops->close_area(area) != 0 && failure.empty()) {
        failure = library_failure("close_area");
    }
    return failure;
}

std::string make_msg_area_by_copy(const std::string& directory, std::int64_t n) {
    // Posts one message as the pattern for the copies, or none when n is 0, which leaves an empty
    // area and skips the loop.
    std::string failure = make_area(directory, 0, n > 0 ? 1 : 0);
    if (!failure.empty()) {
        return failure;
    }
    const std::string first = directory + "/1.msg";
    for (std::int64_t number = 2; number <= n; ++number) {
        copy_file(first, directory + "/" + std::to_string(number) + ".msg");
    }
    return {};
}

std::string data_file(const std::string& base) {
    return base + ".sqd";
}

std::string index_file(const std::string& base) {
    return base + ".sqi";
}

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

std::uint64_t file_size(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A size that cannot be read comes back as 0, the same as for an empty file.
    return error ? 0 : size;
}

const std::string& shared_directory() {
    static const testing::TempDir directory;
    return directory.path();
}

std::string fresh_path(const char* stem) {
    static std::uint64_t made = 0;
    // One counter serves every stem, so a number is not used twice even when stems differ.
    return shared_directory() + "/" + stem + std::to_string(++made);
}

const std::string& shared_area(std::uint16_t type, std::int64_t n, std::string& failure) {
    struct Made {
        std::string path;
        std::string failure;
    };
    // A std::map does not move its entries when others are added, so the path reference handed out
    // stays valid while further areas are made. A failed attempt is stored too, with an empty
    // path, and later callers get the same failure without a second try.
    static std::map<std::pair<std::uint16_t, std::int64_t>, Made> areas;
    const bool squish = (type & type_squish) != 0;
    auto found = areas.find({type, n});
    if (found == areas.end()) {
        Made made;
        made.path = shared_directory() + (squish ? "/squish" : "/msg") + std::to_string(n);
        made.failure = squish ? make_area(made.path, type, n) : make_msg_area_by_copy(made.path, n);
        if (!made.failure.empty()) {
            made.path.clear();
        }
        found = areas.emplace(std::pair{type, n}, std::move(made)).first;
    }
    // Assigned on success as well, which clears whatever the caller's string held before.
    failure = found->second.failure;
    return found->second.path;
}

}  // namespace msgbase::bench
