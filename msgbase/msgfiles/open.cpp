// open_message and close_message.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <optional>

#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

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
    // The list is ascending: the neighbours of the current number are found by halving, so
    // that a whole walk costs n log n, not n squared.
    const std::uint32_t current = area.current_number;
    const auto compare = [](std::uint32_t a, std::uint32_t b) { return a < b; };
    if (number == msg_previous) {
        const auto below = std::lower_bound(numbers.begin(), numbers.end(), current, compare);
        if (below == numbers.begin()) {
            set_last_error(error_no_entry);
            return std::nullopt;
        }
        return area.current_number = *std::prev(below);
    }
    if (number == msg_next) {
        const auto above = std::upper_bound(numbers.begin(), numbers.end(), current, compare);
        if (above == numbers.end()) {
            set_last_error(error_no_entry);
            return std::nullopt;
        }
        return area.current_number = *above;
    }
    return number;
}

// Makes the handle of an opened file: the message's own, or the draft at `draft` that takes
// the number at close; a draft's number is entered in the list.
MessageHandle* make_handle(AreaHandle& area, std::uint16_t number, int file, Naming naming,
                           std::string draft = {}) {
    MsgAreaState& state = state_of(&area);
    const bool create = naming != Naming::in_place;
    area.current_number = number;
    MsgMessage* message = new_message_handle(state);
    if (message == nullptr || (create && !reserve_number(state))) {
        delete message;
        platform().close_file(file);
        if (create) {
            platform().remove_file(draft.c_str());
        }
        set_last_error(error_no_memory);
        return nullptr;
    }
    message->area = &area;
    message->id = message_handle_id;
    message->control_size = -1;
    message->body_length = create ? 0 : -1;
    message->file = file;
    message->number = number;
    message->naming = naming;
    message->draft = std::move(draft);
    message->list_is_current = !create || is_listed(state, number);
    if (create) {
        enter_number(area, number);
    }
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

// A new message after the highest that no file has now; when another writer's file has it,
// the directory is listed again and the next number is tried. Every turn raises the number,
// so the loop ends at the highest message number. The draft may still move on at close.
MessageHandle* open_new_message(AreaHandle& area) {
    MsgAreaState& state = state_of(&area);
    for (;;) {
        const std::uint32_t number = next_new_number(area);
        if (number == 0) {
            set_last_error(error_file);
            return nullptr;
        }
        if (!file_exists(message_path(state, number).c_str())) {
            return open_draft(area, static_cast<std::uint16_t>(number), Naming::new_number);
        }
        if (scan_numbers(area) != 0) {
            return nullptr;
        }
    }
}

// Reads the first bytes of a message opened by its listed name into the area's kept ones.
// False when the entry is no regular file: a directory or FIFO, whose reads fail so (errno
// EISDIR, or EINVAL as open_file gives it). A read that fails otherwise keeps nothing, and
// the message's own reads tell.
bool read_first_bytes(FirstBytes& kept, int file) {
    kept.owner = nullptr;
    kept.got = -1;
    if (kept.bytes == nullptr) {
        kept.bytes = make_transfer_buffer(first_bytes_size);
        if (kept.bytes == nullptr) {
            return true;
        }
    }
    // One request: a shorter answer is the end of the file, and so its size.
    kept.got = platform().read_at_once(file, kept.bytes.get(), first_bytes_size, 0);
    if (kept.got >= 0 || (errno != EISDIR && errno != ESPIPE)) {
        return true;
    }
    errno = errno == EISDIR ? EISDIR : EINVAL;
    return false;
}

}  // namespace

MessageHandle* open_numbered(AreaHandle& area, std::uint16_t number, unsigned flags) {
    MsgAreaState& state = state_of(&area);
    // A reader opens the file by its name in the listed directory and reads its first bytes
    // at once: no look at its kind first (those reads refuse a directory or FIFO), and a
    // file shorter than them gives its size. A name in another case, and every writer, go
    // by the whole path.
    int file = -1;
    const bool by_name = flags == file_read && state.listing != nullptr;
    if (by_name) {
        file = platform().open_entry(state.listing, message_name(number).text,
                                     file_read | file_unlooked, nullptr);
        if (file >= 0 && !read_first_bytes(state.first_bytes, file)) {
            const int reason = errno;
            platform().close_file(file);
            errno = reason;
            file = -1;
        }
        if (file < 0 && errno != ENOENT) {
            set_last_error(error_no_entry);
            return nullptr;
        }
    }
    const bool looked = file >= 0 && state.first_bytes.got >= 0;
    if (file < 0) {
        file = platform().open_file(message_path(state, number).c_str(), flags);
    }
    if (file < 0) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    MessageHandle* message = make_handle(area, number, file, Naming::in_place);
    if (message != nullptr && looked) {
        state.first_bytes.owner = &message_of(message);
        if (state.first_bytes.got < std::int64_t{first_bytes_size}) {
            message_of(message).body_length = body_length_of(state.first_bytes.got);
        }
    }
    return message;
}

MessageHandle* open_draft(AreaHandle& area, std::uint16_t number, Naming naming) {
    std::string draft;
    const int file = create_draft(state_of(&area), draft);
    if (file < 0) {
        set_last_error(error_file);
        return nullptr;
    }
    return make_handle(area, number, file, naming, std::move(draft));
}

MessageHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) try {
    if (check_area_handle(area) != 0 || (mode != open_read && refused_read_only(*area))) {
        return nullptr;
    }
    if (mode != open_read) {
        // What this handle writes from now on, a message it has open reads from the file.
        state_of(area).first_bytes.owner = nullptr;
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
        return open_draft(*area, static_cast<std::uint16_t>(*chosen), Naming::replace);
    }
    // A step to the next or previous message lands on a listed number.
    const bool stepped = number == msg_next || number == msg_previous;
    if (*chosen == 0 || (!stepped && !is_listed(state_of(area), *chosen))) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    return open_numbered(*area, static_cast<std::uint16_t>(*chosen), existing_file_flags(mode));
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return nullptr;
}

namespace {

// Drops a draft that takes no number: a message never written, or whose every write failed,
// is no message. What its number named before stays as it was, and so does its listing.
void discard_draft(MsgMessage& message) {
    platform().close_file(message.file);
    platform().remove_file(message.draft.c_str());  // a leftover draft is no message
    if (!message.list_is_current) {
        remove_number(*message.area, message.number);
    }
}

// The number after the one the draft could not take, with the list read again; 0 when there
// is none or the listing failed (last_error set).
std::uint32_t number_after_taken(AreaHandle& area) {
    if (scan_numbers(area) != 0) {
        return 0;
    }
    const std::uint32_t number = next_new_number(area);
    if (number == 0) {
        set_last_error(error_file);
    }
    return number;
}

// Gives the committed draft its message name; a new message moves on past numbers that
// other writers took since it was opened, bounded by the highest message number. False with
// last_error set when the draft takes no name.
bool take_number(MsgMessage& message) {
    AreaHandle& area = *message.area;
    const MsgAreaState& state = state_of(&area);
    const std::uint16_t first = message.number;
    if (message.naming == Naming::replace) {
        // Only a message file is replaced: a FIFO, device or directory there stays. The new
        // copy takes the old one's name in one step, so the number always holds one whole.
        const std::string path = message_path(state, first);
        FileInfo info{};
        const bool exact = platform().stat_path(path.c_str(), &info) == 0;
        if (exact && info.kind != FileKind::regular) {
            set_last_error(error_file);
            return false;
        }
        message.list_is_current = false;
        if (exact) {
            if (platform().rename_file(message.draft.c_str(), path.c_str()) != 0) {
                set_last_error(error_file);
                return false;
            }
            message.draft.clear();  // the draft's name is the message's now
            return true;
        }
        platform().remove_file(path.c_str());  // a name in the other case, or none
    }
    std::uint32_t number = first;
    while (platform().link_file(message.draft.c_str(), message_path(state, number).c_str()) != 0) {
        if (message.naming != Naming::new_number || errno != EEXIST) {
            set_last_error(error_file);
            return false;
        }
        number = number_after_taken(area);
        message.list_is_current = true;
        if (number == 0) {
            return false;
        }
    }
    // Moved on, the list was read again: it shows the first number as the directory does.
    if (number != first) {
        message.number = static_cast<std::uint16_t>(number);
        if (reserve_number(state_of(&area))) {
            enter_number(area, message.number);  // else the next scan lists it
        }
        if (area.current_number == first) {
            area.current_number = number;
        }
    }
    return true;
}

// The draft becomes the message: its data is committed before its number names it, and the
// directory entry of the number before the draft name goes, so that a cut at any moment
// leaves the message whole under its number or not there at all. error_none once it is on
// disk.
std::uint16_t publish_draft(MsgMessage& message) {
    if (commit_handle(message.file) != 0) {
        discard_draft(message);
        return error_file;
    }
    if (!take_number(message)) {
        const std::uint16_t error = last_error();
        discard_draft(message);
        return error;
    }
    const bool durable = platform().commit_directory(state_of(message.area).directory.c_str()) == 0;
    const bool closed = platform().close_file(message.file) == 0;
    if (!message.draft.empty()) {
        platform().remove_file(message.draft.c_str());  // left, it is a second name of the message
    }
    return durable && closed ? error_none : error_file;
}

// A message written in its own file is on disk when this gives 0.
int commit_and_close(MsgMessage& message) {
    bool durable = !message.written || commit_handle(message.file) == 0;
    durable = platform().close_file(message.file) == 0 && durable;
    return durable ? 0 : -1;
}

// Closes the message's file, committing what was written; the error it ends with.
std::uint16_t finish(MsgMessage& message) try {
    if (message.naming == Naming::in_place) {
        return commit_and_close(message) == 0 ? error_none : error_file;
    }
    if (message.stored) {
        return publish_draft(message);
    }
    discard_draft(message);
    return error_none;
} catch (const std::bad_alloc&) {
    discard_draft(message);  // memory ran out before the draft took its number
    return error_no_memory;
}

}  // namespace

int close_message(MessageHandle* handle) {
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    MsgMessage& message = message_of(handle);
    MsgAreaState& state = state_of(message.area);
    --state.open_messages;
    if (state.first_bytes.owner == &message) {
        state.first_bytes.owner = nullptr;
    }
    const std::uint16_t error = finish(message);
    message.id = 0;
    state_of(message.area).spare_message.reset(&message);  // a spare kept before is freed
    set_last_error(error);
    return error == error_none ? 0 : -1;
}

}  // namespace msgbase::msgfiles
