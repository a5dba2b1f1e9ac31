// The message every case posts and the areas the cases work on, made through the library
// in temporary directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"

namespace msgbase::bench {

// The posting tool's message: its header, 1.5 KB of questionnaire text, and the control
// information that is the lone byte 0x01.
inline constexpr std::uint32_t post_text_length = 1536;
inline constexpr std::uint32_t post_control_length = 1;
inline constexpr char post_control[] = "\x01";
MessageHeader post_header();
const char* post_text();

// What one posted message stores: a Squish frame (frame header, message header, control
// information, text) and a *.MSG file (stored header, the INTL line of zone 0, text).
inline constexpr std::uint32_t squish_base_header_bytes = 256;
inline constexpr std::uint32_t squish_index_entry_bytes = 12;
inline constexpr std::uint32_t squish_frame_bytes =
    28 + 238 + post_control_length + post_text_length;
inline constexpr std::uint32_t msg_file_bytes = 190 + 18 + post_text_length;

// "what: last_error N", for SkipWithError.
std::string library_failure(const char* what);

// "name is not in the area's table" when the slot is still empty, else the empty string:
// a driver under construction leaves the slots it has not built null.
template <typename Slot>
std::string unbuilt(const char* name, Slot slot) {
    return slot == nullptr ? std::string(name) + " is not in the area's table" : std::string();
}

// Posts n messages into an open area, each by open_message(open_create, 0), write_message
// and close_message. The failure, or the empty string.
std::string post_messages(AreaHandle* area, std::int64_t n);

// Makes an area of n posted messages at path (a Squish base path without extension, or a
// *.MSG directory) by the posting road: open_area(area_open_or_create), lock_area when
// `lock` (once, around all the messages), the messages, unlock_area, close_area. The
// failure, or the empty string. *lock_given_up, when given, becomes true when the area was
// no longer locked at the end (a Squish index too large to hold in memory).
std::string make_area(const std::string& path, std::uint16_t type, std::int64_t n, bool lock = true,
                      bool* lock_given_up = nullptr);

// A *.MSG directory of n messages, 1.msg to n.msg: the first posted through the library,
// the others copies of its bytes, uncommitted, so that large areas are made quickly.
std::string make_msg_area_by_copy(const std::string& directory, std::int64_t n);

// The Squish base files of a base path.
std::string data_file(const std::string& base);
std::string index_file(const std::string& base);

// Copies a whole file, replacing the target; throws on failure.
void copy_file(const std::string& from, const std::string& to);
std::uint64_t file_size(const std::string& path);

// A directory that lives until the program ends, for fixtures that several benchmarks and
// their repetitions share.
const std::string& shared_directory();

// A new path in that directory, not yet made, for the area one iteration makes. Areas are
// kept until the program ends: on a file system that skips recently deleted inodes when it
// allocates (ext4 without a journal does), deleting thousands of files would slow every
// create after it and blur the times of the cases and floors that follow.
std::string fresh_path(const char* stem);

// An area of n messages in that directory, made on first use and shared by every caller
// that asks for the same storage and size: a Squish base posted through the library, or a
// *.MSG directory made by make_msg_area_by_copy. Its path, or the empty string with the
// failure in `failure`.
const std::string& shared_area(std::uint16_t type, std::int64_t n, std::string& failure);

}  // namespace msgbase::bench
