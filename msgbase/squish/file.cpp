#include "msgbase/squish/file.h"

#include "msgbase/squish/file_io.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::squish {

File::File(const std::string& name, unsigned flags)
    : handle_(platform().open_file(name.c_str(), flags)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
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
    return squish::write_at(handle_, offset, buffer, size);
}

std::int64_t File::length() const {
    return file_length(handle_);
}

bool File::commit() const {
    return commit_handle(handle_) == 0;
}

bool File::lock(std::uint64_t offset, std::uint64_t length) const {
    return platform().lock_range(handle_, offset, length) == 0;
}

void File::unlock(std::uint64_t offset, std::uint64_t length) const {
    platform().unlock_range(handle_, offset, length);
}

}  // namespace msgbase::squish
