// The *.MSG driver's private records and the helpers its operations share. An area is a
// directory; message n is the file "<directory>n.msg", a 190-byte stored header and a body.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "support/transfer_buffer.h"

namespace msgbase::msgfiles {

inline constexpr std::uint32_t stored_header_size = 190;
// Message numbers are 16-bit: 1 to 65535.
inline constexpr std::uint32_t highest_message_number = 0xFFFF;
// The number list grows by this many entries at a time.
inline constexpr std::uint32_t numbers_step = 256;

struct MsgMessage;

// The bytes a listing wants of a message: its header and the start of its body, up to a page.
inline constexpr std::uint32_t first_bytes_size = 4096;

// The first bytes of the message opened last by its listed name, read at its open with one
// request: a listing then reads it no more, and a file shorter than them tells its size.
struct FirstBytes {
    TransferBuffer bytes;               // first_bytes_size of them, made on first use
    const MsgMessage* owner = nullptr;  // the open message they are of, or null
    std::int64_t got = 0;               // bytes that arrived
};

// The private record of an open area, owned by its AreaHandle.
struct MsgAreaState {
    std::string directory;                      // the path with its trailing separator
    std::vector<std::uint16_t> numbers;         // the listed messages, ascending, each once
    bool high_water_changed;                    // close_area writes the high-water message
    std::uint32_t open_messages;                // message handles not yet closed
    bool read_only;                             // opened with area_read_only: nothing is written
    void* listing;                              // the last scan's listing, for open_entry; or null
    std::unique_ptr<MsgMessage> spare_message;  // a closed handle kept for the next open
    FirstBytes first_bytes;
};

// A call that would write, refused on an area opened for reading only (error_bad_argument).
bool refused_read_only(AreaHandle& area);

// How a message made by open_create takes its name at close. It is written under a draft
// name first, so that its number names it only once it is whole and committed.
enum class Naming {
    in_place,         // an existing message, written in its own file
    new_number,       // the next free number; moves on when another writer took it
    replace,          // its number, in place of what is there
    only_if_missing,  // its number, only while no file has it
};

// An open message: the common head, then this driver's fields.
struct MsgMessage : MessageHandle {
    std::uint32_t position;           // text offset where the last read ended
    std::int32_t control_size;        // length of `control` with its NUL; -1 while unknown
    std::unique_ptr<char[]> control;  // kludges split off the body by the first read
    std::int32_t body_length;         // bytes after the header; -1 while unmeasured
    std::uint32_t prefix_length;      // bytes of kludge lines at the start of the body
    std::uint16_t address_length;     // bytes of address lines written through this handle
    int file;                         // open for the handle's whole life
    std::uint16_t number;             // the message's number; a new one may move on at close
    Naming naming;
    std::string draft;     // the file's path until it takes its number, or empty
    bool list_is_current;  // the list shows `number` as the directory does
    bool written;          // write_message wrote through this handle
    bool stored;           // a write_message call through this handle succeeded
};

// A message handle as new: the area's spare one, else one from the heap; null when memory
// ran out.
inline MsgMessage* new_message_handle(MsgAreaState& state) {
    if (state.spare_message == nullptr) {
        return new (std::nothrow) MsgMessage{};
    }
    MsgMessage* message = state.spare_message.release();
    *message = MsgMessage{};
    return message;
}

inline MsgAreaState& state_of(AreaHandle* area) {
    return *static_cast<MsgAreaState*>(area->driver_data);
}

inline MsgMessage& message_of(MessageHandle* message) {
    return *static_cast<MsgMessage*>(message);
}

// "<n>.msg", n taken from the low 16 bits of the number.
struct MessageName {
    char text[10];  // "65535.msg" and its NUL
};
MessageName message_name(std::uint32_t number);
// "<directory><n>.msg". Throws bad_alloc.
std::string message_path(const MsgAreaState& state, std::uint32_t number);

// Lists the area's message files again: message_count follows the directory, highest_number
// is only ever raised. On failure (error_no_memory, or error_file when the directory cannot
// be listed) the list stays as it was.
int scan_numbers(AreaHandle& area);
// True when the number is listed.
bool is_listed(const MsgAreaState& state, std::uint32_t number);
// Makes room for one more entry ahead of need; false when memory ran out.
bool reserve_number(MsgAreaState& state);
// Enters the number in ascending place unless it is there; room must be reserved.
void enter_number(AreaHandle& area, std::uint16_t number);
// Takes a listed number out and lowers highest_number when it was the highest.
void remove_number(AreaHandle& area, std::uint16_t number);

// The bytes after the header in a file of that size, at most the largest signed 32-bit value;
// 0 for a shorter file and for -1 (a size that could not be measured).
std::int32_t body_length_of(std::int64_t file_size);

// Opens the existing file of `number` with the platform flags and makes its handle. Null with
// last_error set on failure.
MessageHandle* open_numbered(AreaHandle& area, std::uint16_t number, unsigned flags);
// Opens a draft for message `number`, entered in the list at once, that takes the number as
// `naming` says when it is closed after a successful write. Null with last_error set.
MessageHandle* open_draft(AreaHandle& area, std::uint16_t number, Naming naming);

// Drafts are named "<directory>posting-XXXXXXXX.tmp": never a message name, so no listing
// of the area counts one. A file of that name that no writer holds is what a writer killed
// before its close left: never a message by itself, safe to remove.
inline constexpr char draft_prefix[] = "posting-";
inline constexpr char draft_suffix[] = ".tmp";
// Creates a file under a draft name that no other file has: its handle, with `path` its
// name; or -1. Throws bad_alloc.
int create_draft(const MsgAreaState& state, std::string& path);

// Writes the high-water message as message 1 unless message 1 holds other mail.
void write_high_water_message(AreaHandle& area);
// The sender name that marks message 1 as the high-water message.
inline constexpr char high_water_sender[] = "-=|\xffRirovoRodo\xff|=-";

// The sixteen operations.
int close_area(AreaHandle* area);
MessageHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
int close_message(MessageHandle* message);
std::int32_t read_message(MessageHandle* message, MessageHeader* header, std::uint32_t offset,
                          std::uint32_t text_length, char* text, std::uint32_t control_length,
                          char* control);
int write_message(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
                  const char* text, std::uint32_t text_length, std::uint32_t total_length,
                  std::uint32_t control_length, const char* control);
int kill_message(AreaHandle* area, std::uint32_t number);
int lock_area(AreaHandle* area);
int unlock_area(AreaHandle* area);
int set_position(MessageHandle* message, std::uint32_t position);
std::uint32_t get_position(MessageHandle* message);
std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number);
std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
std::uint32_t get_high_water(AreaHandle* area);
int set_high_water(AreaHandle* area, std::uint32_t number);
std::uint32_t get_text_length(MessageHandle* message);
std::uint32_t get_control_length(MessageHandle* message);

}  // namespace msgbase::msgfiles
