// Opening existing messages, by number or by a step from the current position, and reading
// their header, control information and text.
#include <algorithm>
#include <cstring>
#include <new>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

namespace msgbase::squish {

namespace {

enum class Move { stay, forward, back, jump };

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
    if (header != nullptr) {
        std::array<std::uint8_t, message_header_size> bytes{};
        read_at(data.data_file, start, bytes.data(), bytes.size());  // short: the rest is 0
        *header = decode_message_header(bytes);
        make_text_safe(*header);
    }
    const std::uint32_t remaining =
        offset < message->text_length ? message->text_length - offset : 0;
    if (count == 0 || count > remaining) {
        count = remaining;
    }
    if ((text == nullptr || count == 0) && control_length == 0) {
        return 0;
    }
    if (message->frame_copy->kind != kind_message) {
        set_last_error(error_file);
        return -1;
    }
    message->position = offset;
    if (control != nullptr && control_length != 0) {
        if (!seek_to(data.data_file, start + message_header_size)) {
            set_last_error(error_file);
            return -1;
        }
        read_bytes(data.data_file, control, std::min(control_length, message->control_length));
    }
    if (!seek_to(data.data_file, start + message_header_size + message->control_length + offset)) {
        set_last_error(error_file);
        return -1;
    }
    if (text == nullptr || count == 0) {
        return 0;
    }
    const std::int64_t got = read_bytes(data.data_file, text, count);
    if (got < 0) {
        set_last_error(error_file);
        return -1;
    }
    message->position += static_cast<std::uint32_t>(got);
    return static_cast<std::int32_t>(got);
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
