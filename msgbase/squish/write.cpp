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
#include "msgbase/squish/file_io.h"
#include "support/files.h"

namespace msgbase::squish {

namespace {

using HeaderBytes = std::array<std::uint8_t, message_header_size>;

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

int fail_with(std::uint16_t error) {
    set_last_error(error);
    return -1;
}

// The message a replacing write takes the place of.
struct Replaced {
    std::uint32_t number = 0;
    std::uint32_t offset = 0;
    SquishIndexEntry entry{};
    std::unique_ptr<SquishFrameHeader> frame;
};

// The message a replacing write takes the place of: none for a new message, or for a number
// past the last message (messages were killed since the open), which is written as a new
// one. A message that is there but cannot be read is a failure.
int find_replaced(AreaHandle* area, std::uint32_t number, Replaced& old) {
    if (number == 0 || number > area->message_count) {
        return 0;
    }
    old.number = number;
    const std::uint16_t error = last_error();
    set_last_error(error_file);  // what an index entry without a frame leaves
    old.frame = open_frame_by_number(area, number, &old.offset, &old.entry, false);
    if (old.frame == nullptr) {
        return -1;
    }
    set_last_error(error);
    if (old.frame->kind != kind_message) {
        return fail_with(error_file);  // the index points at a free frame
    }
    return 0;
}

// The stored message header of the new copy: the one given, else the replaced message's own.
int header_bytes_of(AreaHandle* area, const MessageHeader* header, const Replaced* old,
                    HeaderBytes& bytes) {
    if (header != nullptr) {
        encode_message_header(*header, bytes);
        return 0;
    }
    if (old == nullptr) {
        return fail_with(error_bad_argument);  // a new message needs its header
    }
    const SquishAreaData& data = area_data(area);
    const std::int64_t got =
        read_at(data.data_file, std::uint64_t{old->offset} + data.frame_header_length, bytes.data(),
                bytes.size());
    return got == static_cast<std::int64_t>(bytes.size()) ? 0 : fail_with(error_file);
}

// Links the neighbours of a reused frame on the free chain to each other.
int take_from_free_chain(AreaHandle* area, const FoundFrame& found) {
    SquishAreaData& data = area_data(area);
    if (data.free_head == found.offset) {
        data.free_head = found.header.next_offset;
    }
    if (data.free_tail == found.offset) {
        data.free_tail = found.header.prev_offset;
    }
    if (set_next_offset(area, found.header.prev_offset, found.header.next_offset) != 0 ||
        set_prev_offset(area, found.header.next_offset, found.header.prev_offset) != 0) {
        return -1;
    }
    return 0;
}

// The frame header, message header, control information and text of a new copy, laid out
// as the file holds them and written with one request (two when the base's frame headers
// are not 28 bytes long: the bytes between are left as they are). written: the text bytes
// stored.
int write_new_frame(AreaHandle* area, std::uint32_t frame, SquishFrameHeader& placed,
                    const HeaderBytes& header, Piece control, Piece text,
                    std::uint32_t total_length, std::uint32_t& written) {
    const SquishAreaData& data = area_data(area);
    if (frame < squish_base_header_size) {
        return fail_with(error_file);  // a frame inside the base header: the base is damaged
    }
    placed.frame_id = squish_frame_id;
    std::array<std::uint8_t, squish_frame_header_size> frame_bytes{};
    encode_frame_header(placed, frame_bytes);
    written = std::min(text.length, total_length);
    const bool together = data.frame_header_length == squish_frame_header_size;
    const std::size_t lead = together ? frame_bytes.size() : 0;
    std::vector<std::uint8_t> bytes(lead + header.size() + control.length + written);
    auto at = std::copy(frame_bytes.begin(), frame_bytes.begin() + lead, bytes.begin());
    at = std::copy(header.begin(), header.end(), at);
    at = std::copy(control.bytes, control.bytes + control.length, at);
    std::copy(text.bytes, text.bytes + written, at);
    if (!together && !write_data(area, frame, frame_bytes.data(), frame_bytes.size())) {
        return fail_with(error_file);
    }
    const std::uint64_t start = together ? frame : std::uint64_t{frame} + data.frame_header_length;
    if (!write_data(area, start, bytes.data(), bytes.size())) {
        return fail_with(error_disk_full);
    }
    return 0;
}

// Points the message chain's tail at the new frame: from its header as this handle wrote it
// when that is known (and the new frame has not overwritten it), else as read from the file.
int link_after_tail(AreaHandle* area, std::uint32_t frame, std::uint64_t frame_length,
                    const std::optional<KnownFrame>& tail) {
    SquishAreaData& data = area_data(area);
    const bool apart = tail && (frame + frame_length <= tail->offset ||
                                std::uint64_t{tail->offset} + squish_frame_header_size <= frame);
    const bool known =
        apart && tail->offset == data.message_tail && area->locked && data.lock_taken;
    if (!known) {
        return set_next_offset(area, data.message_tail, frame);
    }
    SquishFrameHeader header = tail->header;
    if (data.change != nullptr) {
        data.change->files().frame_read(tail->offset, header);
    }
    header.next_offset = frame;
    return write_frame_header(area, tail->offset, header);
}

// A new message, already linked after the last one: the new tail of the message chain, with
// the next index entry and uid.
int add_new_message(AreaHandle* area, std::uint32_t frame, const MessageHeader& header) {
    SquishAreaData& data = area_data(area);
    data.message_tail = frame;
    if (data.message_head == 0) {
        data.message_head = frame;
    }
    if (data.position_next == 0) {
        data.position_next = frame;
    }
    const SquishIndexEntry entry{frame, data.next_uid, index_name_hash(header)};
    if (write_index_entry(area, entry, area->message_count) != 0) {
        return -1;
    }
    ++area->message_count;
    ++area->highest_number;
    return 0;
}

// A new copy in the old one's place on the message chain and in the index, keeping its uid;
// the old frame goes to the free chain.
int link_replacement(AreaHandle* area, std::uint32_t frame, Replaced& old,
                     const MessageHeader* header) {
    SquishAreaData& data = area_data(area);
    if (set_next_offset(area, old.frame->prev_offset, frame) != 0 ||
        set_prev_offset(area, old.frame->next_offset, frame) != 0) {
        return -1;
    }
    for (std::uint32_t* field : {&data.message_head, &data.message_tail, &data.position_frame,
                                 &data.position_next, &data.position_previous}) {
        if (*field == old.offset) {
            *field = frame;
        }
    }
    SquishIndexEntry entry = old.entry;
    entry.frame_offset = frame;
    if (header != nullptr) {
        entry.name_hash = index_name_hash(*header);
    }
    if (write_index_entry(area, entry, old.number - 1) != 0) {
        return -1;
    }
    return release_frame(area, old.offset, *old.frame);
}

// The first write of a created handle, or a later one without append: chooses a frame,
// writes the message into it and links it in. A failure part-way undoes what was done.
int place_message(SquishMessage* message, const MessageHeader* header, Piece text,
                  std::uint32_t total_length, Piece control) {
    AreaHandle* area = message->area;
    SquishAreaData& data = area_data(area);
    if (header == nullptr && message->number == 0) {
        return fail_with(error_bad_argument);  // a new message needs its header
    }
    if (finish_undo(area) != 0) {
        return -1;
    }
    if (!take_base_lock_waiting(area)) {
        return -1;
    }
    BaseLockHold hold(area);
    if (area->locked && reserve_index_room(area) != 0) {
        return -1;
    }
    if (!area->locked && refresh_area(area) != 0) {
        return -1;
    }
    // Every placing write takes a uid; the last one cannot be followed by a larger one.
    if (data.next_uid == 0xFFFFFFFFu) {
        return fail_with(error_file);
    }
    if (reclaim_lost_frames(area) != 0) {
        return -1;
    }
    const std::uint32_t free_start = data.free_head;
    if (message->number == 0 && purge_area(area) != 0) {
        return -1;
    }

    AreaChange change(area);
    const std::uint64_t need =
        message_header_size + std::uint64_t{control.length} + std::uint64_t{total_length};
    const FoundFrame found = find_frame(area, free_start, need);
    const std::uint32_t frame = found.offset;
    if (!found.reused) {
        if (std::uint64_t{frame} + data.frame_header_length + need > 0xFFFFFFFFu) {
            return fail_with(error_disk_full);  // offsets are 32 bits
        }
        // The end of the frames lies within the file (a crashed writer may leave bytes past
        // it); one beyond the file is damage, and writing there would blow the file up.
        const std::int64_t length = file_length(data.data_file);
        if (length < 0 || static_cast<std::uint64_t>(length) < frame) {
            return fail_with(error_file);
        }
    }

    Replaced old;
    if (find_replaced(area, message->number, old) != 0) {
        return -1;
    }
    const bool replacing = old.frame != nullptr;
    HeaderBytes header_bytes{};
    if (header_bytes_of(area, header, replacing ? &old : nullptr, header_bytes) != 0) {
        return -1;
    }

    SquishFrameHeader placed{};
    placed.prev_offset = replacing ? old.frame->prev_offset : data.message_tail;
    placed.next_offset = replacing ? old.frame->next_offset : 0;
    placed.capacity = found.reused ? found.header.capacity : static_cast<std::uint32_t>(need);
    placed.reserved = found.reused ? found.header.reserved : 0;
    placed.used_length = static_cast<std::uint32_t>(need);
    placed.control_length = control.length;
    placed.kind = kind_message;
    if (!found.reused) {
        data.end_offset = static_cast<std::uint32_t>(frame + data.frame_header_length + need);
    }
    // A new message is linked after the last one before anything else is written: until the
    // base header counts it, that link is the trace by which the next writer finds a frame
    // that a post killed part-way took from the free chain (see reclaim_lost_frames).
    const std::optional<KnownFrame> tail = std::exchange(data.tail_frame, std::nullopt);
    const std::uint64_t frame_length = std::uint64_t{data.frame_header_length} + need;
    if (!replacing && link_after_tail(area, frame, frame_length, tail) != 0) {
        return -1;
    }
    std::uint32_t written = 0;
    if (write_new_frame(area, frame, placed, header_bytes, control, text, total_length, written) !=
        0) {
        return -1;
    }
    if (found.reused && take_from_free_chain(area, found) != 0) {
        return -1;
    }
    if (!replacing && area->locked && data.lock_taken &&
        data.frame_header_length == squish_frame_header_size) {
        data.tail_frame = KnownFrame{frame, placed};  // the tail to be, as the file holds it
    }
    const int linked = replacing ? link_replacement(area, frame, old, header)
                                 : add_new_message(area, frame, *header);
    if (linked != 0) {
        return -1;
    }
    // An index entry written straight to the file is on disk before the header counts it.
    if (!area->locked && commit_handle(data.index_file) != 0) {
        return fail_with(error_file);
    }
    ++data.next_uid;
    if (merge_base_header(area, false) != 0) {
        return fail_with(error_file);
    }
    change.keep();
    message->number = replacing ? old.number : area->message_count;
    message->frame_offset = frame;
    message->text_reserved = total_length;
    message->control_length = control.length;
    message->text_written = written;
    return 0;
}

// An append, or any write through an opened handle: the header is rewritten in place and the
// text continues where the last write ended, within the room the message has.
int write_in_place(SquishMessage* message, const MessageHeader* header, Piece text) {
    const SquishAreaData& data = area_data(message->area);
    if (message->frame_offset == 0) {
        return fail_with(error_bad_argument);  // a created message is placed by a first write
    }
    if (finish_undo(message->area) != 0) {
        return -1;
    }
    if (message->frame_copy != nullptr && message->frame_copy->kind != kind_message) {
        return fail_with(error_file);
    }
    const std::uint64_t at = std::uint64_t{message->frame_offset} + data.frame_header_length;
    if (header != nullptr) {
        HeaderBytes bytes{};
        encode_message_header(*header, bytes);
        if (!write_data(message->area, at, bytes.data(), bytes.size())) {
            return fail_with(error_disk_full);
        }
    }
    if (text.bytes == nullptr) {
        return 0;
    }
    const std::uint32_t room =
        message->open_mode == open_create ? message->text_reserved : message->text_length;
    const std::uint32_t count =
        std::min(text.length, room > message->text_written ? room - message->text_written : 0);
    if (!write_data(message->area,
                    at + message_header_size + message->control_length + message->text_written,
                    text.bytes, count)) {
        return fail_with(error_disk_full);
    }
    message->text_written += count;
    return 0;
}

}  // namespace

MessageHandle* register_message(SquishMessage* message) {
    message->id = message_handle_id;
    ++area_data(message->area).open_messages;
    return message;
}

MessageHandle* open_new_message(AreaHandle* area, std::uint32_t number) {
    if (static_cast<std::int32_t>(number) < 0 || number > area->message_count) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    auto* message = new (std::nothrow) SquishMessage{};
    if (message == nullptr) {
        set_last_error(error_no_memory);
        return nullptr;
    }
    message->area = area;
    message->number = number;
    message->open_mode = open_create;
    return register_message(message);
}

int write_message(MessageHandle* handle, std::uint16_t append, const MessageHeader* header,
                  const char* text, std::uint32_t text_length, std::uint32_t total_length,
                  std::uint32_t control_length, const char* control) try {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    auto* message = static_cast<SquishMessage*>(handle);
    const Piece text_piece = tidy(text, text_length);
    Piece control_piece = tidy(control, control_length);
    if (message->open_mode != open_create) {
        append = 1;  // an existing message is rewritten from the start of its text
        message->text_written = 0;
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
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return -1;
}

int close_message(MessageHandle* handle) {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    auto* message = static_cast<SquishMessage*>(handle);
    SquishAreaData& data = area_data(message->area);
    if (message->open_mode == open_create && message->text_written < message->text_reserved) {
        const std::uint8_t nul = 0;
        write_data(message->area,
                   std::uint64_t{message->frame_offset} + data.frame_header_length +
                       message_header_size + message->control_length + message->text_reserved - 1,
                   &nul, 1);
    }
    --data.open_messages;
    message->id = 0;
    delete message;
    return 0;
}

}  // namespace msgbase::squish
