// Writing messages: a created handle places its message in a frame at its first write (a
// new message at the end of the message chain, or a new copy in place of an existing one),
// later appends continue its text, and closing ends a short text with a NUL.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

using MessageBytes = std::array<std::uint8_t, message_header_size>;

struct Piece {
    const char* bytes;
    std::uint32_t length;
};

// No pointer makes the length 0, and a length of 0 drops the pointer.
Piece tidy(const char* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) {
        return {nullptr, 0};
    }
    return {bytes, length};
}

// The message a replacing write takes the place of.
struct Replaced {
    std::uint32_t number = 0;
    SquishIndexEntry entry{};
    std::optional<SquishFrameHeader> frame;
};

// The message a replacing write takes the place of: none for a new message, or for a number
// past the last message (messages were killed since the open), which is written as a new
// one. A message that is there but cannot be read is a failure.
Status find_replaced(const SquishArea& area, std::uint32_t number, Replaced& old) {
    if (number == 0 || number > area.header.message_count) {
        return success;
    }
    old.number = number;
    SquishFrameHeader frame{};
    if (Status status = frame_of_number(area, number, old.entry, frame); !status) {
        // An index entry without a frame is damage.
        return status.error() ? status : Status::failure(error_file);
    }
    if (frame.kind != kind_message) {
        return Status::failure(error_file);  // the index points at a free frame
    }
    old.frame = frame;
    return success;
}

// The stored message header of the new copy: the one given, else the replaced message's own.
Status header_bytes_of(const SquishArea& area, const MessageHeader* header, const Replaced& old,
                       MessageBytes& bytes) {
    if (header != nullptr) {
        encode_message_header(*header, bytes);
        return success;
    }
    if (!old.frame) {
        return Status::failure(error_bad_argument);  // a new message needs its header
    }
    const std::int64_t got =
        area.data.read_at(std::uint64_t{old.entry.frame_offset} + area.header.frame_header_length,
                          bytes.data(), bytes.size());
    return got == static_cast<std::int64_t>(bytes.size()) ? success : Status::failure(error_file);
}

// Links the neighbours of a reused frame on the free chain to each other.
Status take_from_free_chain(SquishArea& area, Journal& journal, const FoundFrame& found) {
    SquishBaseHeader& base = area.header;
    if (base.free_head == found.offset) {
        base.free_head = found.header.next_offset;
    }
    if (base.free_tail == found.offset) {
        base.free_tail = found.header.prev_offset;
    }
    if (Status status =
            set_next_offset(area, journal, found.header.prev_offset, found.header.next_offset);
        !status) {
        return status;
    }
    return set_prev_offset(area, journal, found.header.next_offset, found.header.prev_offset);
}

// The frame header, message header, control information and text of a new copy, laid out
// as the file holds them and written with one request (two when the base's frame headers
// are not 28 bytes long: the bytes between are left as they are). A frame at the end of the
// frames holds nothing an undo must put back; a reused one keeps an image of all it held,
// the headers of the free frames joined into it included. written: the text bytes stored.
Status write_new_frame(SquishArea& area, Journal& journal, std::uint32_t frame, bool reused,
                       SquishFrameHeader placed, const MessageBytes& header, Piece control,
                       Piece text, std::uint32_t total_length, std::uint32_t& written) {
    if (frame < squish_base_header_size) {
        return Status::failure(error_file);  // a frame inside the base header: the base is damaged
    }
    placed.frame_id = squish_frame_id;
    std::array<std::uint8_t, squish_frame_header_size> frame_bytes{};
    encode_frame_header(placed, frame_bytes);
    written = std::min(text.length, total_length);
    const bool together = area.header.frame_header_length == squish_frame_header_size;
    const std::size_t lead = together ? frame_bytes.size() : 0;
    std::vector<std::uint8_t> bytes(lead + header.size() + control.length + written);
    auto at = std::copy(frame_bytes.begin(), frame_bytes.begin() + lead, bytes.begin());
    at = std::copy(header.begin(), header.end(), at);
    at = std::copy(control.bytes, control.bytes + control.length, at);
    std::copy(text.bytes, text.bytes + written, at);
    if (!together && !journal.write_data(frame, frame_bytes.data(), frame_bytes.size(),
                                         reused ? frame_bytes.size() : 0)) {
        return Status::failure(error_file);
    }
    const std::uint64_t start =
        together ? frame : std::uint64_t{frame} + area.header.frame_header_length;
    if (!journal.write_data(start, bytes.data(), bytes.size(), reused ? bytes.size() : 0)) {
        return Status::failure(error_disk_full);
    }
    return success;
}

// Points the message chain's tail at the new frame: from its header as this handle wrote it
// when that is known (and the new frame has not overwritten it), else as read from the file.
Status link_after_tail(SquishArea& area, Journal& journal, std::uint32_t frame,
                       std::uint64_t frame_length, const std::optional<KnownFrame>& tail) {
    const std::uint32_t last = area.header.message_tail;
    const bool apart = tail && (frame + frame_length <= tail->offset ||
                                std::uint64_t{tail->offset} + squish_frame_header_size <= frame);
    const bool known = apart && tail->offset == last && area.locked() && area.lock.taken();
    if (!known) {
        return set_next_offset(area, journal, last, frame);
    }
    SquishFrameHeader header = tail->header;
    header.next_offset = frame;
    return write_frame_header(journal, tail->offset, header, &tail->header);
}

// A new message, already linked after the last one: the new tail of the message chain, with
// the next index entry and uid.
Status add_new_message(SquishArea& area, Journal& journal, std::uint32_t frame,
                       const MessageHeader& header) {
    SquishBaseHeader& base = area.header;
    base.message_tail = frame;
    if (base.message_head == 0) {
        base.message_head = frame;
    }
    if (area.cursor.next == 0) {
        area.cursor.next = frame;
    }
    const SquishIndexEntry entry{frame, base.next_uid, index_name_hash(header)};
    if (Status status = write_index_entry(area, journal, entry, base.message_count); !status) {
        return status;
    }
    if (Status status = clear_entries_after(area, journal, base.message_count); !status) {
        return status;
    }
    ++base.message_count;
    ++base.highest_number;
    return success;
}

// The replaced message's index entry names the new copy, which takes the old one's place in
// memory; the old frame waits for the save to be released.
Status take_the_place(SquishArea& area, Journal& journal, std::uint32_t frame, const Replaced& old,
                      const MessageHeader* header) {
    SquishIndexEntry entry = old.entry;
    entry.frame_offset = frame;
    if (header != nullptr) {
        entry.name_hash = index_name_hash(*header);
    }
    if (Status status = free_tail_takes_more(area); !status) {
        return status;
    }
    area.pending.reserve(area.pending.size() + 1);
    if (Status status = write_index_entry(area, journal, entry, old.number - 1); !status) {
        return status;
    }
    const std::uint32_t old_offset = old.entry.frame_offset;
    for (std::uint32_t* field : {&area.header.message_head, &area.header.message_tail,
                                 &area.cursor.frame, &area.cursor.next, &area.cursor.previous}) {
        if (*field == old_offset) {
            *field = frame;
        }
    }
    area.pending.push_back({old_offset, old.entry.uid});
    return success;
}

// On an unlocked area each file is committed before the next names what it holds: the frames
// and links before the index entry, the entry before the header (decision 17). A locked area
// commits them in the same order at unlock_area.
Status commit_unlocked(const SquishArea& area, const File& file) {
    return area.locked() || file.commit() ? success : Status::failure(error_file);
}

// What a placing write does before it places: the byte lock held, the area current (and,
// for a replacing write on an unlocked area, its index held for the run, as a kill holds
// it), and cut writers' traces taken back. free_start: the free chain's head before the
// purge, where the search for a frame begins.
Status prepare_placing(SquishArea& area, const SquishMessage& message,
                       std::optional<IndexHold>& held, std::uint32_t& free_start) {
    if (area.locked()) {
        area.index.reserve_one();
    } else if (Status status = refresh_area(area); !status) {
        return status;
    }
    const bool replacing = message.number != 0 && message.number <= area.header.message_count;
    if (replacing && !area.index.held()) {
        held.emplace(area.index);
        if (Status status = load_index(area); !status) {
            return status;
        }
    }
    // Every placing write takes a uid; the last one cannot be followed by a larger one.
    if (area.header.next_uid == 0xFFFFFFFFu) {
        return Status::failure(error_file);
    }
    if (Status status = reclaim_lost_frames(area); !status) {
        return status;
    }
    free_start = area.header.free_head;
    return success;
}

// A lock a purging post on an unlocked area takes for its run, so that its kills and the
// post reach the files as one save: let go on every way out, allocation failure included.
class OwnLock {
  public:
    explicit OwnLock(SquishArea& area) : area_(area) {}
    ~OwnLock() {
        if (held_) {
            static_cast<void>(unlock_area(area_));
        }
    }
    OwnLock(const OwnLock&) = delete;
    OwnLock& operator=(const OwnLock&) = delete;

    Status take() {
        const Status status = lock_area(area_);
        held_ = status.ok();
        return status;
    }
    // unlock_area, when this took the lock.
    Status release() {
        if (!held_) {
            return success;
        }
        held_ = false;
        return unlock_area(area_);
    }

  private:
    SquishArea& area_;
    bool held_ = false;
};

// A new message, linked after the last one before its frame is written: until the base
// header counts it, that link is the trace by which the next writer finds a frame that a
// post killed part-way took from the free chain (see reclaim_lost_frames). On an unlocked
// area each file is committed before the next names what it holds.
Status place_new(SquishArea& area, Journal& journal, const FoundFrame& found,
                 const SquishFrameHeader& placed, const MessageHeader& header,
                 const MessageBytes& header_bytes, Piece control, Piece text,
                 std::uint32_t total_length, std::uint32_t& written) {
    SquishBaseHeader& base = area.header;
    const std::uint32_t frame = found.offset;
    const std::optional<KnownFrame> tail = std::exchange(area.tail_frame, std::nullopt);
    const std::uint64_t frame_length = std::uint64_t{base.frame_header_length} + placed.used_length;
    if (Status status = link_after_tail(area, journal, frame, frame_length, tail); !status) {
        return status;
    }
    // A free frame is written over only once the trace that leads the next writer to it is
    // on disk; a frame at the end lies past what the header counts.
    if (found.reused && !area.data.commit()) {
        return Status::failure(error_file);
    }
    if (Status status = write_new_frame(area, journal, frame, found.reused, placed, header_bytes,
                                        control, text, total_length, written);
        !status) {
        return status;
    }
    if (found.reused) {
        if (Status status = take_from_free_chain(area, journal, found); !status) {
            return status;
        }
    }
    if (area.locked() && area.lock.taken() &&
        base.frame_header_length == squish_frame_header_size) {
        SquishFrameHeader as_written = placed;
        as_written.frame_id = squish_frame_id;
        area.tail_frame = KnownFrame{frame, as_written};  // the tail to be, as the file holds it
    }
    if (Status status = commit_unlocked(area, area.data); !status) {
        return status;
    }
    if (Status status = add_new_message(area, journal, frame, header); !status) {
        return status;
    }
    if (Status status = commit_unlocked(area, area.index_file); !status) {
        return status;
    }
    ++base.next_uid;
    return merge_base_header(area, journal, false) ? success : Status::failure(error_file);
}

// A new copy of an existing message, at the end of the frames: nothing counted names it
// until the index does, and the old copy stays as it was until that index is on disk. On an
// unlocked area the work is saved at once, as unlock_area saves a locked area's.
Status place_replacement(SquishArea& area, Journal& journal, std::uint32_t frame,
                         const Replaced& old, const SquishFrameHeader& placed,
                         const MessageHeader* header, const MessageBytes& header_bytes,
                         Piece control, Piece text, std::uint32_t total_length,
                         std::uint32_t& written) {
    if (Status status = write_new_frame(area, journal, frame, false, placed, header_bytes, control,
                                        text, total_length, written);
        !status) {
        return status;
    }
    if (Status status = take_the_place(area, journal, frame, old, header); !status) {
        return status;
    }
    ++area.header.next_uid;  // a uid is used up, though the copy keeps the message's own
    return area.locked() ? success : save_held_work(area, journal);
}

// The first write of a created handle, or a later one without append: chooses a frame,
// writes the message into it and links it in. A failure part-way undoes what was done.
Status place_message(SquishMessage& message, const MessageHeader* header, Piece text,
                     std::uint32_t total_length, Piece control) {
    SquishArea& area = owner(&message);
    SquishBaseHeader& base = area.header;
    if (header == nullptr && message.number == 0) {
        return Status::failure(error_bad_argument);  // a new message needs its header
    }
    if (Status status = area.lock.take_waiting(); !status) {
        return status;
    }
    LockHold hold(area.lock);
    std::optional<IndexHold> held;
    const PendingHold pending(area, !area.locked());
    std::uint32_t free_start = 0;
    if (Status status = prepare_placing(area, message, held, free_start); !status) {
        return status;
    }
    // Room below the message limit; an unlocked area is locked for the run, so that the kills
    // reach the files only together with the post that needed them.
    const bool purging =
        message.number == 0 && base.message_limit != 0 && base.message_count >= base.message_limit;
    OwnLock own(area);
    if (purging && !area.locked()) {
        if (Status status = own.take(); !status) {
            return status;
        }
        area.index.reserve_one();
    }
    Journal journal(area);
    if (purging) {
        if (Status status = purge_area(area, journal); !status) {
            return status;
        }
    }
    Replaced old;
    if (Status status = find_replaced(area, message.number, old); !status) {
        return status;
    }
    const bool replacing = old.frame.has_value();
    const std::uint64_t need =
        message_header_size + std::uint64_t{control.length} + std::uint64_t{total_length};
    const FoundFrame found = replacing ? FoundFrame{base.end_offset, SquishFrameHeader{}, false}
                                       : find_frame(area, free_start, need);
    const std::uint32_t frame = found.offset;
    if (!found.reused) {
        if (std::uint64_t{frame} + base.frame_header_length + need > 0xFFFFFFFFu) {
            return Status::failure(error_disk_full);  // offsets are 32 bits
        }
        // The end of the frames lies within the file (a crashed writer may leave bytes past
        // it); one beyond the file is damage, and writing there would blow the file up.
        const std::int64_t length = area.data.length();
        if (length < 0 || static_cast<std::uint64_t>(length) < frame) {
            return Status::failure(error_file);
        }
    }
    MessageBytes header_bytes{};
    if (Status status = header_bytes_of(area, header, old, header_bytes); !status) {
        return status;
    }

    SquishFrameHeader placed{};
    placed.prev_offset = replacing ? held_message_frame(area, old.number - 1) : base.message_tail;
    placed.next_offset = replacing ? held_message_frame(area, old.number + 1) : 0;
    placed.capacity = found.reused ? found.header.capacity : static_cast<std::uint32_t>(need);
    placed.reserved = found.reused ? found.header.reserved : 0;
    placed.used_length = static_cast<std::uint32_t>(need);
    placed.control_length = control.length;
    placed.kind = kind_message;
    if (!found.reused) {
        base.end_offset = static_cast<std::uint32_t>(frame + base.frame_header_length + need);
    }
    std::uint32_t written = 0;
    if (Status status = replacing
                            ? place_replacement(area, journal, frame, old, placed, header,
                                                header_bytes, control, text, total_length, written)
                            : place_new(area, journal, found, placed, *header, header_bytes,
                                        control, text, total_length, written);
        !status) {
        return status;
    }
    journal.keep();
    message.number = replacing ? old.number : base.message_count;
    message.frame_offset = frame;
    message.text_reserved = total_length;
    message.control_length = control.length;
    message.text_written = written;
    return own.release();
}

// An append, or any write through an opened handle: the header is rewritten in place and the
// text continues where the last write ended, within the room the message has. Nothing of it
// is undone: it changes no reference.
Status write_in_place(SquishMessage& message, const MessageHeader* header, Piece text) {
    SquishArea& area = owner(&message);
    if (message.frame_offset == 0) {
        return Status::failure(error_bad_argument);  // a created message is placed by a first write
    }
    if (message.frame_copy && message.frame_copy->kind != kind_message) {
        return Status::failure(error_file);
    }
    Journal journal(area, Journal::Undo::none);
    const std::uint64_t at = std::uint64_t{message.frame_offset} + area.header.frame_header_length;
    if (header != nullptr) {
        MessageBytes bytes{};
        encode_message_header(*header, bytes);
        if (!journal.write_data(at, bytes.data(), bytes.size(), 0)) {
            return Status::failure(error_disk_full);
        }
    }
    if (text.bytes == nullptr) {
        return success;
    }
    const std::uint32_t room =
        message.open_mode == open_create ? message.text_reserved : message.text_length;
    const std::uint32_t count =
        std::min(text.length, room > message.text_written ? room - message.text_written : 0);
    if (!journal.write_data(
            at + message_header_size + message.control_length + message.text_written, text.bytes,
            count, 0)) {
        return Status::failure(error_disk_full);
    }
    message.text_written += count;
    return success;
}

}  // namespace

Status open_new_message(SquishArea& area, AreaHandle* handle, std::uint32_t number,
                        MessageHandle*& made) {
    if (static_cast<std::int32_t>(number) < 0 || number > area.header.message_count) {
        return Status::failure(error_no_entry);
    }
    SquishMessage* message = new_message_handle(area);
    message->area = handle;
    message->number = number;
    message->open_mode = open_create;
    made = register_message(message);
    return success;
}

Status write_message(SquishMessage& message, std::uint16_t append, const MessageHeader* header,
                     const char* text, std::uint32_t text_length, std::uint32_t total_length,
                     std::uint32_t control_length, const char* control) {
    const Piece text_piece = tidy(text, text_length);
    Piece control_piece = tidy(control, control_length);
    if (message.open_mode != open_create) {
        append = 1;  // an existing message is rewritten from the start of its text
        message.text_written = 0;
    }
    if (append != 0) {
        return write_in_place(message, header, text_piece);
    }
    if (control_piece.bytes != nullptr) {
        const std::size_t length = ::strnlen(control_piece.bytes, control_piece.length);
        if (length < control_piece.length) {
            control_piece.length = static_cast<std::uint32_t>(length + 1);  // with its NUL
        }
    }
    return place_message(message, header, text_piece, total_length, control_piece);
}

Status close_message(SquishMessage& message) {
    SquishArea& area = owner(&message);
    if (message.open_mode == open_create && message.text_written < message.text_reserved) {
        Journal journal(area, Journal::Undo::none);
        const std::uint8_t nul = 0;
        static_cast<void>(journal.write_data(
            std::uint64_t{message.frame_offset} + area.header.frame_header_length +
                message_header_size + message.control_length + message.text_reserved - 1,
            &nul, 1, 0));
    }
    --area.open_messages;
    message.id = 0;
    area.spare_message.reset(&message);  // a spare kept before is freed
    return success;
}

}  // namespace msgbase::squish
