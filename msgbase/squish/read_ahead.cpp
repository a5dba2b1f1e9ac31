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
    const std::int64_t got = file.read_at(offset, bytes.get(), read_ahead_block);
    if (got <= 0) {
        return false;
    }
    from = offset;
    length = static_cast<std::size_t>(got);
    read_at = platform().coarse_milliseconds();
    return true;
}

bool ReadAhead::young() const {
    return length != 0 && platform().coarse_milliseconds() - read_at <= read_ahead_life;
}

}  // namespace msgbase::squish
