/*
 * Serves byte ranges from one buffered block, refilled when a request falls outside it, and
 * searches for the frame signature through that same block, so a search also moves what the block
 * holds.
 */
#include "msgbase/squish/block_reader.h"

#include <algorithm>
#include <array>

#include "msgbase/squish/formats.h"
#include "support/bytes.h"

namespace msgbase::squish {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;

}  // namespace

const std::uint8_t* BlockReader::at(std::uint64_t offset, std::size_t size) {
    if (offset + size > length_) {
        return nullptr;
    }
    if (offset < start_ || offset + size > start_ + block_.size()) {
        // The check above leaves at least size bytes after offset, so wanted never passes length_;
        // a request above 1 MiB enlarges the block.
        const std::size_t wanted =
            std::max<std::size_t>(size, std::min<std::uint64_t>(block_size, length_ - offset));
        block_.resize(wanted);
        if (file_.read_at(offset, block_.data(), wanted) != static_cast<std::int64_t>(wanted)) {
            block_.clear();
            failed_ = true;
            return nullptr;
        }
        start_ = offset;
    }
    return block_.data() + (offset - start_);
}

std::uint64_t BlockReader::next_signature(std::uint64_t from) {
    std::array<std::uint8_t, 4> id{};
    put_u32(id.data(), squish_frame_id);
    for (std::uint64_t offset = from; offset + id.size() <= length_;) {
        const std::size_t span = std::min<std::uint64_t>(block_size, length_ - offset);
        const std::uint8_t* bytes = at(offset, span);
        if (bytes == nullptr) {
            break;
        }
        const std::uint8_t* found = std::search(bytes, bytes + span, id.begin(), id.end());
        if (found != bytes + span) {
            return offset + static_cast<std::uint64_t>(found - bytes);
        }
        // The last three bytes are searched again, so a signature split between two blocks is
        // still found: a span of 1048576 advances by 1048573.
        offset += span - (id.size() - 1);
    }
    return length_;
}

}  // namespace msgbase::squish
