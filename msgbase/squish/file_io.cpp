#include "msgbase/squish/file_io.h"

#include <algorithm>

#include "support/files.h"
#include "support/platform.h"

namespace msgbase::squish {

namespace {

constexpr std::size_t largest_block = 0xFFFF;

}  // namespace

bool seek_to(int file, std::uint64_t offset) {
    const auto target = static_cast<std::int64_t>(offset);
    return platform().seek_file(file, target, SeekFrom::start) == target;
}

std::int64_t read_bytes(int file, void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const auto block = static_cast<std::uint16_t>(std::min(size - done, largest_block));
        const std::int32_t got = read_block(file, bytes + done, block);
        if (got < 0) {
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        done += static_cast<std::size_t>(got);
        if (got < block) {
            break;  // the end of the file, or an error after some bytes
        }
    }
    return static_cast<std::int64_t>(done);
}

bool write_bytes(int file, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const auto block = static_cast<std::uint16_t>(std::min(size - done, largest_block));
        if (write_block(file, bytes + done, block) != block) {
            return false;
        }
        done += block;
    }
    return true;
}

std::int64_t read_at(int file, std::uint64_t offset, void* buffer, std::size_t size) {
    if (!seek_to(file, offset)) {
        return -1;
    }
    return read_bytes(file, buffer, size);
}

bool write_at(int file, std::uint64_t offset, const void* buffer, std::size_t size) {
    return seek_to(file, offset) && write_bytes(file, buffer, size);
}

std::int64_t file_length(int file) {
    return platform().seek_file(file, 0, SeekFrom::end);
}

bool WriteCursor::write(std::uint64_t offset, const void* buffer, std::size_t size) {
    if (size == 0) {
        return true;
    }
    if (position_ != offset) {
        if (!seek_to(file_, offset)) {
            return false;
        }
        position_ = offset;
    }
    if (!write_bytes(file_, buffer, size)) {
        position_ = unknown;
        return false;
    }
    position_ += size;
    return true;
}

}  // namespace msgbase::squish
