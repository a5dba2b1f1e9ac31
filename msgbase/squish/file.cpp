#include "msgbase/squish/file.h"

#include "msgbase/squish/file_io.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::squish {

namespace {

// Writes of at least this many bytes start for the disk at once.
constexpr std::size_t long_write = GatheredWrites::bound / 2;

// A write; a long one is started for the disk at once, so that the commit after it finds
// little left to write: the caller's work and the disk's go on together.
bool write_through(int handle, std::uint64_t offset, const void* buffer, std::size_t size) {
    if (!squish::write_at(handle, offset, buffer, size)) {
        return false;
    }
    if (size >= long_write) {
        platform().start_writeback(handle, offset, size);
    }
    return true;
}

}  // namespace

File::File(const std::string& name, unsigned flags)
    : handle_(platform().open_file(name.c_str(), flags)),
      unsaved_((flags & (file_create | file_truncate)) != 0) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        // A file reopened under its name keeps what the old descriptor left uncommitted.
        unsaved_ = std::exchange(other.unsaved_, false) || unsaved_;
        gathering_ = std::exchange(other.gathering_, false);
        length_ = std::exchange(other.length_, -1);
        gathered_ = std::move(other.gathered_);
    }
    return *this;
}

void File::close() {
    if (handle_ >= 0) {
        static_cast<void>(write_gathered());
        platform().close_file(handle_);
        handle_ = -1;
    }
}

std::int64_t File::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    const bool reads_gathered =
        !gathered_.empty() && offset < gathered_.end() && gathered_.start() < offset + size;
    if (reads_gathered && !write_gathered()) {
        return -1;
    }
    return squish::read_at(handle_, offset, buffer, size);
}

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t size) const {
    unsaved_ = true;  // a failed write may still have changed bytes
    if (gathering_ && size > 0) {
        return gathered_write(offset, buffer, size);
    }
    return write_through(handle_, offset, buffer, size);
}

bool File::gathered_write(std::uint64_t offset, const void* buffer, std::size_t size) const {
    // The gathered stretch always runs to the end of the file: a write that joins it keeps
    // it so, and one that cannot join it writes it out first.
    if (!gathered_.empty() && gathered_.keep(offset, buffer, size)) {
        return true;
    }
    if (!write_gathered()) {
        return false;
    }
    const std::int64_t known = length();
    const std::uint64_t end = offset + size;
    if (known >= 0 && offset <= static_cast<std::uint64_t>(known) &&
        end > static_cast<std::uint64_t>(known) && gathered_.keep(offset, buffer, size)) {
        return true;
    }
    if (!write_through(handle_, offset, buffer, size)) {
        length_ = -1;  // it may have grown by part of the write
        return false;
    }
    if (known >= 0 && end > static_cast<std::uint64_t>(known)) {
        length_ = static_cast<std::int64_t>(end);
    }
    return true;
}

bool File::write_gathered() const {
    if (gathered_.empty()) {
        return true;
    }
    if (!write_through(handle_, gathered_.start(), gathered_.bytes(), gathered_.size())) {
        length_ = -1;
        return false;
    }
    length_ = static_cast<std::int64_t>(gathered_.end());
    gathered_.clear();
    return true;
}

std::int64_t File::length() const {
    if (!gathering_) {
        return file_length(handle_);
    }
    if (!gathered_.empty()) {
        return static_cast<std::int64_t>(gathered_.end());
    }
    if (length_ < 0) {
        length_ = file_length(handle_);
    }
    return length_;
}

bool File::set_length(std::uint64_t length) const {
    unsaved_ = true;
    if (!write_gathered()) {
        return false;
    }
    const auto at = static_cast<std::int64_t>(length);
    const bool set = platform().seek_file(handle_, at, SeekFrom::start) == at &&
                     platform().write_file(handle_, nullptr, 0) == 0;
    length_ = set ? at : -1;
    return set;
}

bool File::commit() const {
    if (!unsaved_) {
        return true;
    }
    if (!write_gathered() || commit_handle(handle_) != 0) {
        return false;
    }
    unsaved_ = false;
    return true;
}

bool File::lock(std::uint64_t offset, std::uint64_t length) const {
    return platform().lock_range(handle_, offset, length) == 0;
}

void File::unlock(std::uint64_t offset, std::uint64_t length) const {
    platform().unlock_range(handle_, offset, length);
}

void File::gather_writes() {
    gathered_.make_room();
    gathering_ = true;
    length_ = -1;
}

bool File::stop_gathering() {
    if (!write_gathered()) {
        return false;
    }
    gathering_ = false;
    gathered_.release();
    return true;
}

}  // namespace msgbase::squish
