// The Squish driver inside: the object behind an area handle's driver_data, its states, the
// message handle, and the steps its files share. The format and the protocol these steps keep
// are written down in doc/squish-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/cursor.h"
#include "msgbase/squish/file.h"
#include "msgbase/squish/formats.h"
#include "msgbase/squish/held_index.h"
#include "msgbase/squish/journal.h"
#include "msgbase/squish/read_ahead.h"
#include "msgbase/squish/scoped_hold.h"
#include "msgbase/squish/status.h"

namespace msgbase::squish {

inline constexpr std::uint16_t squish_area_length = 36;

// A frame header as the file holds it.
struct KnownFrame {
    std::uint32_t offset;
    SquishFrameHeader header;
};

// A frame taken off the message chain while the index is held (a killed message, or the old
// copy of a replaced one): its neighbours are linked to each other and it goes to the free
// chain only once the index that no longer names it is on disk.
struct PendingRelease {
    std::uint32_t frame;
    std::uint32_t uid;  // the message's, to find its place among the entries that stay
    bool released = false;
};

// The byte lock on byte 0 of the data file, counted per area handle. It lives on a descriptor
// of its own, open for the area's life, so that reopening the other two never drops it.
class ByteLock {
  public:
    // The descriptor the lock lives on, open for the area's life.
    void attach(File file) { file_ = std::move(file); }
    // One attempt: true when held (or no lock is needed), false when another process holds it.
    bool take();
    // As take, trying again with a short backoff for at most lock_wait() milliseconds;
    // error_file when the time runs out.
    Status take_waiting();
    // Lets go of one hold; the system lock is dropped with the last.
    void drop();
    // The system lock is held, not only counted.
    bool taken() const { return taken_; }

  private:
    File file_;
    std::uint32_t depth_ = 0;
    bool taken_ = false;
};

// Drops one hold of the byte lock when it goes out of scope, unless kept.
using LockHold = ScopedHold<ByteLock, &ByteLock::drop>;

// For a whole-base rewrite (pack, repair) that holds no area open: the byte lock of the base at
// path (without extension) on a descriptor of its own, taken with the bounded wait. False with
// the reason in problem.
bool take_base_lock(const std::string& path, ByteLock& lock, std::string& problem);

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

struct SquishMessage;

// One open Squish area.
//
// States, and the only transitions between them:
//
//   unlocked --lock_area--------------------------> locked
//   locked   --unlock_area (index, header stored)--> unlocked
//   unlocked | locked --an undo that cannot be written--> stuck
//   stuck    --the undo written, at the next call that writes--> the state it came from
//
//   unlocked: no index held; the byte lock is taken only for the length of a call that
//             writes, and the files are reopened and the header read again under it.
//   locked:   the byte lock held, the index held in memory, the header read after the lock
//             was taken; the index and header reach the files at unlock_area.
//   stuck:    a call failed part-way and its undo could not be written back. The undo and a
//             hold of the byte lock stay, so that no other writer builds on the half-done
//             change; reads go on, and every call that writes (write_message, kill_message,
//             lock_area, unlock_area, close_area) first writes the undo back, failing with
//             error_file while it cannot.
class SquishArea {
  public:
    enum class State { unlocked, locked, stuck };

    // Everything an open needs in memory is made here, before any file is opened or created,
    // so that running out of memory leaves no half-made base.
    SquishArea(const std::string& base_path, bool for_reading_only);

    // Locked, or stuck on the way from locked.
    bool locked() const { return (state_ == State::stuck ? resume_ : state_) == State::locked; }
    void become_locked();
    void become_unlocked();
    // An undo that could not be written: kept with a hold of the byte lock.
    void get_stuck(JournalImages images);
    // Before a call that writes: writes back a kept undo (error_file while it cannot).
    Status ready_to_write();
    // The counts a caller sees, copied out to the handle after every call.
    void publish(AreaHandle& handle) const;
    // Before a write of messages: the header names this handle's path (writer_name).
    void name_the_writer();

    // --- Constant after open ----------------------------------------------------------
    // The files' names, from the path given to open_area: the only names files are opened by.
    const std::string data_path;
    const std::string index_path;
    // Opened with area_read_only: its files are read-only, it takes no lock, writes nothing.
    const bool read_only;
    // The header's base_name once this handle writes a message or kills one: the base's path
    // as last opened by a writer. A handle that changes nothing leaves the file's name alone.
    std::array<char, base_name_width> writer_name{};

    // --- The files: reopened (data and index) by an unlocked writer's refresh ---------
    File data;
    File index_file;
    ByteLock lock;

    // --- The base header ----------------------------------------------------------------
    // As this process last read it from, or wrote it to, the data file: the baseline
    // against which its own changes are found.
    HeaderBytes baseline{};
    // As this handle has it now: the baseline with its own changes.
    SquishBaseHeader header{};

    // --- Reading ------------------------------------------------------------------------
    Cursor cursor;
    std::uint16_t open_messages = 0;
    // Data file bytes kept between the calls of a walk along the chain; read.cpp says when
    // they stand for the file.
    ReadAhead read_ahead;
    // Index file bytes kept for number_to_uid while no index is held; numbers.cpp says when
    // they stand for the file. Forgotten by every call that may write.
    ReadAhead index_ahead;
    // The handle the last close_message let go, kept for the next open: a walk then takes no
    // allocation per message.
    std::unique_ptr<SquishMessage> spare_message;

    // --- Held while locked, and for the length of an unlocked kill -----------------------
    HeldIndex index;
    // The frame header of the message chain's tail as this handle wrote it, kept only while
    // the byte lock is held for the locked area, so that linking the next new message need
    // not read it back. Dropped by any write that touches it, and at lock_area and
    // unlock_area.
    std::optional<KnownFrame> tail_frame;
    // Frames taken off the message chain since the index was last saved, in order; only the
    // index and the header in memory know of it until save_held_work.
    std::vector<PendingRelease> pending;

  private:
    State state_ = State::unlocked;
    State resume_ = State::unlocked;           // while stuck: the state it came from
    std::optional<JournalImages> unfinished_;  // while stuck: the undo to write back
};

// Forgets, when an operation on an unlocked area ends, the frames it took off the message
// chain: saved, or put back by its undo. Inactive on a locked area, whose unlock_area saves.
class PendingHold {
  public:
    explicit PendingHold(SquishArea& area, bool active = true) : area_(area), active_(active) {}
    ~PendingHold() {
        if (active_) {
            area_.pending.clear();
        }
    }
    PendingHold(const PendingHold&) = delete;
    PendingHold& operator=(const PendingHold&) = delete;

  private:
    SquishArea& area_;
    bool active_;
};

inline SquishArea& squish_area(AreaHandle* area) {
    return *static_cast<SquishArea*>(area->driver_data);
}

// The driver's message handle: the common head, then its own fields.
struct SquishMessage : MessageHandle {
    std::uint32_t text_written;    // text bytes written through a created handle
    std::uint32_t position;        // where the last read ended, within the text
    std::uint32_t text_length;     // of an opened message; 0 for a created one
    std::uint32_t control_length;  // control bytes in the message's frame
    std::uint32_t number;          // created: 0 for a new message, else the one to replace
    std::uint32_t text_reserved;   // text bytes the first write of a created message reserved
    std::optional<SquishFrameHeader> frame_copy;  // of an opened message; none if created
    std::uint32_t frame_offset;                   // 0 until a created message is placed
    std::uint16_t open_mode;
    // The read-ahead's filling whose kept bytes frame_copy was decoded from by the step that
    // opened the message; 0 when it was not.
    std::uint32_t kept_filling;
};

inline SquishArea& owner(MessageHandle* message) {
    return squish_area(message->area);
}

// A message handle as new: the area's spare one, else one from the heap.
inline SquishMessage* new_message_handle(SquishArea& area) {
    if (area.spare_message == nullptr) {
        return new SquishMessage{};
    }
    // Copied from a blank record: clearing it in place compiles to a slow string store.
    static constexpr SquishMessage blank{};
    SquishMessage* message = area.spare_message.release();
    *message = blank;
    return message;
}

// Gives a new message handle its id and counts it among its area's open messages.
inline MessageHandle* register_message(SquishMessage* message) {
    message->id = message_handle_id;
    ++owner(message).open_messages;
    return message;
}

// --- open.cpp -------------------------------------------------------------------------
// Opens both files again under the area's path and only then lets the old descriptors go;
// on failure the old ones stay in use. error_no_entry when they cannot be opened.
Status reopen_base_files(SquishArea& area);

// --- header.cpp -----------------------------------------------------------------------
SquishBaseHeader new_base_header(const char* base_name);
// The header as an area takes it in: base_name ends with a NUL, and a limit whose skip
// leaves no message to purge is dropped.
SquishBaseHeader taken_in(SquishBaseHeader header);
// The file's header with this process's changes (mine against its baseline) applied: counts
// add up, other changed fields win.
SquishBaseHeader merged(const SquishBaseHeader& file, const SquishBaseHeader& mine,
                        const SquishBaseHeader& baseline);
// Reads the 256 header bytes; false when not all of them arrived.
bool read_base_header(const File& file, HeaderBytes& bytes);
// Writes the area's header at offset 0 and commits, unless the file holds those bytes already.
// On a failed write the bytes the file held before are put back as far as possible.
// error_file when the write or commit failed.
Status store_base_header(SquishArea& area, Journal& journal);
// Takes the file's current header in with this process's own changes applied; the file's
// header becomes the baseline. Writes nothing. error_file when it cannot be read.
Status refresh_base_header(SquishArea& area);
// refresh_base_header, then store_base_header. Does nothing on a locked area unless forced.
Status merge_base_header(SquishArea& area, Journal& journal, bool force);
// The area holds header changes the file does not have yet.
bool header_changed(const SquishArea& area);

// --- lock.cpp -------------------------------------------------------------------------
Status lock_area(SquishArea& area);
Status unlock_area(SquishArea& area);

// --- index.cpp ------------------------------------------------------------------------
// Holds the index: its entries as far as the data file can name them (decision 20).
Status load_index(SquishArea& area);
// Writes the changed stretch of the held index and commits the index file (nothing when
// nothing changed); the copy stays held either way. error_file when the write or the commit
// failed: the stretch is written again next time.
Status save_index(SquishArea& area, Journal& journal);
// The entry at a place (0-based), from the held index or the file. error_no_entry past the
// held entries, error_file when the file cannot be read; `entry.frame_offset` may be 0.
Status read_index_entry(const SquishArea& area, std::uint32_t place, SquishIndexEntry& entry);
// As read_index_entry; an entry whose frame_offset is 0 is refused (last_error unchanged).
Status read_indexed_frame(const SquishArea& area, std::uint32_t place, SquishIndexEntry& entry);
// The frame of a counted message in the held index; 0 for number 0, past the count or past
// the entries held.
std::uint32_t held_message_frame(const SquishArea& area, std::uint32_t number);
// Into the held index (replacing an entry or adding one right after the last), else
// straight into the file.
Status write_index_entry(SquishArea& area, Journal& journal, const SquishIndexEntry& entry,
                         std::uint32_t place);
// Takes the entry at a place out of the held index.
void remove_index_entry(SquishArea& area, Journal& journal, std::uint32_t place);
// Zeros what a cut save left past the entry at place, the new last message's (a save of
// several posts whose index reached the file before the header that counts them), so that
// every entry past the last message is zero again.
Status clear_entries_after(SquishArea& area, Journal& journal, std::uint32_t place);

// --- frames.cpp -----------------------------------------------------------------------
enum class FrameRead {
    read,
    damaged,  // no frame header there: inside the base header, past the file's end, or a wrong
              // signature
    failed,   // the read itself failed
};
// The frame header at an offset that is not 0.
FrameRead read_frame(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header);
// As read_frame, a failure of either kind being error_file; offset 0 stands for no frame:
// nothing is read and the result is success.
Status read_frame_header(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header);
// Writes the header (with its signature) over the one the file holds, known or read.
Status write_frame_header(Journal& journal, std::uint32_t offset, SquishFrameHeader header,
                          const SquishFrameHeader* as_held = nullptr);
Status set_next_offset(SquishArea& area, Journal& journal, std::uint32_t offset,
                       std::uint32_t value);
Status set_prev_offset(SquishArea& area, Journal& journal, std::uint32_t offset,
                       std::uint32_t value);
// Whether the free chain's tail is a free frame that a released one can follow: a kill or a
// replacement refuses (error_file) to take a frame off the message chain that its save could
// never release.
Status free_tail_takes_more(const SquishArea& area);
// Appends the frame to the tail of the free chain; header is the frame's own, as read.
Status release_frame(SquishArea& area, Journal& journal, std::uint32_t offset,
                     SquishFrameHeader header);
// The frame of a message number, through the index: error_no_entry for a number the index
// does not hold, error_file for an entry without a frame or damage.
Status frame_of_number(const SquishArea& area, std::uint32_t number, SquishIndexEntry& entry,
                       SquishFrameHeader& header);
// Makes the message of a number the current one.
Status move_cursor_to(SquishArea& area, std::uint32_t number);
// The place before the first message.
void rewind_cursor(SquishArea& area);
// Frames that can fit between the base header and the end of the data file: the bound of
// every walk along a chain.
std::uint64_t frames_that_fit(const SquishArea& area);
// Frames that can fit between the base header and the end of the data file, whatever the
// header says: the most index entries a base can name (decision 20).
std::uint64_t frames_in_file(const SquishArea& area);

// --- save.cpp -------------------------------------------------------------------------
// Brings the work done on a held index to the files: the frames written (committed), the
// index (committed), then the frames taken off the message chain are released and their
// neighbours linked to each other (committed), then the base header (committed). A cut
// before the index is on disk leaves the files as they were but for frames nothing counts; a
// cut after it leaves the index ahead of the header, which the next writer completes
// (reclaim_lost_frames). Counts, chain ends and the free chain in memory follow.
Status save_held_work(SquishArea& area, Journal& journal);
// Makes the frames link to each other in the order given, the first and last ending the
// message chain; writes only links that differ, and leaves a frame that holds no message as
// it is. error_file when a read or a write fails.
Status link_along_index(SquishArea& area, Journal& journal, std::span<const std::uint32_t> frames);

// --- kill.cpp -------------------------------------------------------------------------
Status kill_message(SquishArea& area, std::uint32_t number);
// kill_message on a locked area for the purge of a post, which has taken back what cut
// writers left (reclaim_lost_frames) before it began, in the post's journal.
Status kill_in_purge(SquishArea& area, Journal& journal, std::uint32_t number);

// --- find_frame.cpp -------------------------------------------------------------------
// For a write on an unlocked area: reopens both files and takes in the file's header.
Status refresh_area(SquishArea& area);
// Kills messages from purge_skip + 1 on until a new message fits the message limit, on a
// locked area, in the post's journal.
Status purge_area(SquishArea& area, Journal& journal);

struct FoundFrame {
    std::uint32_t offset;      // end_offset when no free frame fits
    SquishFrameHeader header;  // links and capacity as found (joined frames included)
    bool reused;
};
// First fit along the free chain from `start`, joining free frames that follow each other
// in the file; the end of the data file when none fits or the chain is damaged.
FoundFrame find_frame(SquishArea& area, std::uint32_t start, std::uint64_t need);

// --- reclaim.cpp ----------------------------------------------------------------------
// Before a message is placed or killed (the byte lock held, the header current): takes back
// what a writer cut short left. When the index is ahead of the header (its first or last
// counted entry is not the header's first or last message, or a counted entry names a frame
// at or past end_offset, and every entry it counts names a message frame), the header takes
// its counts, end_offset and next_uid from the index and the message chain is linked along
// it. Then, or when the last message links on to a frame within the base, or the message
// chain is empty while frames exist, the free chain is rebuilt in file order from every free
// frame and every message frame that is not counted (and, when the index was not ahead, that
// no counted message but the last links to). A base damaged otherwise is left alone; so is
// one whose handle holds unsaved kills or replacements of its own. error_file when a read or
// a write fails (what was written is undone): the operation must not go on and destroy the
// traces.
Status reclaim_lost_frames(SquishArea& area);
// At the open of an area that may be written: when the index is ahead of the header (a save
// cut short), completes it under the byte lock as the next writer would, so that what is
// read next is whole. Nothing when a writer holds the lock: it completes it.
Status complete_cut_save(SquishArea& area);

// --- write.cpp ------------------------------------------------------------------------
Status open_new_message(SquishArea& area, AreaHandle* handle, std::uint32_t number,
                        MessageHandle*& made);
Status write_message(SquishMessage& message, std::uint16_t append, const MessageHeader* header,
                     const char* text, std::uint32_t text_length, std::uint32_t total_length,
                     std::uint32_t control_length, const char* control);
Status close_message(SquishMessage& message);

// --- read.cpp -------------------------------------------------------------------------
// A reader of an unlocked area gets each message whole as the file held it at one recent
// instant: frames come from one block read at once and are checked by their signature and
// their link back before use, and read again when they do not check out. See the note at
// the top of read.cpp and doc/squish-format.md section 4.2.
Status open_existing_message(SquishArea& area, AreaHandle* handle, std::uint16_t mode,
                             std::uint32_t number, MessageHandle*& made);
Status read_message(SquishMessage& message, MessageHeader* header, std::uint32_t offset,
                    std::uint32_t text_length, char* text, std::uint32_t control_length,
                    char* control, std::int32_t& got);
// Text bytes a frame holds after its message header and control information.
std::uint32_t stored_text_length(const SquishFrameHeader& frame);

// --- numbers.cpp ----------------------------------------------------------------------
// Unlocked, from a block of the index kept for a walk's run of calls (see numbers.cpp).
Status number_to_uid(SquishArea& area, std::uint32_t number, std::uint32_t& uid);
Status uid_to_number(SquishArea& area, std::uint32_t uid, std::uint16_t mode,
                     std::uint32_t& number);
Status get_high_water(SquishArea& area, std::uint32_t& number);
// Sets the mark to the uid of the number: 0, and the status of the look-up, when it has none.
Status set_high_water(SquishArea& area, std::uint32_t number);

}  // namespace msgbase::squish
