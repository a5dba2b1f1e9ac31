// The message-base interface: handles, the table of area operations, constants and the
// entry points that start the library and open an area in either storage.
//
// Results: 0 for success and -1 for failure; a null handle when an operation that makes one
// fails; 0xFFFFFFFF from a 32-bit query given a bad handle. The reason of a failure is
// last_error(). No exception leaves the library.
//
// Ownership: the library makes every handle and releases it at the close that ends it (a
// successful close_area; any close_message). A closed handle is freed memory: never pass it
// again. Every path and buffer stays the caller's; the library keeps no pointer to one after
// the call returns.
//
// Threads: last_error and last_os_error are kept per thread. Process-wide, and set before
// threads share the library: the settings of open_interface, set_lock_wait and the platform
// the library calls. An area and its messages are used by one thread at a time (a thread may
// hand them to another); different areas may be used by different threads at once, and the
// same files may be opened as two areas, as two processes would. The library starts threads
// of its own only while it lists a *.MSG directory of more than 250 message files (to look
// their sizes up in parallel, at most seven, one fewer than the processors); they run with
// every signal blocked and have ended when the call returns.
#pragma once

#include <cstdint>

#include "msgbase/export.h"
#include "msgbase/records.h"

namespace msgbase {

// Storage type bits given to open_area and validate_area: without type_squish, *.MSG storage.
// type_echo marks an echomail area (AreaHandle::is_echo; a new *.MSG message then never takes
// number 1, which keeps the high-water message).
inline constexpr std::uint16_t type_squish = 0x02;
inline constexpr std::uint16_t type_echo = 0x80;

// Area open modes. area_open_existing fails with error_no_entry when the area is missing;
// area_create and area_open_or_create make a missing one (a *.MSG area's directory, not the
// directories above it); area_create empties an existing Squish base and opens an existing
// *.MSG directory as it is.
inline constexpr std::uint16_t area_open_existing = 0;
inline constexpr std::uint16_t area_create = 1;
inline constexpr std::uint16_t area_open_or_create = 2;
// For reading only: the files are opened read-only (read permission is enough), no lock is
// taken and nothing is ever written; a call that would write fails with error_bad_argument.
inline constexpr std::uint16_t area_read_only = 3;

// Message open modes: open_create makes a message (see AreaOps::open_message), the others
// open an existing one.
inline constexpr std::uint16_t open_create = 0;
inline constexpr std::uint16_t open_read = 1;
inline constexpr std::uint16_t open_write = 2;
inline constexpr std::uint16_t open_read_write = 3;

// Special message numbers for open_message: the current message, or a step from it (the
// message reached becomes the current one; before the first message, msg_next gives it).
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
// out no byte it has not checked. A *.MSG reader reads each message's file as it was when it
// opened it (its first 4 KB are read at the open; a longer file's rest is read when asked);
// the numbers it steps through are those its area listed at open. lock_area shows the files
// as they are from then on.

// uid_to_number modes: the uid itself, or else the first message above it, or the last below.
inline constexpr std::uint16_t uid_exact = 0;
inline constexpr std::uint16_t uid_at_or_above = 1;
inline constexpr std::uint16_t uid_at_or_below = 2;

// Values of last_error().
inline constexpr std::uint16_t error_none = 0;
// A null handle, or one whose id is not set.
inline constexpr std::uint16_t error_bad_handle = 1;
// A file that could not be opened, read, written, committed or listed, or is damaged; a byte
// lock not had within lock_wait(); a *.MSG number above 65535.
inline constexpr std::uint16_t error_file = 2;
// An allocation failed.
inline constexpr std::uint16_t error_no_memory = 3;
// A write stored fewer bytes than asked; a Squish base that would pass 4 GiB.
inline constexpr std::uint16_t error_disk_full = 4;
// No such area, message or uid.
inline constexpr std::uint16_t error_no_entry = 5;
// A call the handle refuses: a write on an area_read_only area, a new Squish message
// without a header, a read of a created Squish message.
inline constexpr std::uint16_t error_bad_argument = 6;
// close_area while messages of the area are open.
inline constexpr std::uint16_t error_messages_open = 7;

// Handle ids: set while a handle is open, cleared before its record is released.
inline constexpr std::uint32_t area_handle_id = 0x0201414D;
inline constexpr std::uint32_t message_handle_id = 0x0302484D;

inline constexpr std::uint32_t bad_handle_result = 0xFFFFFFFF;

// The library's settings, given to open_interface.
struct InterfaceSettings {
    std::int16_t spare;
    std::uint16_t default_zone;      // the zone of *.MSG addresses that carry none in kludges
    std::int16_t share_loaded_flag;  // filled by open_interface from share_loaded()
};

struct AreaOps;

// One per open area; made by open_area, released by a successful close_area. Its fields are
// the library's, updated by the calls: read them, never write them.
struct AreaHandle {
    std::uint32_t id;
    std::uint16_t length;
    std::uint16_t type;            // 0 for *.MSG storage, type_squish for Squish storage
    std::uint32_t message_count;   // messages the handle counts
    std::uint32_t current_number;  // the message last opened or stepped to; 0 before any
    std::uint32_t highest_number;  // *.MSG: the highest file number; Squish: message_count
    std::uint32_t high_water;      // a uid; 0xFFFFFFFF in *.MSG storage until read
    std::uint16_t header_size;     // message_header_size
    std::uint8_t locked;           // 1 while a Squish area is locked
    std::uint8_t is_echo;          // from type_echo
    AreaOps* ops;                  // the area's own copy of its driver's table
    void* driver_data;             // the driver's private record
};

// The common head of every open message; each driver's fields follow it.
struct MessageHandle {
    AreaHandle* area;
    std::uint32_t id;
};

// The sixteen operations, in slot order. Area operations take the AreaHandle first, message
// operations the MessageHandle, always through the table of the (message's) area.
//
// A bad handle is refused with error_bad_handle and -1, null or 0xFFFFFFFF, except:
// set_position gives 0 in *.MSG storage; uid_to_number and get_high_water give 0 in Squish.
// get_text_length and get_control_length do not check: give them an open message only.
// On success the *.MSG storage sets last_error to error_none (but in set_high_water,
// get_high_water and the two length queries) and the Squish storage leaves it as it was; a Squish
// refusal noted below fails with last_error left as it was too.
//
// Locked and unlocked (Squish; in *.MSG storage lock_area and unlock_area do nothing and
// every call reaches the files at once): on an unlocked area each write_message and
// kill_message takes the byte lock for its run and returns with the message, the index and
// the base header committed. lock_area holds the byte lock and the index until unlock_area:
// other writers wait (lock_wait) or fail, and writes put their frames into the data file while
// the index and the base header reach the files, committed, only at unlock_area (or
// close_area). Other handles see the area without that work until then.
struct AreaOps {
    // Releases the area: 0, and the handle is gone. -1 keeps it open: error_messages_open
    // while its messages are open (close them, call again); a locked Squish area is unlocked
    // first, and a failed unlock leaves it open and locked. *.MSG storage writes a changed
    // high-water mark into message 1 here (only where message 1 is missing or is the
    // high-water message), and does not report a failure of that write.
    int (*close_area)(AreaHandle* area);
    // Opens message `number` (1 and up, or msg_current, msg_previous, msg_next) for reading
    // or writing: error_no_entry when there is none. open_create makes a message: number 0 a
    // new one after the highest, an existing number a new copy of it. *.MSG: numbers
    // 1-65535 (a create above is error_file), and a create may name a missing number.
    // Squish: a create takes 0 to message_count, else error_no_entry. On area_read_only,
    // *.MSG refuses every mode but open_read, Squish refuses open_create (error_bad_argument).
    // The handle is closed by close_message.
    MessageHandle* (*open_message)(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
    // Releases the message handle, whatever the result. *.MSG: a created message takes its
    // number here, whole and committed, and -1 means it was not stored; a new one may take a
    // higher number when another writer took its own (highest_number follows); one never
    // written is dropped. A message written in place is committed here. Squish: a created
    // message whose text fell short of total_length gets a NUL at its last reserved byte.
    int (*close_message)(MessageHandle* message);
    // Reads what is asked (a null pointer or a length of 0 asks for nothing, but see Squish):
    // the header into *header, up to text_length bytes of text from `offset` into text, and
    // up to control_length bytes of the control information into control (without its NUL
    // when the buffer is shorter). Gives the bytes of text placed (0 at or past the end), -1
    // on failure; a read that places text moves get_position to offset plus that count.
    // *.MSG: at most 65,535 bytes per call. The stored text begins with kludge lines; the
    // first read from offset 0 splits them off into the control information, and offsets
    // count from behind them from then on. Until then a text buffer under 512 bytes is left
    // untouched and the call gives 0 without error: read again. A header read folds INTL,
    // FMPT and TOPT into its addresses and out of the control information, as
    // kludges_to_addresses does.
    // Squish: no limit per call; a text buffer given with text_length 0 receives the whole
    // rest of the text (give it get_text_length bytes). A created message: error_bad_argument.
    std::int32_t (*read_message)(MessageHandle* message, MessageHeader* header,
                                 std::uint32_t offset, std::uint32_t text_length, char* text,
                                 std::uint32_t control_length, char* control);
    // Writes the header (null: keep the stored one), text_length bytes of text and
    // control_length bytes of control information (0x01-led kludges). append 0 writes the
    // message from the start of its text; nonzero continues the text. total_length is the
    // length of the whole text, of which this call may give a part.
    // *.MSG: written to the file at once, every text whole whatever its length; total_length
    // is not looked at. The header is followed by INTL, FMPT and TOPT lines for zones other
    // than default_zone and for points (once per handle), then the control information as
    // lines, then the text; append nonzero puts the text at the end of the file, and a text of
    // length 0 ends the file where the body written so far ends. A header or text not
    // written whole is error_disk_full.
    // Squish: the first write of a created handle, and any later one with append 0, places
    // the message: a new message needs its header (error_bad_argument), total_length bytes
    // of text are reserved and at most that many stored, and the control information is
    // stored up to its NUL (kept when control_length counts it). Appends continue the text
    // within the reserved room and drop what does not fit, without error. Through a handle
    // opened on an existing message, every write rewrites its header and text in place from
    // the start of the text, within the text it has; control is not written.
    int (*write_message)(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
                         const char* text, std::uint32_t text_length, std::uint32_t total_length,
                         std::uint32_t control_length, const char* control);
    // Deletes message `number`. *.MSG: its file is removed and the removal committed; other
    // numbers stay; a high-water mark at or above it becomes number - 1; error_no_entry when
    // there is no such message. Squish: the messages after it move down one number;
    // error_file for a number outside 1 to message_count.
    int (*kill_message)(AreaHandle* area, std::uint32_t number);
    // Squish: takes the byte lock in one attempt (held by another handle or process: -1,
    // last_error left as it was), reads the base header again and holds the index. Locks do
    // not nest: lock_area on a locked area gives 0 and changes nothing, and one unlock_area
    // ends the lock. error_bad_argument on area_read_only, in both storages.
    int (*lock_area)(AreaHandle* area);
    // Squish: writes the held index and the base header, committed, then lets the lock go.
    // On failure the area stays locked with its work held: call again, or close_area. -1
    // with last_error left as it was when the area is not locked.
    int (*unlock_area)(AreaHandle* area);
    // The text offset where the last read of text ended; set_position only stores the value
    // get_position gives (read_message takes its own offset).
    int (*set_position)(MessageHandle* message, std::uint32_t position);
    std::uint32_t (*get_position)(MessageHandle* message);
    // A uid names a message for life. *.MSG: the uid is the number, whether a message has it
    // or not. Squish: the index's uid of the number; 0 when it has none (for number 0 with
    // last_error left as it was).
    std::uint32_t (*number_to_uid)(AreaHandle* area, std::uint32_t number);
    // The number of the message with the uid, or as `mode` allows the first above it or the
    // last below it; 0 when none. *.MSG compares the uid's low 16 bits and sets
    // error_no_entry for none; Squish sets nothing for none, and while the area is not locked
    // reads the whole index.
    std::uint32_t (*uid_to_number)(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
    // The high-water mark as a message number; 0 when there is none. *.MSG: the mark that
    // the high-water message (message 1) keeps. Squish: the number of the message whose uid
    // is the mark, or of the last one below it.
    std::uint32_t (*get_high_water)(AreaHandle* area);
    // Sets the mark to message `number`. *.MSG: recorded here, written by close_area. Squish:
    // the uid of the number (0 when it has none: the call still gives 0), in memory until the
    // next write of the base header (a write or kill on an unlocked area, unlock_area,
    // close_area).
    int (*set_high_water)(AreaHandle* area, std::uint32_t number);
    // The bytes of text the message holds: *.MSG the stored body less the kludge lines split
    // off (the first call may read the message to split them); Squish as the frame held it at
    // open, 0 for a created message.
    std::uint32_t (*get_text_length)(MessageHandle* message);
    // The bytes of control information: *.MSG as split off, its NUL counted; Squish as the
    // frame holds them (a NUL counted when it was stored).
    std::uint32_t (*get_control_length)(MessageHandle* message);
};

// Copies the settings into the library's single copy and fills its share_loaded_flag; 0.
// Call it before the first open_area: until then share_loaded_flag is 0 and Squish areas take
// no byte lock.
MSGBASE_API int open_interface(const InterfaceSettings& settings);
// 0, and nothing else: open areas stay open.
MSGBASE_API int close_interface();
// The library's copy of the settings (all zero until open_interface).
MSGBASE_API const InterfaceSettings& interface_settings();

// How long a writer waits for a byte lock that another process holds before it gives up
// without changing the area (default 10 seconds).
MSGBASE_API void set_lock_wait(std::uint32_t milliseconds);
MSGBASE_API std::uint32_t lock_wait();

// Opens an area: the *.MSG directory, or the Squish base path without extension (its files
// are path.sqd and path.sqi). Null on failure: error_no_entry for a missing area (or one
// that cannot be made, or a Squish data file without its index), error_file for a *.MSG
// directory that cannot be listed or a data file that is no Squish base, error_no_memory.
// The handle is the caller's to close with close_area.
MSGBASE_API AreaHandle* open_area(const char* path, std::uint16_t mode, std::uint16_t type);
// 1 when an area of that storage type exists at the path (*.MSG: the directory; Squish:
// both files), else 0. Opens nothing.
MSGBASE_API int validate_area(std::uint16_t type, const char* path);

// Nonzero when byte-range locks between processes are available (the POSIX layer always has them).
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
// Sets the calling thread's last_error; last_os_error becomes errno (0 for error_none).
MSGBASE_API void set_last_error(std::uint16_t error);
// The operating system's reason (an errno value) behind the last failure: the last system
// call that failed in the operation that reported it, for instance EACCES for a file that may
// not be written, EISDIR or EINVAL for one that is not a regular file; 0 when none failed.
MSGBASE_API int last_os_error();
// What a value of last_error means, in a few words ("unknown error" for any other value);
// a static text, never released.
MSGBASE_API const char* error_text(std::uint16_t error);

}  // namespace msgbase
