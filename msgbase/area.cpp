#include "msgbase/area.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace msgbase {

namespace {

// Areas whose close_area failed in an Area destructor, kept open with what they hold.
std::mutex left_open_guard;
std::vector<AreaHandle*> left_open;

void keep_left_open(AreaHandle* area) {
    try {
        const std::lock_guard hold(left_open_guard);
        left_open.push_back(area);
    } catch (const std::bad_alloc&) {
        // Only the end of the process can release it now.
    }
}

// A Result that failed with the reason the library has just set.
Error failure() {
    return Error::last();
}

Result<void> outcome(int result) {
    if (result != 0) {
        return failure();
    }
    return {};
}

}  // namespace

Error Error::last() {
    return Error{last_error(), last_os_error()};
}

const char* Error::text() const {
    return error_text(code);
}

// Area

Area::~Area() {
    if (handle_ != nullptr && handle_->ops->close_area(handle_) != 0) {
        keep_left_open(handle_);
    }
}

Area::Area(Area&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Area& Area::operator=(Area&& other) noexcept {
    if (this != &other) {
        Area closing(std::exchange(handle_, std::exchange(other.handle_, nullptr)));
    }
    return *this;
}

Result<Area> Area::open(const std::string& path, std::uint16_t mode, std::uint16_t type) {
    AreaHandle* handle = open_area(path.c_str(), mode, type);
    if (handle == nullptr) {
        return failure();
    }
    return Area(handle);
}

Result<void> Area::close() {
    if (handle_ == nullptr) {
        return {};
    }
    if (handle_->ops->close_area(handle_) != 0) {
        return failure();
    }
    handle_ = nullptr;
    return {};
}

Result<Message> Area::open_message(std::uint16_t mode, std::uint32_t number) {
    MessageHandle* message = handle_->ops->open_message(handle_, mode, number);
    if (message == nullptr) {
        return failure();
    }
    const bool made = mode == open_create && number == 0;
    return Message(message, made ? 0 : handle_->current_number);
}

Result<std::uint32_t> Area::post(const MessageHeader& header, std::string_view text,
                                 std::string_view control) {
    Result<Message> made = open_message(open_create, 0);
    if (!made) {
        return made.error();
    }
    Message& message = made.value();
    if (Result<void> written = message.write(header, text, control); !written) {
        return written.error();
    }
    if (Result<void> closed = message.close(); !closed) {
        return closed.error();
    }
    // A new message takes the highest number of its area.
    return handle_->highest_number;
}

Result<void> Area::kill(std::uint32_t number) {
    return outcome(handle_->ops->kill_message(handle_, number));
}

Result<AreaLock> Area::lock() {
    // A lock held by another process fails without a reason: none may be left from before.
    set_last_error(error_none);
    if (handle_->ops->lock_area(handle_) != 0) {
        return failure();
    }
    return AreaLock(handle_);
}

std::uint32_t Area::number_to_uid(std::uint32_t number) const {
    return handle_->ops->number_to_uid(handle_, number);
}

std::uint32_t Area::uid_to_number(std::uint32_t uid, std::uint16_t mode) const {
    return handle_->ops->uid_to_number(handle_, uid, mode);
}

std::uint32_t Area::high_water() const {
    return handle_->ops->get_high_water(handle_);
}

Result<void> Area::set_high_water(std::uint32_t uid) {
    return outcome(handle_->ops->set_high_water(handle_, uid));
}

MessageRange Area::messages() {
    return MessageRange(handle_);
}

std::size_t close_left_areas() {
    const std::lock_guard hold(left_open_guard);
    const auto closed = [](AreaHandle* area) { return area->ops->close_area(area) == 0; };
    left_open.erase(std::remove_if(left_open.begin(), left_open.end(), closed), left_open.end());
    return left_open.size();
}

// AreaLock

AreaLock::~AreaLock() {
    static_cast<void>(unlock());
}

AreaLock& AreaLock::operator=(AreaLock&& other) noexcept {
    if (this != &other) {
        static_cast<void>(unlock());
        area_ = std::exchange(other.area_, nullptr);
    }
    return *this;
}

Result<void> AreaLock::unlock() {
    if (area_ == nullptr) {
        return {};
    }
    AreaHandle* area = std::exchange(area_, nullptr);
    return outcome(area->ops->unlock_area(area));
}

// Message

namespace {

// A *.MSG message whose kludges are not split off yet delivers no text into less room.
constexpr std::size_t smallest_read_room = 512;
// The most that one read_message call delivers.
constexpr std::size_t largest_read = 0xFFFF;

}  // namespace

Message::~Message() {
    static_cast<void>(close());
}

Message::Message(Message&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), number_(std::exchange(other.number_, 0)) {}

Message& Message::operator=(Message&& other) noexcept {
    if (this != &other) {
        static_cast<void>(close());
        handle_ = std::exchange(other.handle_, nullptr);
        number_ = std::exchange(other.number_, 0);
    }
    return *this;
}

Result<void> Message::close() {
    if (handle_ == nullptr) {
        return {};
    }
    MessageHandle* message = std::exchange(handle_, nullptr);
    return outcome(message->area->ops->close_message(message));
}

std::uint32_t Message::uid() const {
    if (number_ == 0) {
        return 0;
    }
    return handle_->area->ops->number_to_uid(handle_->area, number_);
}

Result<MessageHeader> Message::header() const {
    MessageHeader header{};
    if (handle_->area->ops->read_message(handle_, &header, 0, 0, nullptr, 0, nullptr) < 0) {
        return failure();
    }
    return header;
}

Result<std::string> Message::text() const try {
    const AreaOps& ops = *handle_->area->ops;
    // The stored length is where to start; the reads go on until one delivers less than
    // its room, so a text longer than it claimed is still read whole.
    std::string text(std::size_t{ops.get_text_length(handle_)} + smallest_read_room, '\0');
    std::size_t got = 0;
    for (;;) {
        if (text.size() - got < smallest_read_room) {
            text.resize(text.size() * 2);
        }
        const std::size_t room = std::min(text.size() - got, largest_read);
        const std::int32_t read =
            ops.read_message(handle_, nullptr, static_cast<std::uint32_t>(got),
                             static_cast<std::uint32_t>(room), text.data() + got, 0, nullptr);
        if (read < 0) {
            return failure();
        }
        got += static_cast<std::size_t>(read);
        if (static_cast<std::size_t>(read) < room) {
            break;
        }
    }
    text.resize(got);
    return text;
} catch (const std::bad_alloc&) {
    return Error{error_no_memory, 0};
}

Result<std::string> Message::control() const try {
    const AreaOps& ops = *handle_->area->ops;
    const std::uint32_t length = ops.get_control_length(handle_);
    // 0xFFFFFFFF: a *.MSG message with no body at all.
    if (length == 0 || length == bad_handle_result) {
        return std::string();
    }
    std::string control(length, '\0');
    if (ops.read_message(handle_, nullptr, 0, 0, nullptr, length, control.data()) < 0) {
        return failure();
    }
    control.resize(std::strlen(control.c_str()));
    return control;
} catch (const std::bad_alloc&) {
    return Error{error_no_memory, 0};
}

Result<void> Message::write(const MessageHeader& header, std::string_view text,
                            std::string_view control) try {
    const std::string control_text(control);  // the drivers read it up to its NUL
    const auto text_length = static_cast<std::uint32_t>(text.size());
    return outcome(handle_->area->ops->write_message(
        handle_, 0, &header, text.data(), text_length, text_length,
        static_cast<std::uint32_t>(control_text.size()), control_text.c_str()));
} catch (const std::bad_alloc&) {
    return Error{error_no_memory, 0};
}

// MessageRange

namespace {

// Places the area before its first message, so that msg_next gives the first. A *.MSG area
// steps from its current_number; a Squish area steps back from message 1 to before it.
void place_before_first(AreaHandle* area) {
    if (area->current_number == 0) {
        return;
    }
    if ((area->type & type_squish) == 0) {
        area->current_number = 0;
        return;
    }
    if (MessageHandle* first = area->ops->open_message(area, open_read, 1)) {
        area->ops->close_message(first);
        MessageHandle* before = area->ops->open_message(area, open_read, msg_previous);
        if (before != nullptr) {
            area->ops->close_message(before);
        }
    }
}

}  // namespace

MessageRange::Iterator MessageRange::begin() {
    failed_ = false;
    error_ = Error{};
    static_cast<void>(current_.close());
    place_before_first(area_);
    step();
    return Iterator(this);
}

void MessageRange::step() {
    static_cast<void>(current_.close());
    for (;;) {
        const std::uint32_t before = area_->current_number;
        MessageHandle* next = area_->ops->open_message(area_, open_read, msg_next);
        if (next != nullptr) {
            current_ = Message(next, area_->current_number);
            return;
        }
        const Error error = Error::last();
        if (error.code == error_no_entry && area_->current_number != before) {
            continue;  // a *.MSG file that went away since the area was opened
        }
        // The end of the area is error_no_entry after its highest number.
        if (error.code != error_no_entry || before < area_->highest_number) {
            failed_ = true;
            error_ = error;
        }
        return;
    }
}

// Header fields

namespace {

template <std::size_t width>
std::string_view field_view(const char (&field)[width]) {
    const char* end = std::find(field, field + width, '\0');
    return std::string_view(field, static_cast<std::size_t>(end - field));
}

template <std::size_t width>
void set_field(char (&field)[width], std::string_view text) {
    text = text.substr(0, text.find('\0'));
    const std::size_t length = std::min(text.size(), width - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, width - length);
}

}  // namespace

std::string_view from_name(const MessageHeader& header) {
    return field_view(header.from_name);
}

std::string_view to_name(const MessageHeader& header) {
    return field_view(header.to_name);
}

std::string_view subject(const MessageHeader& header) {
    return field_view(header.subject);
}

void set_from_name(MessageHeader& header, std::string_view text) {
    set_field(header.from_name, text);
}

void set_to_name(MessageHeader& header, std::string_view text) {
    set_field(header.to_name, text);
}

void set_subject(MessageHeader& header, std::string_view text) {
    set_field(header.subject, text);
}

}  // namespace msgbase
