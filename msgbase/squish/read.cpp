// Opening existing messages, by number or by a step from the current position, and reading
// their header, control information and text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

enum class Move { stay, forward, back, jump };

// Pieces of a frame that are read together with one request when they lie this close and
// fit in this many bytes; further apart or larger, each is read on its own.
constexpr std::uint64_t largest_gap = 4096;
constexpr std::uint64_t largest_joined_read = 16 * 1024;

// Bytes wanted from the data file, in file order, and what the read gave (as read_at).
struct Wanted {
    std::uint64_t offset;
    std::uint8_t* into;
    std::size_t size;
    std::int64_t got = 0;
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

void make_text_safe(MessageHeader& header) {
    header.from_name[sizeof header.from_name - 1] = '\0';
    header.to_name[sizeof header.to_name - 1] = '\0';
    header.subject[sizeof header.subject - 1] = '\0';
    header.fts_date[sizeof header.fts_date - 1] = '\0';
    blank_control_chars(header.from_name);
    blank_control_chars(header.to_name);
    blank_control_chars(header.subject);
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
    Cursor& cursor = area.cursor;
    const std::uint32_t current = cursor.frame;
    if (number == msg_current && (current == 0 || current == area.header.end_offset)) {
        return Status::failure(error_no_entry);
    }
    Move move = Move::jump;
    std::uint32_t frame = 0;
    SquishFrameHeader copy{};
    if (number == msg_current || number == cursor.number) {
        move = Move::stay;
        frame = current;
    } else if (number == msg_next || number == cursor.number + 1) {
        move = Move::forward;
        frame = cursor.next;
    } else if (number == msg_previous || number == cursor.number - 1) {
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
        if (Status status = read_frame_header(area, frame, copy); !status) {
            return status;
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
    auto* message = new SquishMessage{};
    message->area = handle;
    message->frame_offset = frame;
    message->control_length = copy.control_length;
    message->text_length = stored_text_length(copy);
    message->frame_copy = copy;
    message->open_mode = mode;
    made = register_message(message);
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

    // The header, the control information and the text, as far as they are wanted.
    std::array<std::uint8_t, message_header_size> header_bytes{};  // short: the rest is 0
    std::array<Wanted, 3> wanted{};
    std::size_t pieces = 0;
    if (header != nullptr) {
        wanted[pieces++] = {start, header_bytes.data(), header_bytes.size()};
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
    read_pieces(area.data, std::span<Wanted>(wanted.data(), pieces));

    got = 0;
    if (header != nullptr) {
        *header = decode_message_header(header_bytes);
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
