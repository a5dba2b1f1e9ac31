// The C interface: functions without a namespace that convert their arguments and forward to
// the library's own calls, whose results and last_error they pass on unchanged.
//
// Handles: a msgbase_area* is the library's AreaHandle* and a msgbase_message* its
// MessageHandle*, cast, never a wrapper. Each handle already carries an id that every call
// checks, and that check is all a wrapper could do as well; a wrapper would only add a second
// record whose lifetime must follow the first and an allocation that can fail. The C types
// are never defined, so a C caller cannot reach inside.
//
// Exceptions: the calls forwarded to throw nothing; the area file lookup, which builds
// strings here, turns std::bad_alloc into error_no_memory.
#include "msgbase/msgbase_c.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "msgbase/area_file.h"
#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "support/platform.h"
#include "version.h"

namespace msgbase {
namespace {

// The C constants are the library's own.
static_assert(MSGBASE_TYPE_MSG == 0 && MSGBASE_TYPE_SQUISH == type_squish &&
              MSGBASE_TYPE_ECHO == type_echo);
// Modes go to the library as plain numbers without a translation table, so a value that differed
// would silently select another mode.
static_assert(MSGBASE_AREA_OPEN_EXISTING == area_open_existing &&
              MSGBASE_AREA_CREATE == area_create &&
              MSGBASE_AREA_OPEN_OR_CREATE == area_open_or_create &&
              MSGBASE_AREA_READ_ONLY == area_read_only);
static_assert(MSGBASE_OPEN_CREATE == open_create && MSGBASE_OPEN_READ == open_read &&
              MSGBASE_OPEN_WRITE == open_write && MSGBASE_OPEN_READ_WRITE == open_read_write);
static_assert(MSGBASE_MSG_CURRENT == msg_current && MSGBASE_MSG_PREVIOUS == msg_previous &&
              MSGBASE_MSG_NEXT == msg_next);
static_assert(MSGBASE_UID_EXACT == uid_exact && MSGBASE_UID_AT_OR_ABOVE == uid_at_or_above &&
              MSGBASE_UID_AT_OR_BELOW == uid_at_or_below);
// last_error values reach the C caller unchanged, so each code must have the same number on both
// sides.
static_assert(MSGBASE_ERROR_NONE == error_none && MSGBASE_ERROR_BAD_HANDLE == error_bad_handle &&
              MSGBASE_ERROR_FILE == error_file && MSGBASE_ERROR_NO_MEMORY == error_no_memory &&
              MSGBASE_ERROR_DISK_FULL == error_disk_full &&
              MSGBASE_ERROR_NO_ENTRY == error_no_entry &&
              MSGBASE_ERROR_BAD_ARGUMENT == error_bad_argument &&
              MSGBASE_ERROR_MESSAGES_OPEN == error_messages_open);
// Functions that return an unsigned value report a bad handle with this number, where those
// returning int use -1.
static_assert(MSGBASE_BAD_HANDLE_RESULT == bad_handle_result);
static_assert(MSGBASE_ATTR_PRIVATE == attr_private && MSGBASE_ATTR_RECEIVED == attr_received &&
              MSGBASE_ATTR_SENT == attr_sent && MSGBASE_ATTR_LOCAL == attr_local);
static_assert(MSGBASE_REPLY_SLOTS == reply_slots);
// A caller's buffer of this size holds any path msgbase_find_area can give: a decoded path has at
// most area_path_width - 1 bytes, plus its NUL.
static_assert(MSGBASE_AREA_PATH_SIZE == area_path_width);

// The header's layout is what other languages mirror, so it may not move.
static_assert(offsetof(msgbase_message_header, from_name) == 4);
// Each offset also fixes the room of the field before it: from_name has 40 - 4 = 36 bytes, to_name
// 76 - 40 = 36 and subject 148 - 76 = 72.
static_assert(offsetof(msgbase_message_header, to_name) == 40);
static_assert(offsetof(msgbase_message_header, subject) == 76);
static_assert(offsetof(msgbase_message_header, origin) == 148);
static_assert(offsetof(msgbase_message_header, destination) == 156);
static_assert(offsetof(msgbase_message_header, written) == 164);
static_assert(offsetof(msgbase_message_header, arrived) == 168);
static_assert(offsetof(msgbase_message_header, utc_offset) == 172);
static_assert(offsetof(msgbase_message_header, reply_to) == 176);
static_assert(offsetof(msgbase_message_header, replies) == 180);
static_assert(offsetof(msgbase_message_header, fts_date) == 220);
// With fts_date at 220, the total leaves 20 bytes from its start to the end of the struct. A field
// added at the end would change the size and stop the build here.
static_assert(sizeof(msgbase_message_header) == 240);
// These sizes agree with the offsets above: the addresses lie 8 bytes apart at 148 and 156, the
// stamps 4 bytes apart at 164 and 168.
static_assert(sizeof(msgbase_dos_stamp) == 4 && sizeof(msgbase_net_address) == 8);

// Only the pointer's type changes and nothing is read through it, so a null or stale handle can
// pass here. Callers must run check_area_handle on the result before they use a member.
AreaHandle* area_of(msgbase_area* area) {
    return reinterpret_cast<AreaHandle*>(area);
}
const AreaHandle* area_of(const msgbase_area* area) {
    return reinterpret_cast<const AreaHandle*>(area);
}
MessageHandle* message_of(msgbase_message* message) {
    return reinterpret_cast<MessageHandle*>(message);
}

// Copies an array field whole; both sides must have the same width.
template <typename To, typename From, std::size_t width>
void copy_array(To (&to)[width], const From (&from)[width]) {
    // The shared width parameter already demands equal element counts; comparing the sizes also
    // rejects elements of different size, which memcpy would otherwise misplace. Bytes after a
    // text's NUL are copied too.
    static_assert(sizeof(To) == sizeof(From));
    std::memcpy(to, from, sizeof to);
}

// The two halves are copied bit for bit without checking that they name a real date. They are
// matched by position, so date must stay before time.
DosStamp from_c(msgbase_dos_stamp stamp) {
    return {stamp.date, stamp.time};
}
msgbase_dos_stamp to_c(DosStamp stamp) {
    return {stamp.date, stamp.time};
}
NetAddress from_c(const msgbase_net_address& address) {
    return {address.zone, address.net, address.node, address.point};
}
msgbase_net_address to_c(const NetAddress& address) {
    return {address.zone, address.net, address.node, address.point};
}

// The header is converted field by field because only the C struct's layout is pinned above, not
// that of MessageHeader. A field added to both structs must be added here and in the opposite
// conversion, or it arrives as its initial value.
MessageHeader from_c(const msgbase_message_header& in) {
    MessageHeader out{};
    out.attributes = in.attributes;
    copy_array(out.from_name, in.from_name);
    copy_array(out.to_name, in.to_name);
    copy_array(out.subject, in.subject);
    out.origin = from_c(in.origin);
    out.destination = from_c(in.destination);
    out.written = from_c(in.written);
    out.arrived = from_c(in.arrived);
    out.utc_offset = in.utc_offset;
    out.reply_to = in.reply_to;
    copy_array(out.replies, in.replies);
    copy_array(out.fts_date, in.fts_date);
    return out;
}

// The counterpart of from_c for headers; the value-initialised result keeps a field that is not
// assigned from carrying stray stack bytes.
msgbase_message_header to_c(const MessageHeader& in) {
    msgbase_message_header out{};
    out.attributes = in.attributes;
    copy_array(out.from_name, in.from_name);
    copy_array(out.to_name, in.to_name);
    copy_array(out.subject, in.subject);
    out.origin = to_c(in.origin);
    out.destination = to_c(in.destination);
    out.written = to_c(in.written);
    out.arrived = to_c(in.arrived);
    out.utc_offset = in.utc_offset;
    out.reply_to = in.reply_to;
    copy_array(out.replies, in.replies);
    copy_array(out.fts_date, in.fts_date);
    return out;
}

// A fact of an open area, or bad_handle_result for a bad handle.
template <typename Field>
std::uint32_t area_fact(const msgbase_area* area, Field field) {
    // field is a pointer to a member, so one template serves members of different integer types,
    // each converted to 32 bits on return. The value is read straight from the handle, without a
    // call through the area's table.
    const AreaHandle* handle = area_of(area);
    if (check_area_handle(handle) != 0) {
        return bad_handle_result;
    }
    return handle->*field;
}

// Lets a function set the reason and return its failure value in one statement.
int fail(std::uint16_t error) {
    set_last_error(error);
    return -1;
}

}  // namespace
}  // namespace msgbase

using namespace msgbase;

extern "C" {

int msgbase_open_interface(std::uint16_t default_zone) {
    // Only the zone can be chosen from C; the other settings keep the values that this
    // initialisation gives them.
    InterfaceSettings settings{};
    settings.default_zone = default_zone;
    return open_interface(settings);
}

int msgbase_close_interface() {
    return close_interface();
}

void msgbase_set_lock_wait(std::uint32_t milliseconds) {
    set_lock_wait(milliseconds);
}

std::uint32_t msgbase_lock_wait() {
    return lock_wait();
}

msgbase_area* msgbase_open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
    // A null from open_area stays null through the cast, so the C caller can test the result
    // directly.
    return reinterpret_cast<msgbase_area*>(open_area(path, mode, type));
}

int msgbase_validate_area(std::uint16_t type, const char* path) {
    return validate_area(type, path);
}

int msgbase_close_area(msgbase_area* area) {
    AreaHandle* handle = area_of(area);
    // The check must come before ops is read, because the table is reached through the handle
    // itself. The functions below that take an area follow the same pattern, and the table decides
    // which storage format's code runs.
    return check_area_handle(handle) != 0 ? -1 : handle->ops->close_area(handle);
}

std::uint32_t msgbase_area_message_count(const msgbase_area* area) {
    return area_fact(area, &AreaHandle::message_count);
}

std::uint32_t msgbase_area_highest_number(const msgbase_area* area) {
    return area_fact(area, &AreaHandle::highest_number);
}

std::uint32_t msgbase_area_current_number(const msgbase_area* area) {
    return area_fact(area, &AreaHandle::current_number);
}

std::uint32_t msgbase_area_type(const msgbase_area* area) {
    return area_fact(area, &AreaHandle::type);
}

std::uint32_t msgbase_area_is_echo(const msgbase_area* area) {
    return area_fact(area, &AreaHandle::is_echo);
}

std::uint32_t msgbase_area_high_water(const msgbase_area* area) {
    // Gives the value held in the handle as it stands, while msgbase_get_high_water calls the
    // area's table for it.
    return area_fact(area, &AreaHandle::high_water);
}

msgbase_message* msgbase_open_message(msgbase_area* area, std::uint16_t mode,
                                      std::uint32_t number) {
    AreaHandle* handle = area_of(area);
    if (check_area_handle(handle) != 0) {
        return nullptr;
    }
    return reinterpret_cast<msgbase_message*>(handle->ops->open_message(handle, mode, number));
}

int msgbase_close_message(msgbase_message* message) {
    MessageHandle* handle = message_of(message);
    // A message has no table of its own: the call goes through its area's, so the message is
    // checked before either pointer is followed.
    return check_message_handle(handle) != 0 ? -1 : handle->area->ops->close_message(handle);
}

std::int32_t msgbase_read_message(msgbase_message* message, msgbase_message_header* header,
                                  std::uint32_t offset, std::uint32_t text_length, char* text,
                                  std::uint32_t control_length, char* control) {
    MessageHandle* handle = message_of(message);
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    // The library fills its own header type here, and the result is converted afterwards. A null
    // header is passed on as null, so the library is not asked for one.
    MessageHeader read{};
    const std::int32_t got =
        handle->area->ops->read_message(handle, header != nullptr ? &read : nullptr, offset,
                                        text_length, text, control_length, control);
    // A result of 0 is still a success and delivers the header. After a failure the caller's
    // struct keeps its old contents; the text and control buffers have no such protection, since
    // the library gets them directly.
    if (header != nullptr && got >= 0) {
        *header = to_c(read);
    }
    return got;
}

int msgbase_write_message(msgbase_message* message, std::uint16_t append,
                          const msgbase_message_header* header, const char* text,
                          std::uint32_t text_length, std::uint32_t total_length,
                          std::uint32_t control_length, const char* control) {
    MessageHandle* handle = message_of(message);
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    // The converted copy lives until the call returns. A null header must reach write_message as
    // null and not as this zeroed copy, which would be a header with empty fields.
    MessageHeader written{};
    if (header != nullptr) {
        written = from_c(*header);
    }
    return handle->area->ops->write_message(handle, append, header != nullptr ? &written : nullptr,
                                            text, text_length, total_length, control_length,
                                            control);
}

int msgbase_kill_message(msgbase_area* area, std::uint32_t number) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? -1 : handle->ops->kill_message(handle, number);
}

int msgbase_lock_area(msgbase_area* area) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? -1 : handle->ops->lock_area(handle);
}

int msgbase_unlock_area(msgbase_area* area) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? -1 : handle->ops->unlock_area(handle);
}

int msgbase_set_position(msgbase_message* message, std::uint32_t position) {
    MessageHandle* handle = message_of(message);
    // A bad handle gives -1 here but bad_handle_result from msgbase_get_position, whose unsigned
    // result is a position.
    return check_message_handle(handle) != 0 ? -1
                                             : handle->area->ops->set_position(handle, position);
}

std::uint32_t msgbase_get_position(msgbase_message* message) {
    MessageHandle* handle = message_of(message);
    return check_message_handle(handle) != 0 ? bad_handle_result
                                             : handle->area->ops->get_position(handle);
}

std::uint32_t msgbase_number_to_uid(msgbase_area* area, std::uint32_t number) {
    AreaHandle* handle = area_of(area);
    // bad_handle_result keeps a bad handle apart from 0, the answer for a number that has no
    // message.
    return check_area_handle(handle) != 0 ? bad_handle_result
                                          : handle->ops->number_to_uid(handle, number);
}

std::uint32_t msgbase_uid_to_number(msgbase_area* area, std::uint32_t uid, std::uint16_t mode) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? bad_handle_result
                                          : handle->ops->uid_to_number(handle, uid, mode);
}

std::uint32_t msgbase_get_high_water(msgbase_area* area) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? bad_handle_result : handle->ops->get_high_water(handle);
}

int msgbase_set_high_water(msgbase_area* area, std::uint32_t number) {
    AreaHandle* handle = area_of(area);
    return check_area_handle(handle) != 0 ? -1 : handle->ops->set_high_water(handle, number);
}

std::uint32_t msgbase_get_text_length(msgbase_message* message) {
    MessageHandle* handle = message_of(message);
    return check_message_handle(handle) != 0 ? bad_handle_result
                                             : handle->area->ops->get_text_length(handle);
}

std::uint32_t msgbase_get_control_length(msgbase_message* message) {
    MessageHandle* handle = message_of(message);
    return check_message_handle(handle) != 0 ? bad_handle_result
                                             : handle->area->ops->get_control_length(handle);
}

std::uint16_t msgbase_last_error() {
    return last_error();
}

int msgbase_last_os_error() {
    return last_os_error();
}

const char* msgbase_error_text(std::uint16_t error) {
    return error_text(error);
}

std::tm* msgbase_stamp_to_tm(msgbase_dos_stamp stamp, std::tm* time) {
    // time must point to a std::tm, as it is dereferenced at once.
    return &stamp_to_tm(from_c(stamp), *time);
}

msgbase_dos_stamp msgbase_tm_to_stamp(const std::tm* time) {
    return to_c(tm_to_stamp(*time));
}

std::time_t msgbase_stamp_to_time(msgbase_dos_stamp stamp) {
    std::tm local{};
    stamp_to_tm(from_c(stamp), local);
    local.tm_isdst = -1;  // whatever held on that day, not today
    // mktime takes the fields as local time and gives -1 when the time cannot be represented.
    return std::mktime(&local);
}

msgbase_dos_stamp msgbase_time_to_stamp(std::time_t seconds) {
    std::tm local{};
    // A stamp has no value reserved for failure, so a time that cannot be converted gives
    // fallback_stamp and the reason is left in last_error.
    if (!platform().local_time(seconds, &local)) {
        set_last_error(error_bad_argument);
        return to_c(fallback_stamp);
    }
    return to_c(tm_to_stamp(local));
}

msgbase_dos_stamp msgbase_current_stamp() {
    return to_c(current_stamp());
}

// The try covers the whole body, including the std::string arguments built from the C strings for
// find_area, so a failed allocation there becomes a return value and does not cross into C code.
int msgbase_find_area(const char* area_file, const char* tag, char* path, std::uint32_t path_size,
                      std::uint16_t* storage_type) try {
    // Null is refused before the lookup because a std::string must not be built from a null
    // pointer.
    if (area_file == nullptr || tag == nullptr || path == nullptr || storage_type == nullptr) {
        return fail(error_bad_argument);
    }
    errno = 0;  // only the lookup's own failed open counts
    AreaLookup found;
    if (find_area(area_file, tag, found) == LookupResult::cannot_open) {
        return fail(error_file);
    }
    // found starts empty and is filled only by a match, so this covers both no matching record and
    // a matching record without a path.
    if (found.area_path.empty()) {
        return fail(error_no_entry);
    }
    // Equality is refused as well, since the NUL needs a byte: a path of 20 bytes needs a
    // path_size of at least 21. A path_size of 0 always ends here.
    if (found.area_path.size() >= path_size) {
        return fail(error_bad_argument);
    }
    // The outputs are written only after every check has passed, so a failed call leaves both as
    // they were. The extra byte copied is the NUL.
    std::memcpy(path, found.area_path.c_str(), found.area_path.size() + 1);
    *storage_type = found.storage_type;
    // Clears a reason left by an earlier call, so that last_error agrees with the 0 returned.
    set_last_error(error_none);
    return 0;
} catch (const std::bad_alloc&) {
    return fail(error_no_memory);
}

const char* msgbase_version() {
    return project_version;
}

}  // extern "C"
