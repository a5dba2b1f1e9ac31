/*
 * Sends opening and validating of areas to the *.MSG or the Squish driver, and holds the
 * process-wide settings and each thread's last failure. errno is cleared when open_area starts or
 * a handle check passes, and set_last_error captures it on failure, so the two error values
 * describe one operation. allocate_area sets the id that the handle checks compare, and
 * release_area clears it.
 */
#include <cerrno>
#include <cstring>
#include <new>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// Process-wide: set by the calls that take them, read by every area.
InterfaceSettings settings_copy{};
std::uint32_t lock_wait_milliseconds = 10000;

// Each thread's own reason of its last failure.
thread_local std::uint16_t error_code = error_none;
thread_local int os_error_code = 0;

}  // namespace

int open_interface(const InterfaceSettings& settings) {
    settings_copy = settings;
    // Replaces whatever the caller put in this field, so the copy holds the platform's answer at
    // the time of this call.
    settings_copy.share_loaded_flag = static_cast<std::int16_t>(share_loaded());
    return 0;
}

int close_interface() {
    return 0;
}

const InterfaceSettings& interface_settings() {
    return settings_copy;
}

void set_lock_wait(std::uint32_t milliseconds) {
    lock_wait_milliseconds = milliseconds;
}

std::uint32_t lock_wait() {
    return lock_wait_milliseconds;
}

AreaHandle* open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
    errno = 0;
    // Only this bit chooses the driver: 0x82 (Squish with echo) goes to Squish, 0x80 alone to
    // *.MSG.
    if (type & type_squish) {
        return open_squish_area(path, mode, type);
    }
    return open_msg_area(path, mode, type);
}

int validate_area(std::uint16_t type, const char* path) {
    if (type & type_squish) {
        return validate_squish_area(path);
    }
    return validate_msg_area(path);
}

int share_loaded() {
    return platform().locks_available() ? 1 : 0;
}

int check_area_handle(const AreaHandle* area) {
    if (area != nullptr && area->id == area_handle_id) {
        errno = 0;  // an operation begins: only its own failed system calls count
        return 0;
    }
    set_last_error(error_bad_handle);
    return 1;
}

int check_message_handle(const MessageHandle* message) {
    // The order matters: the area pointer is followed only once the message is non-null and its id
    // matches.
    if (message != nullptr && message->id == message_handle_id &&
        check_area_handle(message->area) == 0) {
        return 0;
    }
    set_last_error(error_bad_handle);
    return 1;
}

char* blank_control_chars(char* text) {
    // Most texts hold no control byte: one look at each byte finds the first below 0x20,
    // and only when that is not the NUL is anything changed.
    char* at = text;
    // Without the cast, a signed char of 0x80 or above would compare as negative and count as a
    // control byte. The NUL is below 0x20 too, so it ends this loop without a test of its own.
    while (static_cast<unsigned char>(*at) >= 0x20) {
        ++at;
    }
    for (; *at != '\0'; ++at) {
        if (static_cast<unsigned char>(*at) < 0x20) {
            *at = ' ';
        }
    }
    return text;
}

std::uint16_t last_error() {
    return error_code;
}

void set_last_error(std::uint16_t error) {
    error_code = error;
    // errno is read here, so call this before any cleanup that could change it.
    os_error_code = error == error_none ? 0 : errno;
}

int last_os_error() {
    return os_error_code;
}

const char* error_text(std::uint16_t error) {
    switch (error) {
        case error_none:
            return "no error";
        case error_bad_handle:
            return "bad handle";
        case error_file:
            return "a file cannot be read or written, or is damaged";
        case error_no_memory:
            return "out of memory";
        case error_disk_full:
            return "the disk is full";
        case error_no_entry:
            return "it does not exist";
        case error_bad_argument:
            return "an argument or a stored link is not valid";
        case error_messages_open:
            return "messages are still open";
        default:
            return "unknown error";
    }
}

AreaHandle* allocate_area(std::uint16_t type, const AreaOps& table) {
    auto* area = new (std::nothrow) AreaHandle{};
    auto* ops = new (std::nothrow) AreaOps{table};
    // Both allocations are tried before the test; delete ignores null, so one branch covers either
    // failing.
    if (area == nullptr || ops == nullptr) {
        delete area;
        delete ops;
        set_last_error(error_no_memory);
        return nullptr;
    }
    area->id = area_handle_id;
    area->is_echo = (type & type_echo) ? 1 : 0;
    area->ops = ops;
    return area;
}

void release_area(AreaHandle* area) {
    area->id = 0;
    // Goes before the handle, which holds the pointer to it.
    delete area->ops;
    delete area;
}

}  // namespace msgbase
