// Opening existing messages, by number or by a step from the current position, and reading
// their header, control information and text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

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

bool read_together(int file, std::span<Wanted> pieces) {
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
    const std::int64_t got = read_at(file, from, span.get(), to - from);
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
void read_pieces(int file, std::span<Wanted> pieces) {
    if (pieces.size() > 1 && read_together(file, pieces)) {
        return;
    }
    for (Wanted& piece : pieces) {
        piece.got = read_at(file, piece.offset, piece.into, piece.size);
    }
}

MessageHandle* fail_with(std::uint16_t error) {
    set_last_error(error);
    return nullptr;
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

MessageHandle* open_existing_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
    SquishAreaData& data = area_data(area);
    if (number == 0) {
        return fail_with(error_no_entry);
    }
    const std::uint32_t current = data.position_frame;
    if (number == msg_current && (current == 0 || current == data.end_offset)) {
        return fail_with(error_no_entry);
    }
    Move move = Move::jump;
    std::uint32_t frame = 0;
    std::unique_ptr<SquishFrameHeader> copy;
    if (number == msg_current || number == area->current_number) {
        move = Move::stay;
        frame = current;
    } else if (number == msg_next || number == area->current_number + 1) {
        move = Move::forward;
        frame = data.position_next;
    } else if (number == msg_previous || number == area->current_number - 1) {
        move = Move::back;
        frame = data.position_previous;
    } else {
        copy = open_frame_by_number(area, number, &frame, nullptr, true);
        if (copy == nullptr) {
            return nullptr;
        }
    }
    if (move == Move::back && frame == 0) {
        area->current_number = 0;
        data.position_frame = 0;
        data.position_previous = 0;
        data.position_next = data.message_head;
        return fail_with(error_no_entry);
    }
    if (frame == 0) {
        return fail_with(error_no_entry);
    }
    if (move == Move::forward || move == Move::back) {
        if (frame == current) {
            return fail_with(error_bad_argument);  // the position's links contradict each other
        }
    }
    if (move != Move::jump) {
        copy.reset(new (std::nothrow) SquishFrameHeader{});
        if (copy == nullptr) {
            return fail_with(error_no_memory);
        }
        if (read_frame_header(area, frame, *copy) != 0) {
            return nullptr;
        }
        if (move == Move::forward) {
            ++area->current_number;
        } else if (move == Move::back) {
            --area->current_number;
        }
        data.position_frame = frame;
        data.position_next = copy->next_offset;
        data.position_previous = copy->prev_offset;
    }
    auto* message = new (std::nothrow) SquishMessage{};
    if (message == nullptr) {
        return fail_with(error_no_memory);
    }
    message->area = area;
    message->frame_offset = frame;
    message->control_length = copy->control_length;
    message->text_length = stored_text_length(*copy);
    message->frame_copy = std::move(copy);
    message->open_mode = mode;
    return register_message(message);
}

std::int32_t read_message(MessageHandle* handle, MessageHeader* header, std::uint32_t offset,
                          std::uint32_t count, char* text, std::uint32_t control_length,
                          char* control) {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    auto* message = static_cast<SquishMessage*>(handle);
    if (message->frame_copy == nullptr) {
        set_last_error(error_bad_argument);  // a created message has nothing to read yet
        return -1;
    }
    const SquishAreaData& data = area_data(message->area);
    const std::uint64_t start = std::uint64_t{message->frame_offset} + data.frame_header_length;
    const std::uint32_t remaining =
        offset < message->text_length ? message->text_length - offset : 0;
    if (count == 0 || count > remaining) {
        count = remaining;
    }
    const bool text_wanted = text != nullptr && count != 0;
    const bool header_only = !text_wanted && control_length == 0;
    const bool readable = message->frame_copy->kind == kind_message;

    // The header, the control information and the text, as far as they are wanted.
    std::array<std::uint8_t, message_header_size> header_bytes{};  // short: the rest is 0
    std::array<Wanted, 3> wanted{};
    std::size_t pieces = 0;
    if (header != nullptr) {
        wanted[pieces++] = {start, header_bytes.data(), header_bytes.size()};
    }
    Wanted* control_piece = nullptr;
    Wanted* text_piece = nullptr;
    if (!header_only && readable) {
        if (control != nullptr && control_length != 0) {
            control_piece = &wanted[pieces++];
            *control_piece = {start + message_header_size, reinterpret_cast<std::uint8_t*>(control),
                              std::min(control_length, message->control_length)};
        }
        if (text_wanted) {
            text_piece = &wanted[pieces++];
            *text_piece = {start + message_header_size + message->control_length + offset,
                           reinterpret_cast<std::uint8_t*>(text), count};
        }
    }
    read_pieces(data.data_file, std::span<Wanted>(wanted.data(), pieces));

    if (header != nullptr) {
        *header = decode_message_header(header_bytes);
        make_text_safe(*header);
    }
    if (header_only) {
        return 0;
    }
    if (!readable) {
        set_last_error(error_file);
        return -1;
    }
    message->position = offset;
    if (text_piece == nullptr) {
        return 0;
    }
    if (text_piece->got < 0) {
        set_last_error(error_file);
        return -1;
    }
    message->position += static_cast<std::uint32_t>(text_piece->got);
    return static_cast<std::int32_t>(text_piece->got);
}

int set_position(MessageHandle* handle, std::uint32_t position) {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    static_cast<SquishMessage*>(handle)->position = position;
    return 0;
}

std::uint32_t get_position(MessageHandle* handle) {
    if (check_message_handle(handle) != 0) {
        return bad_handle_result;
    }
    return static_cast<SquishMessage*>(handle)->position;
}

std::uint32_t get_text_length(MessageHandle* handle) {
    return static_cast<SquishMessage*>(handle)->text_length;
}

std::uint32_t get_control_length(MessageHandle* handle) {
    return static_cast<SquishMessage*>(handle)->control_length;
}

}  // namespace msgbase::squish
