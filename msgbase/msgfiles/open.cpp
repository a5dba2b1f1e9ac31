// open_message and close_message.
#include <algorithm>
#include <new>
#include <optional>

#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

constexpr unsigned new_file_flags = file_read_write | file_create | file_exclusive;
constexpr unsigned recreate_flags = file_read_write | file_create | file_truncate;

unsigned existing_file_flags(std::uint16_t mode) {
    if (mode == open_read) {
        return file_read;
    }
    return mode == open_write ? file_write : file_read_write;
}

// The number that msg_current, msg_previous and msg_next stand for, or the number given;
// none with error_no_entry when there is no previous or next message.
std::optional<std::uint32_t> choose_number(AreaHandle& area, std::uint32_t number) {
    const std::vector<std::uint16_t>& numbers = state_of(&area).numbers;
    if (number == msg_current) {
        return area.current_number;
    }
    if (number == msg_previous) {
        const auto below = std::find_if(numbers.rbegin(), numbers.rend(),
                                        [&](std::uint16_t n) { return n < area.current_number; });
        if (below == numbers.rend()) {
            set_last_error(error_no_entry);
            return std::nullopt;
        }
        return area.current_number = *below;
    }
    if (number == msg_next) {
        const auto above = std::find_if(numbers.begin(), numbers.end(),
                                        [&](std::uint16_t n) { return n > area.current_number; });
        if (above == numbers.end()) {
            set_last_error(error_no_entry);
            return std::nullopt;
        }
        return area.current_number = *above;
    }
    return number;
}

// Makes the handle of an opened file; with `create` the number is entered in the list.
MessageHandle* make_handle(AreaHandle& area, std::uint16_t number, int file, bool create) {
    MsgAreaState& state = state_of(&area);
    area.current_number = number;
    auto* message = new (std::nothrow) MsgMessage{};
    if (message == nullptr || (create && !reserve_number(state))) {
        delete message;
        platform().close_file(file);
        set_last_error(error_no_memory);
        return nullptr;
    }
    if (create) {
        enter_number(area, number);
    }
    message->area = &area;
    message->id = message_handle_id;
    message->control_size = -1;
    message->body_length = create ? 0 : -1;
    message->file = file;
    message->number = number;
    message->created = create;
    ++state.open_messages;
    set_last_error(error_none);
    return message;
}

// The number after the highest, moved on past 1 in an echo area (message 1 is kept there
// for the high-water mark); 0 above the highest message number.
std::uint32_t next_new_number(AreaHandle& area) {
    std::uint32_t number = area.highest_number + 1;
    if (area.is_echo && number == 1) {
        number = 2;
    }
    if (number > highest_message_number) {
        return 0;
    }
    area.highest_number = number;
    return number;
}

// A new message after the highest. Its file is created only where no file is: when another
// writer made the file first, the directory is listed again and the next number is tried.
// Every turn raises the number, so the loop ends at the highest message number.
MessageHandle* open_new_message(AreaHandle& area) {
    MsgAreaState& state = state_of(&area);
    if (area.highest_number < highest_message_number &&
        file_exists(message_path(state, area.highest_number + 1).c_str()) &&
        scan_numbers(area) != 0) {
        return nullptr;
    }
    for (;;) {
        const std::uint32_t number = next_new_number(area);
        if (number == 0) {
            set_last_error(error_file);
            return nullptr;
        }
        const std::string path = message_path(state, number);
        const int file = platform().open_file(path.c_str(), new_file_flags);
        if (file >= 0) {
            return make_handle(area, static_cast<std::uint16_t>(number), file, true);
        }
        if (!file_exists(path.c_str())) {
            set_last_error(error_file);
            return nullptr;
        }
        if (scan_numbers(area) != 0) {
            return nullptr;
        }
    }
}

}  // namespace

MessageHandle* open_numbered(AreaHandle& area, std::uint16_t number, unsigned flags, bool create) {
    const int file = platform().open_file(message_path(state_of(&area), number).c_str(), flags);
    if (file < 0) {
        set_last_error(create ? error_file : error_no_entry);
        return nullptr;
    }
    return make_handle(area, number, file, create);
}

MessageHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) try {
    if (check_area_handle(area) != 0) {
        return nullptr;
    }
    const std::optional<std::uint32_t> chosen = choose_number(*area, number);
    if (!chosen) {
        return nullptr;
    }
    if (mode == open_create) {
        if (*chosen == 0) {
            return open_new_message(*area);
        }
        // A number beyond 16 bits would name the file of its low half: refused.
        if (*chosen > highest_message_number) {
            set_last_error(error_file);
            return nullptr;
        }
        return open_numbered(*area, static_cast<std::uint16_t>(*chosen), recreate_flags, true);
    }
    if (*chosen == 0 || !is_listed(state_of(area), *chosen)) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    return open_numbered(*area, static_cast<std::uint16_t>(*chosen), existing_file_flags(mode),
                         false);
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return nullptr;
}

namespace {

// A message whose every write failed holds at most a broken head of itself (its file was
// made, or emptied, by open_create): it is removed rather than left as a message, as the
// Squish storage never places such a message. 0, or -1 when the file stays.
int discard_unwritten(MsgMessage& message) try {
    AreaHandle& area = *message.area;
    const std::string path = message_path(state_of(&area), message.number);
    platform().close_file(message.file);
    if (platform().remove_file(path.c_str()) != 0) {
        return -1;
    }
    remove_number(area, message.number);
    return 0;
} catch (const std::bad_alloc&) {
    platform().close_file(message.file);  // without its path the file stays
    return -1;
}

// A message written through its handle is on disk when this gives 0: its data, and for a
// file made by the open also its directory entry.
int commit_and_close(MsgMessage& message) {
    bool durable = true;
    if (message.written) {
        durable = commit_handle(message.file) == 0;
        if (message.created) {
            durable = platform().commit_directory(state_of(message.area).directory.c_str()) == 0 &&
                      durable;
        }
    }
    durable = platform().close_file(message.file) == 0 && durable;
    return durable ? 0 : -1;
}

}  // namespace

int close_message(MessageHandle* handle) {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    MsgMessage& message = message_of(handle);
    --state_of(message.area).open_messages;
    const int result = message.created && message.written && !message.stored
                           ? discard_unwritten(message)
                           : commit_and_close(message);
    message.id = 0;
    delete &message;
    set_last_error(result == 0 ? error_none : error_file);
    return result;
}

}  // namespace msgbase::msgfiles
