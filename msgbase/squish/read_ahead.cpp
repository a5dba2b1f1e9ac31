#include "msgbase/squish/read_ahead.h"

#include <new>

#include "support/platform.h"

namespace msgbase::squish {

bool ReadAhead::fill(const File& file, std::uint64_t offset) {
    forget();
    if (bytes == nullptr) {
        bytes = make_transfer_buffer(read_ahead_block);
        if (bytes == nullptr) {
            return false;
        }
    }
    // From the start of the offset's page, so that the system copies each page of its cache
    // to the same place in a page of the block: a copy to a few bytes above where it reads
    // from (4 KB aliasing) runs up to ten times slower on some processors.
    const std::uint64_t start = offset - offset % transfer_page;
    const std::int64_t got = file.read_at(start, bytes.get(), read_ahead_block);
    if (got <= static_cast<std::int64_t>(offset - start)) {
        return false;
    }
    from = start;
    length = static_cast<std::size_t>(got);
    read_at = platform().coarse_milliseconds();
    return true;
}

bool ReadAhead::young() const {
    return length != 0 && platform().coarse_milliseconds() - read_at <= read_ahead_life;
}

}  // namespace msgbase::squish
