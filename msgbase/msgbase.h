// The message-base interface: handles, the table of area operations, constants and the
// entry points that start the library and open an area in either storage.
//
// Results: 0 for success and -1 for failure; a null handle when an operation that makes one
// fails; 0xFFFFFFFF from a 32-bit query given a bad handle. The reason of a failure is
// last_error(). No exception leaves the library.
//
// Threads: last_error and last_os_error are kept per thread. Process-wide, and set before
// threads share the library: the settings of open_interface, set_lock_wait and the platform
// the library calls. An area and its messages are used by one thread at a time (a thread may
// hand them to another); different areas may be used by different threads at once, and the
// same files may be opened as two areas, as two processes would.
#pragma once

#include <cstdint>

#include "msgbase/export.h"
#include "msgbase/records.h"

namespace msgbase {

// Storage type bits given to open_area and validate_area.
inline constexpr std::uint16_t type_squish = 0x02;
inline constexpr std::uint16_t type_echo = 0x80;

// Area open modes.
inline constexpr std::uint16_t area_open_existing = 0;
inline constexpr std::uint16_t area_create = 1;
inline constexpr std::uint16_t area_open_or_create = 2;
// For reading only: the files are opened read-only (read permission is enough), no lock is
// taken and nothing is ever written; a call that would write fails with error_bad_argument.
inline constexpr std::uint16_t area_read_only = 3;

// Message open modes.
inline constexpr std::uint16_t open_create = 0;
inline constexpr std::uint16_t open_read = 1;
inline constexpr std::uint16_t open_write = 2;
inline constexpr std::uint16_t open_read_write = 3;

// Special message numbers for open_message.
inline constexpr std::uint32_t msg_current = 0xFFFFFFFF;
inline constexpr std::uint32_t msg_previous = 0xFFFFFFFE;
inline constexpr std::uint32_t msg_next = 0xFFFFFFFD;

// A reader of an area it has not locked (area_read_only, or any handle before lock_area)
// shares the files with writers in other processes and takes no lock. What its steps
// (msg_next, msg_previous, msg_current), read_message and number_to_uid give:
// - Each message whole, as the files held it at one recent instant, never part of one
//   writer's moment and part of another's: a Squish step takes frame header, message header,
//   control information and text from one read of the data file, kept for at most about
//   50 ms, and only after checking that the frame carries its signature and links back to the
//   one the step came from. The message last opened reads as it was when opened.
// - The area as it stood then: a message killed a moment ago may still be given, one posted
//   a moment ago not yet, and a later call sees the change. A walk ends with the messages its
//   handle counts (message_count); a uid comes from the index as it stood then too, and the
//   uid of the message a walk stands on is that message's own.
// - A step that meets a changed chain fails (error_no_entry at an end before the count,
//   error_file at a link that does not lead back) instead of giving a frame the chain does
//   not lead to. A fresh handle sees the area as it is now; damage is what a fresh look meets
//   as well (msgbase list and check look again).
// It is safe because a reader writes nothing, holds nothing other writers wait for, and hands
// out no byte it has not checked. A *.MSG reader reads each message's file from the moment it
// opens it; the numbers it steps through are those its area listed at open. lock_area shows
// the files as they are from then on.

// uid_to_number modes.
inline constexpr std::uint16_t uid_exact = 0;
inline constexpr std::uint16_t uid_at_or_above = 1;
inline constexpr std::uint16_t uid_at_or_below = 2;

// Values of last_error().
inline constexpr std::uint16_t error_none = 0;
inline constexpr std::uint16_t error_bad_handle = 1;
inline constexpr std::uint16_t error_file = 2;
inline constexpr std::uint16_t error_no_memory = 3;
inline constexpr std::uint16_t error_disk_full = 4;
inline constexpr std::uint16_t error_no_entry = 5;
inline constexpr std::uint16_t error_bad_argument = 6;
inline constexpr std::uint16_t error_messages_open = 7;

// Handle ids: set while a handle is open, cleared before its record is released.
inline constexpr std::uint32_t area_handle_id = 0x0201414D;
inline constexpr std::uint32_t message_handle_id = 0x0302484D;

inline constexpr std::uint32_t bad_handle_result = 0xFFFFFFFF;

struct InterfaceSettings {
    std::int16_t spare;
    std::uint16_t default_zone;
    std::int16_t share_loaded_flag;  // filled by open_interface from share_loaded()
};

struct AreaOps;

// One per open area; made by open_area, released by a successful close_area.
struct AreaHandle {
    std::uint32_t id;
    std::uint16_t length;
    std::uint16_t type;  // 0 for *.MSG storage, type_squish for Squish storage
    std::uint32_t message_count;
    std::uint32_t current_number;
    std::uint32_t highest_number;
    std::uint32_t high_water;  // a uid; 0xFFFFFFFF in *.MSG storage until read
    std::uint16_t header_size;
    std::uint8_t locked;
    std::uint8_t is_echo;
    AreaOps* ops;       // the area's own copy of its driver's table
    void* driver_data;  // the driver's private record
};

// The common head of every open message; each driver's fields follow it.
struct MessageHandle {
    AreaHandle* area;
    std::uint32_t id;
};

// The sixteen operations, in slot order. Area operations take the AreaHandle first, message
// operations the MessageHandle, always through the table of the (message's) area. A buffer
// given with length 0 counts as none.
struct AreaOps {
    int (*close_area)(AreaHandle* area);
    MessageHandle* (*open_message)(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
    int (*close_message)(MessageHandle* message);
    std::int32_t (*read_message)(MessageHandle* message, MessageHeader* header,
                                 std::uint32_t offset, std::uint32_t text_length, char* text,
                                 std::uint32_t control_length, char* control);
    int (*write_message)(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
                         const char* text, std::uint32_t text_length, std::uint32_t total_length,
                         std::uint32_t control_length, const char* control);
    int (*kill_message)(AreaHandle* area, std::uint32_t number);
    int (*lock_area)(AreaHandle* area);
    int (*unlock_area)(AreaHandle* area);
    int (*set_position)(MessageHandle* message, std::uint32_t position);
    std::uint32_t (*get_position)(MessageHandle* message);
    std::uint32_t (*number_to_uid)(AreaHandle* area, std::uint32_t number);
    std::uint32_t (*uid_to_number)(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
    std::uint32_t (*get_high_water)(AreaHandle* area);
    int (*set_high_water)(AreaHandle* area, std::uint32_t number);
    std::uint32_t (*get_text_length)(MessageHandle* message);
    std::uint32_t (*get_control_length)(MessageHandle* message);
};

// Copies the settings into the library's single copy and fills its share_loaded_flag.
MSGBASE_API int open_interface(const InterfaceSettings& settings);
// Does nothing else; open areas stay open.
MSGBASE_API int close_interface();
// The library's copy of the settings (all zero until open_interface).
MSGBASE_API const InterfaceSettings& interface_settings();

// How long a writer waits for a byte lock that another process holds before it gives up
// without changing the area (default 10 seconds).
MSGBASE_API void set_lock_wait(std::uint32_t milliseconds);
MSGBASE_API std::uint32_t lock_wait();

// Opens an area: the *.MSG directory, or the Squish base path without extension.
MSGBASE_API AreaHandle* open_area(const char* path, std::uint16_t mode, std::uint16_t type);
// 1 when an area of that storage type exists at the path, else 0.
MSGBASE_API int validate_area(std::uint16_t type, const char* path);

// Nonzero when byte-range locks between processes are available.
MSGBASE_API int share_loaded();

// 0 when valid; otherwise last_error becomes error_bad_handle and the result is 1.
MSGBASE_API int check_area_handle(const AreaHandle* area);
MSGBASE_API int check_message_handle(const MessageHandle* message);

// Replaces every byte below 0x20 up to the NUL by a space; returns text.
MSGBASE_API char* blank_control_chars(char* text);

// The reason of the calling thread's last failure. Set when a call fails; the *.MSG storage
// also sets error_none when it succeeds, the Squish storage leaves it as it was, so read it
// right after a call that reported failure.
MSGBASE_API std::uint16_t last_error();
MSGBASE_API void set_last_error(std::uint16_t error);
// The operating system's reason (an errno value) behind the last failure: the last system
// call that failed in the operation that reported it, for instance EACCES for a file that may
// not be written, EISDIR or EINVAL for one that is not a regular file; 0 when none failed.
MSGBASE_API int last_os_error();

}  // namespace msgbase
