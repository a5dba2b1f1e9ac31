// A Squish area as a whole: its states, opening it (creating the base where asked), closing
// it, and the operation table with the one wrapper every entry goes through.
#include <cstring>
#include <memory>
#include <new>

#include "msgbase/driver.h"
#include "msgbase/squish/area.h"
#include "msgbase/squish/pack.h"
#include "msgbase/squish/squish.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace squish {

namespace {

constexpr unsigned open_existing_flags = file_read_write;
constexpr unsigned create_flags = file_read_write | file_create | file_truncate;

// The data file holds fewer bytes than a base header: its creator is still at work, or was
// cut short.
bool header_incomplete(const File& data) {
    const std::int64_t length = data.length();
    return length >= 0 && length < static_cast<std::int64_t>(squish_base_header_size);
}

// The directory that holds a file, for committing its entries.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A data file this open made itself (create-exclusive), removed again unless the new base
// is made whole: a creation that fails part-way, for lack of memory too, leaves no half-made
// base behind to block the area.
class MadeDataFile {
  public:
    explicit MadeDataFile(const std::string& path) : path_(path) {}
    ~MadeDataFile() {
        if (made_ && !kept_) {
            platform().remove_file(path_.c_str());
        }
    }
    MadeDataFile(const MadeDataFile&) = delete;
    MadeDataFile& operator=(const MadeDataFile&) = delete;

    void made() { made_ = true; }
    bool is_made() const { return made_; }
    void keep() { kept_ = true; }

  private:
    const std::string& path_;
    bool made_ = false;
    bool kept_ = false;
};

// The data file. An existing one (in either case) is opened, emptied with area_create; a
// missing one is made create-exclusive (area_open_or_create, area_create), so that this open
// knows the file is its own, and the mode becomes area_create.
Status open_data_file(const std::string& path, std::uint16_t& mode, File& data,
                      MadeDataFile& made_data) {
    data =
        File(path, mode == area_create ? open_existing_flags | file_truncate : open_existing_flags);
    if (!data.open() && mode != area_open_existing) {
        data = File(path, create_flags | file_exclusive);
        if (data.open()) {
            made_data.made();
            mode = area_create;
        } else {
            // Another process created it since the first try: open it as it stands, or empty
            // it with area_create.
            data = File(path, mode == area_create ? create_flags : open_existing_flags);
        }
    }
    return data.open() ? success : Status::failure(error_no_entry);
}

// A new, empty base in the open files, the caller holding the byte lock: the index emptied,
// the header stored and every file and the directory entries committed before the base is
// used (decision 17).
Status make_new_base(SquishArea& area, const SquishBaseHeader& header) {
    area.index_file = File(area.index_path, create_flags);
    if (!area.index_file.open()) {
        return Status::failure(error_no_entry);
    }
    area.header = taken_in(header);
    rewind_cursor(area);
    // Both names are on disk before the header: until the header is, a cut leaves a data file
    // shorter than a header, which the next opener makes anew; never a whole header without
    // its index.
    if (!area.index_file.commit() ||
        platform().commit_directory(directory_of(area.data_path).c_str()) != 0) {
        return Status::failure(error_file);
    }
    Journal journal(area, Journal::Undo::none);
    return store_base_header(area, journal);
}

// The index of an existing data file. A data file shorter than a base header is being made by
// another process, which is waited for, briefly; one whose creator was cut short (its index
// missing or empty, the byte lock free) is made anew by an open that may create
// (area_open_or_create): it cannot hold a message. A data file with a whole header and no
// index is left alone (error_no_entry). made_anew: the base was made anew.
Status open_existing_index(SquishArea& area, std::uint16_t asked, const char* base_name,
                           bool& made_anew) {
    Backoff backoff;
    for (;;) {
        // The header is looked at before the index: a creator makes the index before it
        // writes the header, so an index missing after the header was seen whole is missing
        // for good.
        const bool incomplete = header_incomplete(area.data);
        area.index_file = File(area.index_path, open_existing_flags);
        if (!incomplete) {
            return area.index_file.open() ? success : Status::failure(error_no_entry);
        }
        if (asked != area_open_or_create) {
            return Status::failure(area.index_file.open() ? error_file : error_no_entry);
        }
        const bool index_empty = !area.index_file.open() || area.index_file.length() == 0;
        if (index_empty && area.lock.take()) {
            LockHold hold(area.lock);
            // Without locks between processes a creator at work cannot be told from a dead one.
            if (area.lock.taken() && header_incomplete(area.data)) {
                made_anew = true;
                return make_new_base(area, new_base_header(base_name));
            }
            continue;  // the creator finished meanwhile
        }
        if (!backoff.pause()) {
            return Status::failure(area.index_file.open() ? error_file : error_no_entry);
        }
    }
}

// Whether a base header read from a file can be right: its record lengths are the format's.
// Anything else is not a base, and is never written.
bool plausible(const SquishBaseHeader& header) {
    return header.header_length == squish_base_header_size &&
           header.frame_header_length >= squish_frame_header_size;
}

// Both files of a base opened read-only, its header read and found plausible.
Status open_files_for_reading(SquishArea& area, const std::string& data_path,
                              const std::string& index_path) {
    area.data = File(data_path, file_read);
    area.index_file = File(index_path, file_read);
    if (!area.data.open() || !area.index_file.open()) {
        return Status::failure(error_no_entry);
    }
    if (!read_base_header(area.data, area.baseline)) {
        return Status::failure(error_file);
    }
    const SquishBaseHeader header = decode_base_header(area.baseline);
    if (!plausible(header)) {
        return Status::failure(error_file);
    }
    area.header = taken_in(header);
    rewind_cursor(area);
    return success;
}

// A base opened for reading only: both files read-only, no lock, nothing made or mended.
// While a pack copies its whole packed pair over the base (or after a cut there, before a
// writer came), the base's data file is part old and part new; the pair is what the base
// becomes, message for message, so it is read instead. Once the pack has removed the pair, an
// open of it fails and the base, whole again, is read.
Status open_for_reading(std::unique_ptr<SquishArea> area, const std::string& path,
                        SquishArea*& made) {
    if (!packed_pair_whole(path) ||
        !open_files_for_reading(*area, packed_data_path(path), packed_index_path(path))) {
        if (Status status = open_files_for_reading(*area, area->data_path, area->index_path);
            !status) {
            return status;
        }
    }
    made = area.release();
    return success;
}

Status open_squish(const char* path, std::uint16_t mode, SquishArea*& made) {
    if (mode == area_read_only) {
        return open_for_reading(std::make_unique<SquishArea>(path, true), path, made);
    }
    const std::uint16_t asked = mode;
    if (Status status = finish_cut_pack(path); !status) {
        return status;
    }
    auto area = std::make_unique<SquishArea>(path, false);
    MadeDataFile made_data(area->data_path);
    if (Status status = open_data_file(area->data_path, mode, area->data, made_data); !status) {
        return status;
    }
    File lock(area->data_path, file_read_write);
    if (!lock.open()) {
        return Status::failure(error_no_entry);
    }
    area->lock.attach(std::move(lock));
    std::strncpy(area->writer_name.data(), path, base_name_width - 1);
    const char* name = area->writer_name.data();
    bool made_anew = false;
    if (mode == area_create) {
        if (Status status = area->lock.take_waiting(); !status) {
            return status;
        }
        LockHold hold(area->lock);
        if (!made_data.is_made() || header_incomplete(area->data)) {
            if (Status status = make_new_base(*area, new_base_header(name)); !status) {
                return status;
            }
            made_data.keep();
            made = area.release();
            return success;
        }
        // Made anew by another open between our create and our lock: it is theirs now.
        made_data.keep();
    }
    if (Status status = open_existing_index(*area, asked, name, made_anew); !status) {
        return status;
    }
    if (!made_anew) {
        if (!read_base_header(area->data, area->baseline)) {
            return Status::failure(error_file);
        }
        SquishBaseHeader header = decode_base_header(area->baseline);
        if (!plausible(header)) {
            return Status::failure(error_file);
        }
        area->header = taken_in(header);
        rewind_cursor(*area);
        if (Status status = complete_cut_save(*area); !status) {
            return status;
        }
    }
    made_data.keep();
    made = area.release();
    return success;
}

Status close_squish(SquishArea& area) {
    if (area.read_only) {
        return area.open_messages == 0 ? success : Status::failure(error_messages_open);
    }
    if (area.locked()) {
        if (Status status = unlock_area(area); !status) {
            return status;  // still locked, its work not yet in the files: the area stays open
        }
    }
    if (header_changed(area)) {
        if (Status status = area.lock.take_waiting(); !status) {
            return status;
        }
        LockHold hold(area.lock);
        Journal journal(area, Journal::Undo::none);
        if (!merge_base_header(area, journal, true)) {
            return Status::failure(error_file);
        }
    }
    if (area.open_messages != 0) {
        return Status::failure(error_messages_open);
    }
    return success;
}

// --- The wrapper ------------------------------------------------------------------------

// What a call needs of the area's state, and may change of what the handle shows.
enum class Access {
    query,  // any state; changes nothing the handle shows
    read,   // any state
    close,  // a kept undo is written back first
    write,  // as close; refused on an area opened for reading only
};

// Runs one call of the table on a valid handle: checks the state, turns allocation failure
// into error_no_memory, copies the counts out to the handle and sets last_error on failure.
template <typename Body>
Status run(AreaHandle* handle, Access access, Body body) {
    SquishArea& area = squish_area(handle);
    Status status;
    try {
        if (access == Access::write && area.read_only) {
            status = Status::failure(error_bad_argument);
        } else if (access == Access::write || access == Access::close) {
            area.index_ahead.forget();
            status = area.ready_to_write();
        }
        if (status) {
            status = body(area);
        }
    } catch (const std::bad_alloc&) {
        status = Status::failure(error_no_memory);
    }
    if (access != Access::query) {
        area.publish(*handle);
    }
    if (!status && status.error()) {
        set_last_error(*status.error());
    }
    return status;
}

int result_of(Status status) {
    return status ? 0 : -1;
}

SquishMessage* message_of(MessageHandle* message) {
    return static_cast<SquishMessage*>(message);
}

int close_area(AreaHandle* handle) {
    if (check_area_handle(handle) != 0) {
        return -1;
    }
    const Status status = run(handle, Access::close, close_squish);
    if (!status) {
        return -1;
    }
    delete &squish_area(handle);
    release_area(handle);
    return 0;
}

MessageHandle* open_message(AreaHandle* handle, std::uint16_t mode, std::uint32_t number) {
    if (check_area_handle(handle) != 0) {
        return nullptr;
    }
    MessageHandle* made = nullptr;
    const Access access = mode == open_create ? Access::write : Access::read;
    const Status status = run(handle, access, [&](SquishArea& area) {
        return mode == open_create ? open_new_message(area, handle, number, made)
                                   : open_existing_message(area, handle, mode, number, made);
    });
    return status ? made : nullptr;
}

int close_message(MessageHandle* message) {
    if (check_message_handle(message) != 0) {
        return -1;
    }
    return result_of(run(message->area, Access::read,
                         [&](SquishArea&) { return squish::close_message(*message_of(message)); }));
}

std::int32_t read_message(MessageHandle* message, MessageHeader* header, std::uint32_t offset,
                          std::uint32_t text_length, char* text, std::uint32_t control_length,
                          char* control) {
    if (check_message_handle(message) != 0) {
        return -1;
    }
    std::int32_t got = 0;
    // A read moves no count and no position of the area.
    const Status status = run(message->area, Access::query, [&](SquishArea&) {
        return squish::read_message(*message_of(message), header, offset, text_length, text,
                                    control_length, control, got);
    });
    return status ? got : -1;
}

int write_message(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
                  const char* text, std::uint32_t text_length, std::uint32_t total_length,
                  std::uint32_t control_length, const char* control) {
    if (check_message_handle(message) != 0) {
        return -1;
    }
    return result_of(run(message->area, Access::write, [&](SquishArea& area) {
        area.name_the_writer();
        return squish::write_message(*message_of(message), append, header, text, text_length,
                                     total_length, control_length, control);
    }));
}

int kill_message(AreaHandle* handle, std::uint32_t number) {
    if (check_area_handle(handle) != 0) {
        return -1;
    }
    return result_of(run(handle, Access::write, [&](SquishArea& area) {
        area.name_the_writer();
        return squish::kill_message(area, number);
    }));
}

int lock_area(AreaHandle* handle) {
    if (check_area_handle(handle) != 0) {
        return -1;
    }
    return result_of(run(handle, Access::write, squish::lock_area));
}

int unlock_area(AreaHandle* handle) {
    if (check_area_handle(handle) != 0) {
        return -1;
    }
    return result_of(run(handle, Access::write, squish::unlock_area));
}

int set_position(MessageHandle* message, std::uint32_t position) {
    if (check_message_handle(message) != 0) {
        return -1;
    }
    message_of(message)->position = position;
    return 0;
}

std::uint32_t get_position(MessageHandle* message) {
    if (check_message_handle(message) != 0) {
        return bad_handle_result;
    }
    return message_of(message)->position;
}

std::uint32_t number_to_uid(AreaHandle* handle, std::uint32_t number) {
    if (check_area_handle(handle) != 0) {
        return bad_handle_result;
    }
    std::uint32_t uid = 0;
    static_cast<void>(run(handle, Access::query, [&](SquishArea& area) {
        return squish::number_to_uid(area, number, uid);
    }));
    return uid;
}

std::uint32_t uid_to_number(AreaHandle* handle, std::uint32_t uid, std::uint16_t mode) {
    if (check_area_handle(handle) != 0) {
        return 0;
    }
    std::uint32_t number = 0;
    static_cast<void>(run(handle, Access::query, [&](SquishArea& area) {
        return squish::uid_to_number(area, uid, mode, number);
    }));
    return number;
}

std::uint32_t get_high_water(AreaHandle* handle) {
    if (check_area_handle(handle) != 0) {
        return 0;
    }
    std::uint32_t number = 0;
    static_cast<void>(run(handle, Access::query,
                          [&](SquishArea& area) { return squish::get_high_water(area, number); }));
    return number;
}

// Gives 0 even when the number has no uid (the mark becomes 0); last_error then says why.
int set_high_water(AreaHandle* handle, std::uint32_t number) {
    if (check_area_handle(handle) != 0) {
        return -1;
    }
    static_cast<void>(run(handle, Access::read,
                          [&](SquishArea& area) { return squish::set_high_water(area, number); }));
    return 0;
}

std::uint32_t get_text_length(MessageHandle* message) {
    return message_of(message)->text_length;
}

std::uint32_t get_control_length(MessageHandle* message) {
    return message_of(message)->control_length;
}

constexpr AreaOps squish_table = {
    .close_area = close_area,
    .open_message = open_message,
    .close_message = close_message,
    .read_message = read_message,
    .write_message = write_message,
    .kill_message = kill_message,
    .lock_area = lock_area,
    .unlock_area = unlock_area,
    .set_position = set_position,
    .get_position = get_position,
    .number_to_uid = number_to_uid,
    .uid_to_number = uid_to_number,
    .get_high_water = get_high_water,
    .set_high_water = set_high_water,
    .get_text_length = get_text_length,
    .get_control_length = get_control_length,
};

}  // namespace

// --- The states -------------------------------------------------------------------------

SquishArea::SquishArea(const std::string& base_path, bool for_reading_only)
    : data_path(base_path + ".sqd"), index_path(base_path + ".sqi"), read_only(for_reading_only) {}

void SquishArea::become_locked() {
    state_ = State::locked;
}

void SquishArea::become_unlocked() {
    state_ = State::unlocked;
}

void SquishArea::get_stuck(JournalImages images) {
    if (state_ != State::stuck) {
        resume_ = state_;
        state_ = State::stuck;
        static_cast<void>(lock.take());  // counted only: the operation holds the system lock
    }
    unfinished_.emplace(std::move(images));
}

Status SquishArea::ready_to_write() {
    if (state_ != State::stuck) {
        return success;
    }
    read_ahead.forget();
    if (!unfinished_->write(*this)) {
        return Status::failure(error_file);
    }
    unfinished_.reset();
    state_ = resume_;
    lock.drop();
    return success;
}

void SquishArea::name_the_writer() {
    std::memcpy(header.base_name, writer_name.data(), base_name_width);
}

void SquishArea::publish(AreaHandle& handle) const {
    handle.message_count = header.message_count;
    handle.highest_number = header.highest_number;
    handle.high_water = header.high_water_uid;
    handle.current_number = cursor.number;
    handle.locked = locked() ? 1 : 0;
}

Status reopen_base_files(SquishArea& area) {
    File data(area.data_path, open_existing_flags);
    File index(area.index_path, open_existing_flags);
    if (!data.open() || !index.open()) {
        return Status::failure(error_no_entry);
    }
    area.data = std::move(data);
    area.index_file = std::move(index);
    return success;
}

}  // namespace squish

AreaHandle* open_squish_area(const char* path, std::uint16_t mode, std::uint16_t type) {
    if (path == nullptr) {
        set_last_error(error_no_entry);
        return nullptr;
    }
    AreaHandle* handle = allocate_area(type, squish::squish_table);
    if (handle == nullptr) {
        return nullptr;
    }
    squish::SquishArea* area = nullptr;
    squish::Status status;
    try {
        status = squish::open_squish(path, mode, area);
    } catch (const std::bad_alloc&) {
        status = squish::Status::failure(error_no_memory);
    }
    if (!status) {
        release_area(handle);
        set_last_error(status.error().value_or(error_file));
        return nullptr;
    }
    handle->driver_data = area;
    handle->length = squish::squish_area_length;
    handle->type = type_squish;
    handle->header_size = message_header_size;
    area->publish(*handle);
    return handle;
}

int validate_squish_area(const char* path) try {
    if (path == nullptr) {
        return 0;
    }
    const std::string base = path;
    return file_exists((base + ".sqd").c_str()) && file_exists((base + ".sqi").c_str()) ? 1 : 0;
} catch (const std::bad_alloc&) {
    return 0;
}

void set_limits(AreaHandle* area, std::uint32_t message_limit, std::uint32_t purge_skip,
                std::uint32_t extra_limit) {
    if (area == nullptr || area->id != area_handle_id || area->type != type_squish) {
        return;
    }
    squish::SquishBaseHeader& header = squish::squish_area(area).header;
    if (message_limit != keep_limit) {
        header.message_limit = message_limit;
    }
    if (purge_skip != keep_limit) {
        header.purge_skip = purge_skip;
    }
    if (extra_limit != keep_limit) {
        header.extra_limit = static_cast<std::uint16_t>(extra_limit);
    }
}

}  // namespace msgbase
