// read_message and the read position and length queries. The body of a stored message
// begins with its kludge lines; the first read from offset 0 splits them off into the
// handle's control information, and from then on the text starts behind them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "msgbase/control.h"
#include "msgbase/msgfiles/state.h"
#include "msgbase/msgfiles/stored_header.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

// Read into when the caller's buffer cannot take the kludge prefix; one byte more, NUL.
constexpr std::uint16_t work_size = 512;

int fail(std::uint16_t error) {
    set_last_error(error);
    return -1;
}

// The first look at a message that asks for its header and no text (a listing): the header
// and the start of the body that the kludge lines are split from, taken with one request.
// Its body bytes serve as the work buffer, NUL after them as there.
struct FirstLook {
    std::uint8_t bytes[stored_header_size + work_size + 1];
    std::int64_t got = -1;
    char* body() { return reinterpret_cast<char*>(bytes + stored_header_size); }
};

// Bytes of the message's file from `offset` on, as read_at gives them: copied from the first
// bytes read at its open while they are kept for it and hold them (the message as it was
// opened), else read from the file.
std::int64_t read_bytes(const MsgMessage& message, void* into, std::size_t count,
                        std::uint64_t offset) {
    const FirstBytes& kept = state_of(message.area).first_bytes;
    const auto held = static_cast<std::uint64_t>(kept.got);
    const bool whole_file = held < first_bytes_size;
    if (kept.owner != &message || (!whole_file && offset + count > held)) {
        return platform().read_at(message.file, into, count, offset);
    }
    const std::size_t given =
        offset < held ? static_cast<std::size_t>(std::min<std::uint64_t>(count, held - offset)) : 0;
    std::memcpy(into, kept.bytes.get() + offset, given);
    return static_cast<std::int64_t>(given);
}

void decode_header(const std::uint8_t* bytes, MessageHeader& header) {
    header = from_stored_header(decode_stored_header(ConstStoredBytes(bytes, stored_header_size)),
                                interface_settings().default_zone);
}

bool read_header(const MsgMessage& message, MessageHeader& header) {
    std::uint8_t bytes[stored_header_size];
    if (read_bytes(message, bytes, sizeof bytes, 0) != static_cast<std::int64_t>(sizeof bytes)) {
        return false;
    }
    decode_header(bytes, header);
    return true;
}

// Takes the first look; false when the header did not arrive whole.
bool read_first_look(const MsgMessage& message, MessageHeader& header, FirstLook& look) {
    look.bytes[sizeof look.bytes - 1] = 0;
    look.got = read_bytes(message, look.bytes, sizeof look.bytes - 1, 0);
    if (look.got < static_cast<std::int64_t>(stored_header_size)) {
        return false;
    }
    decode_header(look.bytes, header);
    return true;
}

// Splits the kludge lines off the `count` bytes read from the start of the body, never
// looking past them. Gives the bytes of text left at the start of the buffer; without
// memory for the control information the bytes stay as read.
std::uint16_t split_prefix(MsgMessage& message, char* buffer, std::uint16_t count) {
    const char* end = buffer;
    std::uint16_t left = count;
    std::unique_ptr<char[]> control = text_to_control(buffer, &end, &left);
    if (!control) {
        return count;
    }
    const auto consumed = static_cast<std::uint16_t>(count - left);
    message.control_size = static_cast<std::int32_t>(std::strlen(control.get()) + 1);
    message.control = std::move(control);
    message.prefix_length = consumed;
    std::memmove(buffer, buffer + consumed, left);
    return left;
}

}  // namespace

std::int32_t read_message(MessageHandle* handle, MessageHeader* header, std::uint32_t offset,
                          std::uint32_t text_length, char* text, std::uint32_t control_length,
                          char* control) {
    // One call delivers at most 65535 bytes; a larger buffer is not cut to its low 16 bits,
    // which could leave it no room at all.
    auto room = static_cast<std::uint16_t>(std::min<std::uint32_t>(text_length, 0xFFFF));
    const auto control_room =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(control_length, 0xFFFF));
    if (room == 0) {
        text = nullptr;
    }
    if (control_room == 0) {
        control = nullptr;
    }
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    MsgMessage& message = message_of(handle);
    FirstLook look;
    const bool first_look = header != nullptr && text == nullptr && offset == 0 && !message.control;
    if (header != nullptr &&
        !(first_look ? read_first_look(message, *header, look) : read_header(message, *header))) {
        return fail(error_file);
    }

    // Until the prefix is split off, a buffer too small to hold it is left alone and the
    // read goes into a work buffer instead, delivering no text: the first look's body when
    // there is one.
    const bool into_work = !message.control && (text == nullptr || room < work_size);
    std::unique_ptr<char[]> work;
    char* buffer = text;
    if (into_work) {
        room = work_size;
        if (first_look) {
            buffer = look.body();
        } else {
            work.reset(new (std::nothrow) char[work_size + 1]);
            if (!work) {
                return fail(error_no_memory);
            }
            work[work_size] = '\0';
            buffer = work.get();
        }
    }

    std::uint16_t count = 0;
    if (buffer != nullptr) {
        const std::int64_t place =
            std::int64_t{stored_header_size} + message.prefix_length + std::int64_t{offset};
        message.position = offset;
        const std::int64_t got =
            first_look ? std::min<std::int64_t>(look.got - stored_header_size, room)
                       : read_bytes(message, buffer, room, static_cast<std::uint64_t>(place));
        if (got < 0) {
            return fail(error_file);
        }
        count = static_cast<std::uint16_t>(got);
        if (!message.control && count > 0 && offset == 0) {
            count = split_prefix(message, buffer, count);
        }
        if (!into_work) {
            message.position += count;
        }
    }

    if (header != nullptr && message.control) {
        kludges_to_addresses(message.control.get(), header->origin, header->destination);
    }
    if (control != nullptr && message.control) {
        const std::size_t size = std::strlen(message.control.get()) + 1;
        std::memcpy(control, message.control.get(), std::min<std::size_t>(size, control_room));
    }
    set_last_error(error_none);
    return into_work ? 0 : count;
}

std::int32_t body_length_of(std::int64_t file_size) {
    if (file_size < std::int64_t{stored_header_size}) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(
        file_size - stored_header_size, std::numeric_limits<std::int32_t>::max()));
}

int set_position(MessageHandle* handle, std::uint32_t position) {
    if (check_message_handle(handle) != 0) {
        return 0;
    }
    message_of(handle).position = position;
    set_last_error(error_none);
    return 0;
}

std::uint32_t get_position(MessageHandle* handle) {
    if (check_message_handle(handle) != 0) {
        return bad_handle_result;
    }
    set_last_error(error_none);
    return message_of(handle).position;
}

namespace {

// Reads are positioned: where this leaves the file position does not matter.
std::int32_t measure_body(int file) {
    return body_length_of(platform().seek_file(file, 0, SeekFrom::end));
}

// Splits the prefix off when that has not been done; false when the read failed.
bool prefix_known(MessageHandle* handle) {
    return message_of(handle).control_size != -1 ||
           read_message(handle, nullptr, 0, 0, nullptr, 0, nullptr) >= 0;
}

}  // namespace

std::uint32_t get_text_length(MessageHandle* handle) {
    MsgMessage& message = message_of(handle);
    if (message.body_length == -1) {
        message.body_length = measure_body(message.file);
    }
    if (!prefix_known(handle)) {
        return 0;
    }
    const auto body = static_cast<std::uint32_t>(message.body_length);
    return body > message.prefix_length ? body - message.prefix_length : 0;
}

std::uint32_t get_control_length(MessageHandle* handle) {
    if (!prefix_known(handle)) {
        return 0;
    }
    return static_cast<std::uint32_t>(message_of(handle).control_size);
}

}  // namespace msgbase::msgfiles
