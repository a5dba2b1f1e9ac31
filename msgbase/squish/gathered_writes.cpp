/*
 * Holds one stretch of bytes until its owner writes them out: keep refuses everything until
 * make_room has run, and release drops what is held without writing it.
 */
#include "msgbase/squish/gathered_writes.h"

#include <algorithm>
#include <cstring>

namespace msgbase::squish {

void GatheredWrites::make_room() {
    if (!bytes_) {
        bytes_.reset(new std::uint8_t[bound]);
    }
}

bool GatheredWrites::keep(std::uint64_t offset, const void* bytes, std::size_t size) {
    const std::uint64_t from = empty() ? offset : start_;
    if (!bytes_ || offset < from || offset > from + size_ || offset - from + size > bound) {
        return false;
    }
    start_ = from;
    std::memcpy(bytes_.get() + (offset - from), bytes, size);
    // A write inside the stretch never shortens it: ten bytes at position 20 of 100 leave the size
    // at 100.
    size_ = std::max(size_, static_cast<std::size_t>(offset - from + size));
    return true;
}

void GatheredWrites::release() {
    bytes_.reset();
    size_ = 0;
}

}  // namespace msgbase::squish
