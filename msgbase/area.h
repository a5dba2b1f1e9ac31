// A C++ layer over the table of area operations: areas and messages that close themselves,
// results that carry the reason of a failure, range-for over an area's messages, the header's
// text fields as std::string_view and its date stamps as std::chrono local time.
//
// Nothing here throws: a failure is a Result that holds an Error instead of a value, and an
// allocation that fails is error_no_memory. Every class only calls the entry points of
// msgbase.h and the area's table, so an Area's handle() can be used with both at once.
// Threads: as msgbase.h says; an Area, its Messages and its lock are used by one thread at a
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "msgbase/export.h"
#include "msgbase/msgbase.h"
#include "msgbase/records.h"

namespace msgbase {

// The reason of a failure, taken right after the call that reported it.
struct MSGBASE_API Error {
    std::uint16_t code = error_none;  // a value of last_error()
    int os_error = 0;                 // last_os_error(): the errno behind it, 0 when none

    // last_error() and last_os_error() of the calling thread now.
    static Error last();
    // A few words for `code` ("the disk is full"); "unknown error" for a value not listed in
    // msgbase.h. A static text, never null.
    const char* text() const;
};

// Either a value or the Error of the failure that kept it from being made. value() may be
// called only when ok(); error() of a success is an Error of error_none.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(error) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    Error error() const { return error_; }

  private:
    std::optional<T> value_;
    Error error_{};
};

// Success, or the Error of a failure. A failure may carry error_none: lock_area refused by
// another process's lock sets no reason.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : failed_(true), error_(error) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Error error() const { return error_; }

  private:
    bool failed_ = false;
    Error error_{};
};

class Message;
class MessageRange;
class AreaLock;

// An open area, the only owner of its handle. Move-only; a moved-from or closed Area holds no
// handle. The destructor closes an area still open; when that close_area fails, the handle is
// not released but kept, with its lock and unfinished work, for close_left_areas() or the end
// of the process (a half-written base is then never left unlocked for other writers). Call
// close() to see the failure instead.
class MSGBASE_API Area {
  public:
    Area() = default;
    ~Area();
    Area(Area&& other) noexcept;
    Area& operator=(Area&& other) noexcept;
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;

    // open_area(path, mode, type): mode is area_open_existing, area_create,
    // area_open_or_create or area_read_only; type is 0 (*.MSG directory) or type_squish (a
    // Squish base path without extension), with type_echo added for an echo area. Fails
    // with the open's Error, e.g. error_no_entry for a missing area and area_open_existing.
    static Result<Area> open(const std::string& path, std::uint16_t mode, std::uint16_t type);
    // Takes over a handle that open_area made (null gives an Area that holds none).
    explicit Area(AreaHandle* handle) : handle_(handle) {}

    // close_area. On failure (error_messages_open while a Message is open, a failed write)
    // the Area still holds its open handle and close() may be tried again.
    Result<void> close();

    bool is_open() const { return handle_ != nullptr; }
    // The handle for the table and the entry points; the Area keeps owning it. Null when the
    // Area holds none. The queries below need an open Area.
    AreaHandle* handle() const { return handle_; }
    std::uint32_t message_count() const { return handle_->message_count; }
    std::uint32_t highest_number() const { return handle_->highest_number; }
    std::uint16_t type() const { return handle_->type; }  // 0 or type_squish
    bool is_echo() const { return handle_->is_echo != 0; }
    bool is_locked() const { return handle_->locked != 0; }

    // open_message(mode, number): mode is open_create (number 0 for a new message),
    // open_read, open_write or open_read_write; number is a message number or msg_current,
    // msg_previous, msg_next. The Message must be closed (or destroyed) before the Area is.
    Result<Message> open_message(std::uint16_t mode, std::uint32_t number);

    // Writes one new message whole: open_create, write_message with the header, the text and
    // the control information (kludges, empty for none), close_message. Gives the new
    // message's number. Fails with the Error of the first step that failed; the steps after
    // it are not taken, but the message opened is still closed.
    Result<std::uint32_t> post(const MessageHeader& header, std::string_view text,
                               std::string_view control = {});

    // kill_message(number).
    Result<void> kill(std::uint32_t number);

    // lock_area: a guard that calls unlock_area when it ends. A Squish lock that another
    // process holds fails at once with error_none (writers wait for it on their own; see
    // set_lock_wait). The guard must end before the Area is closed.
    Result<AreaLock> lock();

    // number_to_uid; 0 when there is no such message. uid_to_number with uid_exact,
    // uid_at_or_above or uid_at_or_below; 0 when none.
    std::uint32_t number_to_uid(std::uint32_t number) const;
    std::uint32_t uid_to_number(std::uint32_t uid, std::uint16_t mode = uid_exact) const;
    // get_high_water (a uid) and set_high_water.
    std::uint32_t high_water() const;
    Result<void> set_high_water(std::uint32_t uid);

    // The messages from the first on, in the order of msg_next steps: the walk first places
    // the area before its first message, then steps. Only one walk of an area at a time.
    MessageRange messages();

  private:
    AreaHandle* handle_ = nullptr;
};

// Holds lock_area of an Area until it ends or unlock() is called. Move-only. The destructor
// drops a failed unlock_area; call unlock() to see it (a Squish base writes its held index
// and header there, so a failure there is a failed write).
class MSGBASE_API AreaLock {
  public:
    AreaLock() = default;
    ~AreaLock();
    AreaLock(AreaLock&& other) noexcept : area_(std::exchange(other.area_, nullptr)) {}
    AreaLock& operator=(AreaLock&& other) noexcept;
    AreaLock(const AreaLock&) = delete;
    AreaLock& operator=(const AreaLock&) = delete;

    // unlock_area; the guard holds nothing afterwards, whatever the result.
    Result<void> unlock();
    bool holds() const { return area_ != nullptr; }

  private:
    friend class Area;
    explicit AreaLock(AreaHandle* area) : area_(area) {}

    AreaHandle* area_ = nullptr;
};

// An open message, the only owner of its handle. Move-only; the destructor closes it and
// drops a failed close_message (call close() to see it: for a written message that is a
// failed write). A const Message can be read: reading does not change what it holds.
class MSGBASE_API Message {
  public:
    Message() = default;
    ~Message();
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // close_message; the Message holds no handle afterwards, whatever the result.
    Result<void> close();

    bool is_open() const { return handle_ != nullptr; }
    MessageHandle* handle() const { return handle_; }
    // The number it was opened as (what msg_next and the others stood for); 0 for a message
    // made with open_create (Area::post gives the new number).
    std::uint32_t number() const { return number_; }
    // number_to_uid of its number; 0 when it has none yet.
    std::uint32_t uid() const;

    // The header. A *.MSG header read after control() or text() carries the addresses of
    // the message's address kludges, as read_message gives it.
    Result<MessageHeader> header() const;
    // The whole text after the control information, however long, exactly as stored: read
    // with as many read_message calls as it takes (one delivers at most 65,535 bytes, and the
    // first read of a *.MSG message splits its kludges off only into a buffer of 512 bytes or
    // more, which is taken care of here).
    Result<std::string> text() const;
    // The control information up to its NUL (kludges, each beginning with 0x01); empty when
    // there is none.
    Result<std::string> control() const;

    // write_message, not appending: the header, the whole text and the control information
    // (empty for none). The message needs a mode that writes.
    Result<void> write(const MessageHeader& header, std::string_view text,
                       std::string_view control = {});

  private:
    friend class Area;
    friend class MessageRange;
    Message(MessageHandle* handle, std::uint32_t number) : handle_(handle), number_(number) {}

    MessageHandle* handle_ = nullptr;
    std::uint32_t number_ = 0;
};

// The messages of an area for range-for, each opened for reading in its turn (the one before
// is closed first). A step that fails for another reason than the end of the area
// (error_no_entry after the last message) ends the walk too, and error() tells it: an area
// whose chain is damaged is not silently cut short. One pass; begin() starts the walk.
class MSGBASE_API MessageRange {
  public:
    class Iterator {
      public:
        using value_type = Message;
        using difference_type = std::ptrdiff_t;

        const Message& operator*() const { return range_->current_; }
        const Message* operator->() const { return &range_->current_; }
        Iterator& operator++() {
            range_->step();
            return *this;
        }
        void operator++(int) { range_->step(); }
        // An iterator equals the end once the walk is over.
        friend bool operator==(const Iterator& iterator, std::default_sentinel_t) {
            return iterator.at_end();
        }

      private:
        friend class MessageRange;
        explicit Iterator(MessageRange* range) : range_(range) {}
        bool at_end() const { return !range_->current_.is_open(); }

        MessageRange* range_;
    };

    explicit MessageRange(AreaHandle* area) : area_(area) {}
    MessageRange(MessageRange&&) noexcept = default;
    MessageRange(const MessageRange&) = delete;
    MessageRange& operator=(const MessageRange&) = delete;

    Iterator begin();
    std::default_sentinel_t end() const { return {}; }

    // Whether the walk met a failure other than the end, and its Error (error_none if not).
    bool failed() const { return failed_; }
    Error error() const { return error_; }

  private:
    void step();

    AreaHandle* area_;
    Message current_;
    bool failed_ = false;
    Error error_{};
};

// The text fields of a header as views up to their NUL, never past their widths.
MSGBASE_API std::string_view from_name(const MessageHeader& header);
MSGBASE_API std::string_view to_name(const MessageHeader& header);
MSGBASE_API std::string_view subject(const MessageHeader& header);

// Set a text field: at most its width less one bytes of `text` (from_name and to_name 35,
// subject 71; longer text is cut, a NUL in it ends it), the rest of the field NUL.
MSGBASE_API void set_from_name(MessageHeader& header, std::string_view text);
MSGBASE_API void set_to_name(MessageHeader& header, std::string_view text);
MSGBASE_API void set_subject(MessageHeader& header, std::string_view text);

// Stamps and std::chrono: a DosStamp is a local date and time with no zone, so it converts to
// and from local_seconds. A stamp holds years 1980 to 2107 and even seconds.
// The time of the stamp; error_bad_argument when its fields name no real date and time
// (a month or day of 0, a 31 April, an hour of 24 or more, 60 minutes or seconds or more).
MSGBASE_API Result<std::chrono::local_seconds> stamp_to_local(DosStamp stamp);
// The stamp of a time, odd seconds rounded down; error_bad_argument for a time before
// 1980-01-01 00:00:00 or after 2107-12-31 23:59:59. current_stamp() (dates.h) gives now.
MSGBASE_API Result<DosStamp> local_to_stamp(std::chrono::local_seconds time);

// Tries close_area again on the areas whose Area destructor could not close them; gives the
// number still open.
MSGBASE_API std::size_t close_left_areas();

}  // namespace msgbase
