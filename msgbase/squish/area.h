// The Squish driver inside: the private record of an open area, the message handle, and the
// operations its files share. Everything here lives in msgbase::squish; the entry points
// other layers call are in msgbase/driver.h and msgbase/squish/squish.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/formats.h"
#include "support/bytes.h"

namespace msgbase::squish {

inline constexpr std::uint16_t squish_area_length = 36;
// The held index grows by this many bytes at a time and must stay below index_bound.
inline constexpr std::uint32_t index_growth = 192;
inline constexpr std::uint32_t index_bound = 65300;

class AreaChange;
class FileUndo;

// A frame header as the file holds it.
struct KnownFrame {
    std::uint32_t offset;
    SquishFrameHeader header;
};

// One per open area, behind AreaHandle::driver_data.
struct SquishAreaData {
    int data_file = -1;
    int index_file = -1;
    // A third descriptor of the data file, open for the area's life and used only for the
    // byte lock, so that reopening the other two never drops the lock.
    int lock_file = -1;
    std::string path;  // the base path given to open_area: the only name files are opened by
    char base_name[base_name_width];  // the header's base_name field
    std::uint32_t message_head;
    std::uint32_t message_tail;
    std::uint32_t free_head;
    std::uint32_t free_tail;
    std::uint32_t end_offset;
    std::uint32_t position_next;      // frame after the current position
    std::uint32_t position_previous;  // frame before the current message, 0 when none
    std::uint32_t position_frame;     // frame of the current message, 0 before the first
    std::uint32_t next_uid;
    std::uint32_t message_limit;
    std::uint32_t purge_skip;
    std::uint16_t extra_limit;
    std::uint16_t frame_header_length;
    std::uint16_t header_length;
    std::uint32_t index_capacity;    // bytes allocated for index
    std::uint32_t index_used;        // bytes of index that hold entries
    std::uint32_t index_high_mark;   // bytes of index that a save writes up to
    std::uint32_t index_dirty_from;  // lowest byte changed since the load or the last save
    // The base header as this process last read it from, or wrote it to, the data file:
    // the baseline against which its own changes are found.
    std::array<std::uint8_t, squish_base_header_size> saved_header;
    std::uint16_t open_messages;
    std::unique_ptr<std::uint8_t[]> index;      // the held copy of the index file, or null
    std::uint32_t lock_depth;                   // holders of the byte lock within this area handle
    bool lock_taken;                            // the system lock is held (not only counted)
    AreaChange* change;                         // the change in progress, or null
    std::unique_ptr<FileUndo> unfinished_undo;  // an undo not yet written back, or null
    // The frame header of the message chain's tail as this handle wrote it, kept only while
    // the area is locked, so that linking the next new message need not read it back. Set
    // by a new message and dropped by everything else that could change that frame: kill,
    // replacement, undo, lock_area and unlock_area.
    std::optional<KnownFrame> tail_frame;
    // Whether the uids of the held index rise strictly from entry to entry; unknown (empty)
    // until found out, and again after a change that may have broken the order.
    std::optional<bool> uids_rise;
};

inline SquishAreaData& area_data(AreaHandle* area) {
    return *static_cast<SquishAreaData*>(area->driver_data);
}

// The driver's message handle: the common head, then its own fields.
struct SquishMessage : MessageHandle {
    std::uint32_t text_written;    // text bytes written through a created handle
    std::uint32_t position;        // where the last read ended, within the text
    std::uint32_t text_length;     // of an opened message; 0 for a created one
    std::uint32_t control_length;  // control bytes in the message's frame
    std::uint32_t number;          // created: 0 for a new message, else the one to replace
    std::uint32_t text_reserved;   // text bytes the first write of a created message reserved
    std::unique_ptr<SquishFrameHeader> frame_copy;  // of an opened message; null if created
    std::uint32_t frame_offset;                     // 0 until a created message is placed
    std::uint16_t open_mode;
};

// --- area.cpp ---------------------------------------------------------------------------
// Opens both files under the area's path. With area_create they are created or emptied.
// With area_open_or_create a missing data file makes both new and turns the mode into
// area_create; a data file another process is still creating is waited for, briefly.
// 1 on success; 0 with error_no_entry.
int open_base_files(AreaHandle* area, std::uint16_t& mode);
// Opens both files again under the area's path and only then closes the old descriptors;
// on failure the old ones stay in use. 0, or -1 with error_no_entry.
int reopen_base_files(AreaHandle* area);

// --- header.cpp -------------------------------------------------------------------------
SquishBaseHeader new_base_header(const char* base_name);
SquishBaseHeader header_from_area(AreaHandle* area);
// Also applies the limits rule: a limit whose skip leaves no message to purge is dropped.
void header_to_area(const SquishBaseHeader& header, AreaHandle* area);
// Reads the 256 header bytes; 0 when all of them arrived.
int read_base_header(int file, std::array<std::uint8_t, squish_base_header_size>& bytes);
// Writes the area's header at offset 0 and commits. On a failed write the bytes the file
// held before are put back as far as possible. 0, or -1 when the write or the commit failed.
int store_base_header(AreaHandle* area);
// Takes the file's current header into the area with this process's own changes applied
// (counts add up, other changed fields win); the file's header becomes the baseline.
// Writes nothing. 0, or -1 when the header cannot be read.
int refresh_base_header(AreaHandle* area);
// refresh_base_header, then store_base_header. Does nothing on a locked area unless forced.
int merge_base_header(AreaHandle* area, bool force);
// The area holds header changes the file does not have yet.
bool header_changed(AreaHandle* area);

// --- lock.cpp ---------------------------------------------------------------------------
// The byte lock, counted per area handle: 1 when held (or no lock is needed), 0 when another
// process holds it. One attempt.
int take_base_lock(AreaHandle* area);
// As take_base_lock, trying again with a short backoff for at most lock_wait()
// milliseconds; false with error_file when the time runs out.
bool take_base_lock_waiting(AreaHandle* area);
// Lets go of one hold; the system lock is dropped with the last.
void drop_base_lock(AreaHandle* area);

// Drops one hold of the byte lock when it goes out of scope.
class BaseLockHold {
  public:
    explicit BaseLockHold(AreaHandle* area) : area_(area) {}
    ~BaseLockHold() { drop_base_lock(area_); }
    BaseLockHold(const BaseLockHold&) = delete;
    BaseLockHold& operator=(const BaseLockHold&) = delete;

  private:
    AreaHandle* area_;
};

// Waits with a growing pause until lock_wait() milliseconds have passed since it was made.
class Backoff {
  public:
    Backoff();
    // Sleeps a little; false, without sleeping, once the time is up.
    bool pause();

  private:
    std::int64_t deadline_;
    std::uint32_t step_ = 1;
};

int lock_area(AreaHandle* area);
int unlock_area(AreaHandle* area);

// --- index.cpp --------------------------------------------------------------------------
int load_index(AreaHandle* area);
// Writes the changed stretch of the held index and commits the index file. 0, or -1 with
// error_file when the write or the commit failed; the copy stays held either way.
int save_index(AreaHandle* area);
void release_index(AreaHandle* area);
// The uid of a held index entry (place: 0-based, below index_used / 12).
inline std::uint32_t held_uid(const SquishAreaData& data, std::uint32_t place) {
    return get_u32(data.index.get() + std::size_t{place} * squish_index_entry_size +
                   index_entry_at::uid);
}
// Makes room in the held index for one more entry. When it cannot grow below index_bound
// (or memory runs out) the area is unlocked instead: its index is written out and released
// and later entries go straight to the file. 0, or -1 when that unlock fails.
int reserve_index_room(AreaHandle* area);
// place: the 0-based entry number. -1 also (last_error untouched) for an entry whose
// frame_offset is 0.
int read_index_entry(AreaHandle* area, std::uint32_t place, SquishIndexEntry& entry);
// Into the held index (replacing an entry or adding one right after the last, in the room
// reserve_index_room made), else straight into the file.
int write_index_entry(AreaHandle* area, const SquishIndexEntry& entry, std::uint32_t place);

// --- frames.cpp -------------------------------------------------------------------------
// Offset 0 stands for no frame: nothing is read or written and the result is 0. An offset
// inside the base header, a short read or a wrong signature is damage: error_file.
int read_frame_header(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header);
enum class FrameRead {
    read,
    damaged,  // no frame header there: inside the base header, past the file's end, or a wrong
              // signature
    failed,   // the read itself failed
};
// As read_frame_header for an offset that is not 0, telling the two failures apart (both
// set error_file).
FrameRead read_frame(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header);
int write_frame_header(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header);
// Every write of the driver into the data file after the base header: a known frame header
// (SquishAreaData::tail_frame) that the bytes touch is forgotten. True when all were written.
bool write_data(AreaHandle* area, std::uint64_t offset, const void* bytes, std::size_t size);
int set_next_offset(AreaHandle* area, std::uint32_t offset, std::uint32_t value);
int set_prev_offset(AreaHandle* area, std::uint32_t offset, std::uint32_t value);
// Appends the frame to the tail of the free chain; header is the frame's own, as read.
int release_frame(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header);
// The frame of a message number, through the index. With set_position the message becomes
// the current one. Null on failure.
std::unique_ptr<SquishFrameHeader> open_frame_by_number(AreaHandle* area, std::uint32_t number,
                                                        std::uint32_t* frame_offset,
                                                        SquishIndexEntry* entry, bool set_position);
// Frames that can fit between the base header and the end of the data file: the bound of
// every walk along a chain.
std::uint64_t frames_that_fit(AreaHandle* area);

// --- change.cpp -------------------------------------------------------------------------
// What undoing an operation writes back into the files: the base header, index bytes and
// frame headers as the files held them before the operation changed them.
class FileUndo {
  public:
    void header_stored(const std::array<std::uint8_t, squish_base_header_size>& old);
    void frame_read(std::uint32_t offset, const SquishFrameHeader& header);
    void index_entry_written(std::uint64_t offset,
                             const std::array<std::uint8_t, squish_index_entry_size>& old);
    void index_stretch_written(std::uint32_t from, const std::uint8_t* old, std::uint32_t length);
    // Writes it all back, the base header first; false when any write failed. Writing it
    // again puts back the same bytes, so a failed undo can simply be tried again.
    bool write(AreaHandle* area) const;

  private:
    struct IndexWrite {
        std::uint64_t offset;
        std::array<std::uint8_t, squish_index_entry_size> old;
    };

    bool header_changed_ = false;
    std::array<std::uint8_t, squish_base_header_size> header_{};
    std::map<std::uint32_t, SquishFrameHeader> frames_;  // the first read is the file's own
    std::vector<IndexWrite> index_writes_;
    std::uint32_t stretch_from_ = 0;
    std::vector<std::uint8_t> stretch_;
};

// The changes of one operation, undone unless kept: in the files (FileUndo) and the area's
// state in memory. When the files cannot be written back, the undo stays with the area, and
// so does a hold of the byte lock, so that no other writer builds on the half-done change:
// every later operation that writes tries the undo again first and fails while it cannot.
class AreaChange {
  public:
    explicit AreaChange(AreaHandle* area);
    ~AreaChange();
    AreaChange(const AreaChange&) = delete;
    AreaChange& operator=(const AreaChange&) = delete;

    void keep() { kept_ = true; }
    FileUndo& files() { return files_; }
    // The held index's stretch [from, to) went to the index file, over what the held index
    // held when the change began.
    void index_stretch_written(std::uint32_t from, std::uint32_t to);

  private:
    void roll_back();

    struct Memory {
        std::uint32_t message_count, highest_number, current_number, high_water;
        std::uint32_t message_head, message_tail, free_head, free_tail, end_offset;
        std::uint32_t position_next, position_previous, position_frame, next_uid;
        std::uint32_t index_used, index_high_mark, index_dirty_from;
        std::array<std::uint8_t, squish_base_header_size> saved_header;
    };

    AreaHandle* area_;
    AreaChange* outer_;
    bool kept_ = false;
    Memory memory_;
    std::vector<std::uint8_t> index_copy_;  // the held index as it was
    FileUndo files_;
};

// Writes back an undo that an earlier failure left with the area. 0 when none is left (the
// byte lock hold it kept is dropped then); -1 with error_file while it still cannot be written.
int finish_undo(AreaHandle* area);

// --- kill.cpp ---------------------------------------------------------------------------
int kill_message(AreaHandle* area, std::uint32_t number);
// kill_message on a locked area for the purge of a post, which has taken back what cut
// writers left (reclaim_lost_frames) before it began.
int kill_in_purge(AreaHandle* area, std::uint32_t number);

// --- find_frame.cpp ---------------------------------------------------------------------
// For a write on an unlocked area: reopens both files and takes in the file's header.
// 0, or -1 (error_no_entry when the files cannot be reopened, else error_file).
int refresh_area(AreaHandle* area);
// Kills messages from purge_skip + 1 on until a new message fits the message limit.
int purge_area(AreaHandle* area);

struct FoundFrame {
    std::uint32_t offset;      // end_offset when no free frame fits
    SquishFrameHeader header;  // links and capacity as found (joined frames included)
    bool reused;
};
// First fit along the free chain from `start`, joining free frames that follow each other
// in the file; the end of the data file when none fits or the chain is damaged.
FoundFrame find_frame(AreaHandle* area, std::uint32_t start, std::uint64_t need);

// --- reclaim.cpp ------------------------------------------------------------------------
// Before a message is placed or killed (the byte lock held, the header current): takes back
// what a writer cut short left. When the index is ahead of the header (its first or last
// counted entry is not the header's first or last message, and its own first and last
// messages end the message chain), the header takes its counts and chain ends from the
// index. Then, or when the last message links on to a frame within the base, or the message
// chain is empty while frames exist, the free chain is rebuilt in file order from every free
// frame and every message frame that no counted index entry names and no counted message but
// the last links to; the link stays until a post replaces it. A base damaged otherwise is
// left alone. 0, or -1 with error_file when a read or a write fails (what was written is
// undone): the operation must not go on and destroy the traces.
int reclaim_lost_frames(AreaHandle* area);

// --- write.cpp --------------------------------------------------------------------------
MessageHandle* open_new_message(AreaHandle* area, std::uint32_t number);
int write_message(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
                  const char* text, std::uint32_t text_length, std::uint32_t total_length,
                  std::uint32_t control_length, const char* control);
int close_message(MessageHandle* message);
// Gives a new message handle its id and counts it among its area's open messages.
MessageHandle* register_message(SquishMessage* message);

// --- read.cpp ---------------------------------------------------------------------------
MessageHandle* open_existing_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
std::int32_t read_message(MessageHandle* message, MessageHeader* header, std::uint32_t offset,
                          std::uint32_t text_length, char* text, std::uint32_t control_length,
                          char* control);
int set_position(MessageHandle* message, std::uint32_t position);
std::uint32_t get_position(MessageHandle* message);
std::uint32_t get_text_length(MessageHandle* message);
std::uint32_t get_control_length(MessageHandle* message);
// Text bytes a frame holds after its message header and control information.
std::uint32_t stored_text_length(const SquishFrameHeader& frame);

// --- numbers.cpp ------------------------------------------------------------------------
std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number);
std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
std::uint32_t get_high_water(AreaHandle* area);
int set_high_water(AreaHandle* area, std::uint32_t number);

}  // namespace msgbase::squish
