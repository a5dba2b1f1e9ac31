#include "msgbase/squish/file.h"

#include "msgbase/squish/file_io.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::squish {

File::File(const std::string& name, unsigned flags)
    : handle_(platform().open_file(name.c_str(), flags)),
      unsaved_((flags & (file_create | file_truncate)) != 0) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        // A file reopened under its name keeps what the old descriptor left uncommitted.
        unsaved_ = std::exchange(other.unsaved_, false) || unsaved_;
    }
    return *this;
}

void File::close() {
    if (handle_ >= 0) {
        platform().close_file(handle_);
        handle_ = -1;
    }
}

std::int64_t File::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    return squish::read_at(handle_, offset, buffer, size);
}

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t size) const {
    unsaved_ = true;  // a failed write may still have changed bytes
    return squish::write_at(handle_, offset, buffer, size);
}

std::int64_t File::length() const {
    return file_length(handle_);
}

bool File::set_length(std::uint64_t length) const {
    unsaved_ = true;
    const auto at = static_cast<std::int64_t>(length);
    return platform().seek_file(handle_, at, SeekFrom::start) == at &&
           platform().write_file(handle_, nullptr, 0) == 0;
}

bool File::commit() const {
    if (!unsaved_) {
        return true;
    }
    if (commit_handle(handle_) != 0) {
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

}  // namespace msgbase::squish
