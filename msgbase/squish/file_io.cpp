#include "msgbase/squish/file_io.h"

#include <algorithm>

#include "support/platform.h"

namespace msgbase::squish {

namespace {

// The most one request writes: each write is a piece the power-cut model may keep or drop.
constexpr std::size_t largest_block = 0xFFFF;
// The most one request reads: a reader's block is read with one.
constexpr std::size_t largest_read = 1024 * 1024;

}  // namespace

std::int64_t read_at(int file, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t block = std::min(size - done, largest_read);
        const std::int64_t got = platform().read_at(file, bytes + done, block, offset + done);
        if (got < 0) {
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < block) {
            break;  // the end of the file, or an error after some bytes
        }
    }
    return static_cast<std::int64_t>(done);
}

bool write_at(int file, std::uint64_t offset, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t block = std::min(size - done, largest_block);
        if (platform().write_at(file, bytes + done, block, offset + done) !=
            static_cast<std::int64_t>(block)) {
            return false;
        }
        done += block;
    }
    return true;
}

std::int64_t file_length(int file) {
    return platform().seek_file(file, 0, SeekFrom::end);
}

}  // namespace msgbase::squish
