// Opening existing messages, by number or by a step from the current position, and reading
// their header, control information and text.
//
// A reader of an unlocked area shares the files with writers in other processes, so what it
// reads may change between any two of its calls. What it hands out is what the file held at
// one instant, checked before use:
// - A step along the message chain reads a block of the data file with one request (the
//   read-ahead) and takes the frame header, message header, control information and text
//   of the next messages from it: each message as the file held it when the block was read,
//   never a mix of two moments.
// - A frame header is used only when it carries the frame signature and links back to the
//   frame the step came from. One that does not check out is read again from the file; when
//   the fresh bytes do not check out either, the current frame's link is read again (a
//   writer may have relinked it) and followed once more; else the step fails with error_file.
// - Kept bytes stand for the file for read_ahead_life milliseconds; every write of this
//   handle forgets them (the journal, the one place bytes are written), and so does
//   lock_area; read_message takes them only when they hold the very frame header the message
//   was opened on: known without a second look when the step took it from the same filling
//   of them (the walk's road), else compared field by field.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "msgbase/squish/area.h"
#include "support/fields.h"

namespace msgbase::squish {

namespace {

enum class Move { stay, forward, back, jump };

// Pieces of a frame that are read together with one request when they lie this close and
// fit in this many bytes; further apart or larger, each is read on its own.
constexpr std::uint64_t largest_gap = 4096;
constexpr std::uint64_t largest_joined_read = 16 * 1024;

// Bytes wanted from the data file, in file order, and what the read gave (as read_at).
// in_place: from kept bytes, the piece is not copied to `into` but read where it lies, at
// `kept`.
struct Wanted {
    std::uint64_t offset;
    std::uint8_t* into;
    std::size_t size;
    std::int64_t got = 0;
    bool in_place = false;
    const std::uint8_t* kept = nullptr;
};

bool read_together(const File& file, std::span<Wanted> pieces) {
    const std::uint64_t from = pieces.front().offset;
    const std::uint64_t to = pieces.back().offset + pieces.back().size;
    std::uint64_t wanted = 0;
    for (const Wanted& piece : pieces) {
        wanted += piece.size;
    }
    if (to - from > largest_joined_read || to - from - wanted > largest_gap) {
        return false;
    }
    const std::unique_ptr<std::uint8_t[]> span(new (std::nothrow) std::uint8_t[to - from]);
    if (span == nullptr) {
        return false;
    }
    const std::int64_t got = file.read_at(from, span.get(), to - from);
    for (Wanted& piece : pieces) {
        const std::uint64_t at = piece.offset - from;
        piece.got = got < 0 ? -1
                            : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                  got > static_cast<std::int64_t>(at) ? got - at : 0, piece.size));
        std::copy_n(span.get() + at, std::max<std::int64_t>(piece.got, 0), piece.into);
    }
    return true;
}

// Reads every piece: with one request when they lie close together, else one each.
void read_pieces(const File& file, std::span<Wanted> pieces) {
    if (pieces.size() > 1 && read_together(file, pieces)) {
        return;
    }
    for (Wanted& piece : pieces) {
        piece.got = file.read_at(piece.offset, piece.into, piece.size);
    }
}

// The kept bytes still stand for the file: read lately. young: whether they are checked for
// age too.
bool kept_bytes_stand(const SquishArea& area, bool young = true) {
    return young ? area.read_ahead.young() : area.read_ahead.length != 0;
}

// The kept bytes at [offset, offset + size), or null when they are not all kept.
const std::uint8_t* kept_bytes(const SquishArea& area, std::uint64_t offset, std::uint64_t size) {
    return area.read_ahead.at(offset, size);
}

// Reads a block from the offset on into the read-ahead; false when nothing could be kept.
bool read_ahead_from(SquishArea& area, std::uint64_t offset) {
    return area.read_ahead.fill(area.data, offset);
}

// Bytes from the frame's start to the end of what it uses.
std::uint64_t frame_extent(const SquishArea& area, const SquishFrameHeader& frame) {
    return std::uint64_t{area.header.frame_header_length} +
           std::min(frame.used_length, frame.capacity);
}

// The frame header in kept bytes that still stand, when the whole frame is kept with it:
// decoded into `header` (in place: a copy of a freshly decoded header stalls the processor).
bool kept_frame(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header) {
    const std::uint8_t* bytes = kept_bytes(area, offset, squish_frame_header_size);
    if (bytes == nullptr || !kept_bytes_stand(area)) {
        return false;
    }
    header = decode_frame_header(
        std::span<const std::uint8_t, squish_frame_header_size>(bytes, squish_frame_header_size));
    // A frame that runs on past the kept bytes is read whole.
    return header.frame_id != squish_frame_id ||
           kept_bytes(area, offset, frame_extent(area, header)) != nullptr;
}

// Where a header came from: bytes kept from an earlier call, or the file just now.
enum class Source { kept, file };

// The frame header a step leads to. With the read-ahead, from kept bytes when they hold the
// whole frame, else from a block read from the frame on; without it, from the file.
FrameRead look_at(SquishArea& area, std::uint32_t offset, bool ahead, Source source,
                  SquishFrameHeader& header, Source& came) {
    came = Source::file;
    if (!ahead || offset < squish_base_header_size) {
        return read_frame(area, offset, header);
    }
    if (source == Source::kept && kept_frame(area, offset, header)) {
        came = Source::kept;
        return header.frame_id == squish_frame_id ? FrameRead::read : FrameRead::damaged;
    }
    const std::uint8_t* bytes = read_ahead_from(area, offset)
                                    ? kept_bytes(area, offset, squish_frame_header_size)
                                    : nullptr;
    if (bytes == nullptr) {
        return read_frame(area, offset,
                          header);  // the end of the file, or a failure: told apart there
    }
    header = decode_frame_header(
        std::span<const std::uint8_t, squish_frame_header_size>(bytes, squish_frame_header_size));
    return header.frame_id == squish_frame_id ? FrameRead::read : FrameRead::damaged;
}

// The frame a forward step must come from (its previous) or a back step (its next).
bool links_back(Move move, const SquishFrameHeader& frame, std::uint32_t came_from) {
    switch (move) {
        case Move::forward:
            return frame.prev_offset == came_from;
        case Move::back:
            return frame.next_offset == came_from;
        default:
            return true;
    }
}

// The header of the frame a stay, forward or back move leads to, checked: its signature, and
// for a step its link back to the current frame. See the note at the top of the file.
Status read_step(SquishArea& area, Move move, bool ahead, std::uint32_t& frame,
                 SquishFrameHeader& header) {
    const std::uint32_t current = area.cursor.frame;
    Source came = Source::file;
    FrameRead result = look_at(area, frame, ahead, Source::kept, header, came);
    const auto checks_out = [&] {
        return result == FrameRead::read && links_back(move, header, current);
    };
    if (!checks_out() && came == Source::kept) {
        result = look_at(area, frame, ahead, Source::file, header, came);
    }
    if (!checks_out() && move != Move::stay && current != 0) {
        // The current frame may have been relinked since its header was read.
        SquishFrameHeader now{};
        if (read_frame(area, current, now) == FrameRead::read) {
            const std::uint32_t relinked =
                move == Move::forward ? now.next_offset : now.prev_offset;
            if (relinked != frame && relinked != 0 && relinked != current) {
                frame = relinked;
                result = look_at(area, frame, ahead, Source::file, header, came);
            }
        }
    }
    return checks_out() ? success : Status::failure(error_file);
}

void make_text_safe(MessageHeader& header) {
    header.from_name[sizeof header.from_name - 1] = '\0';
    header.to_name[sizeof header.to_name - 1] = '\0';
    header.subject[sizeof header.subject - 1] = '\0';
    header.fts_date[sizeof header.fts_date - 1] = '\0';
    blank_field_controls(header.from_name);
    blank_field_controls(header.to_name);
    blank_field_controls(header.subject);
}

// The frame header the bytes hold is the one given, field by field.
bool same_frame(const SquishFrameHeader& opened, const std::uint8_t* bytes) {
    const SquishFrameHeader kept = decode_frame_header(
        std::span<const std::uint8_t, squish_frame_header_size>(bytes, squish_frame_header_size));
    return kept.frame_id == opened.frame_id && kept.next_offset == opened.next_offset &&
           kept.prev_offset == opened.prev_offset && kept.capacity == opened.capacity &&
           kept.used_length == opened.used_length && kept.control_length == opened.control_length &&
           kept.kind == opened.kind && kept.reserved == opened.reserved;
}

// The pieces from kept bytes, when they hold all of them and the frame header the message
// was opened on. The message last opened from them reads them whatever their age: it gets
// the message as it was when it was opened.
bool take_kept(const SquishArea& area, const SquishMessage& message, std::span<Wanted> pieces) {
    const std::uint8_t* frame = kept_bytes(area, message.frame_offset, squish_frame_header_size);
    if (frame == nullptr || !same_frame(*message.frame_copy, frame) ||
        !kept_bytes_stand(area, area.read_ahead.handed_out != message.frame_offset)) {
        return false;
    }
    if (pieces.empty()) {
        return true;
    }
    // The pieces lie in file order: kept when the stretch from the first to the end of the
    // last is.
    const std::uint64_t first = pieces.front().offset;
    const std::uint8_t* stretch =
        kept_bytes(area, first, pieces.back().offset + pieces.back().size - first);
    if (stretch == nullptr) {
        return false;
    }
    for (Wanted& piece : pieces) {
        piece.kept = stretch + (piece.offset - first);
        if (!piece.in_place) {
            std::memcpy(piece.into, piece.kept, piece.size);
        }
        piece.got = static_cast<std::int64_t>(piece.size);
    }
    return true;
}

// A walk's road: a message read from the very bytes its step took it from, when everything
// asked lies in them. Gives the same as the pieces below would; false when the bytes do not
// hold it all, and nothing is read.
bool read_from_step(SquishMessage& message, MessageHeader* header, std::uint32_t offset,
                    std::uint32_t count, char* text, std::uint32_t control_length, char* control,
                    std::int32_t& got) {
    const SquishArea& area = owner(&message);
    if (message.kept_filling != area.read_ahead.filling ||
        area.read_ahead.handed_out != message.frame_offset) {
        return false;
    }
    const std::uint64_t start =
        std::uint64_t{message.frame_offset} + area.header.frame_header_length;
    const std::uint64_t control_start = message_header_size;
    const std::uint64_t text_start = control_start + message.control_length + offset;
    const std::uint8_t* bytes = kept_bytes(area, start, text_start + count);
    if (bytes == nullptr) {
        return false;
    }
    if (header != nullptr) {
        new (header) MessageHeader(decode_message_header(
            std::span<const std::uint8_t, message_header_size>(bytes, message_header_size)));
        make_text_safe(*header);
    }
    if (control != nullptr && control_length != 0) {
        std::memcpy(control, bytes + control_start,
                    std::min(control_length, message.control_length));
    }
    if (count == 0 && control_length == 0) {
        return true;  // the header alone
    }
    message.position = offset;
    if (text != nullptr && count != 0) {
        std::memcpy(text, bytes + text_start, count);
        message.position += count;
        got = static_cast<std::int32_t>(count);
    }
    return true;
}

}  // namespace

std::uint32_t stored_text_length(const SquishFrameHeader& frame) {
    // A damaged frame claiming more than it holds gives no more than its capacity.
    const std::uint64_t used = std::min(frame.used_length, frame.capacity);
    const std::uint64_t before = message_header_size + std::uint64_t{frame.control_length};
    return used > before ? static_cast<std::uint32_t>(used - before) : 0;
}

Status open_existing_message(SquishArea& area, AreaHandle* handle, std::uint16_t mode,
                             std::uint32_t number, MessageHandle*& made) {
    if (number == 0) {
        return Status::failure(error_no_entry);
    }
    const bool ahead = mode == open_read && area.open_messages == 0;
    Cursor& cursor = area.cursor;
    const std::uint32_t current = cursor.frame;
    if (number == msg_current && (current == 0 || current == area.header.end_offset)) {
        return Status::failure(error_no_entry);
    }
    if (area.index.held()) {
        // Locked: the held index is the area as this handle has changed it, and the chain in
        // the file catches up at unlock_area. Every step goes by number.
        if (number == msg_next) {
            number = cursor.number + 1;
        } else if (number == msg_previous) {
            if (cursor.number <= 1) {
                rewind_cursor(area);
                return Status::failure(error_no_entry);
            }
            number = cursor.number - 1;
        } else if (number == msg_current) {
            number = cursor.number;
        }
        if (number > area.header.message_count) {
            return Status::failure(error_no_entry);
        }
    }
    // The handle comes first, so that the frame header is decoded into it in place.
    const auto keep_as_spare = [&area](SquishMessage* unused) { area.spare_message.reset(unused); };
    std::unique_ptr<SquishMessage, decltype(keep_as_spare)> message(new_message_handle(area),
                                                                    keep_as_spare);
    SquishFrameHeader& copy = message->frame_copy.emplace();
    Move move = Move::jump;
    std::uint32_t frame = 0;
    const bool by_number = area.index.held();
    if (!by_number && (number == msg_current || number == cursor.number)) {
        move = Move::stay;
        frame = current;
    } else if (!by_number && (number == msg_next || number == cursor.number + 1)) {
        // A walk ends with the messages this handle counts: a chain that grew since, by
        // another process's post, is no damage, only mail this handle has not counted yet.
        if (cursor.number >= area.header.message_count) {
            return Status::failure(error_no_entry);
        }
        move = Move::forward;
        frame = cursor.next;
    } else if (!by_number && (number == msg_previous || number == cursor.number - 1)) {
        move = Move::back;
        frame = cursor.previous;
    } else {
        SquishIndexEntry entry{};
        if (Status status = frame_of_number(area, number, entry, copy); !status) {
            return status;
        }
        frame = entry.frame_offset;
        area.cursor = {number, frame, copy.next_offset, copy.prev_offset};
    }
    if (move == Move::back && frame == 0) {
        rewind_cursor(area);
        return Status::failure(error_no_entry);
    }
    if (frame == 0) {
        return Status::failure(error_no_entry);
    }
    if ((move == Move::forward || move == Move::back) && frame == current) {
        return Status::failure(error_bad_argument);  // the position's links contradict each other
    }
    if (move != Move::jump) {
        if (Status status = read_step(area, move, ahead, frame, copy); !status) {
            return status;
        }
        area.read_ahead.handed_out =
            ahead && kept_bytes(area, frame, squish_frame_header_size) != nullptr ? frame : 0;
        if (area.read_ahead.handed_out == frame) {
            message->kept_filling = area.read_ahead.filling;
        }
        if (move == Move::forward) {
            ++cursor.number;
        } else if (move == Move::back) {
            --cursor.number;
        }
        cursor.frame = frame;
        cursor.next = copy.next_offset;
        cursor.previous = copy.prev_offset;
    }
    message->area = handle;
    message->frame_offset = frame;
    message->control_length = copy.control_length;
    message->text_length = stored_text_length(copy);
    message->open_mode = mode;
    made = register_message(message.release());
    return success;
}

Status read_message(SquishMessage& message, MessageHeader* header, std::uint32_t offset,
                    std::uint32_t count, char* text, std::uint32_t control_length, char* control,
                    std::int32_t& got) {
    if (!message.frame_copy) {
        return Status::failure(error_bad_argument);  // a created message has nothing to read yet
    }
    const SquishArea& area = owner(&message);
    const std::uint64_t start =
        std::uint64_t{message.frame_offset} + area.header.frame_header_length;
    const std::uint32_t remaining = offset < message.text_length ? message.text_length - offset : 0;
    if (count == 0 || count > remaining) {
        count = remaining;
    }
    const bool text_wanted = text != nullptr && count != 0;
    const bool header_only = !text_wanted && control_length == 0;
    const bool readable = message.frame_copy->kind == kind_message;
    got = 0;
    if (readable && read_from_step(message, header, offset, text_wanted ? count : 0, text,
                                   control_length, control, got)) {
        return success;
    }

    // The header, the control information and the text, as far as they are wanted.
    // Left unset here (a value-initialised copy costs more than the rest of a kept read);
    // what a short read did not fill is zeroed after it.
    std::array<std::uint8_t, message_header_size> header_bytes;
    std::array<Wanted, 3> wanted;
    std::size_t pieces = 0;
    if (header != nullptr) {
        wanted[pieces++] = {start, header_bytes.data(), header_bytes.size(), 0, true};
    }
    Wanted* text_piece = nullptr;
    if (!header_only && readable) {
        if (control != nullptr && control_length != 0) {
            wanted[pieces++] = {start + message_header_size,
                                reinterpret_cast<std::uint8_t*>(control),
                                std::min(control_length, message.control_length)};
        }
        if (text_wanted) {
            text_piece = &wanted[pieces++];
            *text_piece = {start + message_header_size + message.control_length + offset,
                           reinterpret_cast<std::uint8_t*>(text), count};
        }
    }
    const std::span<Wanted> asked(wanted.data(), pieces);
    const bool kept = take_kept(area, message, asked);
    if (!kept) {
        read_pieces(area.data, asked);
    }

    got = 0;
    if (header != nullptr) {
        const std::uint8_t* stored = wanted[0].kept;
        if (!kept) {
            const auto filled = static_cast<std::size_t>(std::max<std::int64_t>(wanted[0].got, 0));
            std::fill(header_bytes.begin() + filled, header_bytes.end(), std::uint8_t{0});
            stored = header_bytes.data();
        }
        // Made in place: the decoded header is not copied again.
        new (header) MessageHeader(decode_message_header(
            std::span<const std::uint8_t, message_header_size>(stored, message_header_size)));
        make_text_safe(*header);
    }
    if (header_only) {
        return success;
    }
    if (!readable) {
        return Status::failure(error_file);
    }
    message.position = offset;
    if (text_piece == nullptr) {
        return success;
    }
    if (text_piece->got < 0) {
        return Status::failure(error_file);
    }
    message.position += static_cast<std::uint32_t>(text_piece->got);
    got = static_cast<std::int32_t>(text_piece->got);
    return success;
}

}  // namespace msgbase::squish
