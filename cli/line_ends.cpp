#include "cli/line_ends.h"

#include <cstdint>
#include <cstring>

namespace msgbase::cli {

namespace {

// Sixteen bytes, each compared and counted at once (GCC and Clang vectors: SIMD instructions
// where the machine has them).
using Block = std::uint8_t __attribute__((vector_size(16)));
// Per-byte counters of up to this many blocks fit in a byte.
constexpr std::size_t blocks_per_count = 255;

std::size_t lanes_sum(Block counts) {
    std::size_t sum = 0;
    for (std::size_t lane = 0; lane < sizeof(Block); ++lane) {
        sum += counts[lane];
    }
    return sum;
}

bool any_lane(Block marks) {
    std::uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace

TextShape text_shape(std::string_view text) {
    TextShape shape;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    const Block one = Block{} + 1;
    Block seen = {};
    Block nuls = {};
    std::size_t at = 0;
    // Whole blocks, the byte after each read too for a CR at its end.
    while (at + sizeof(Block) < size) {
        Block crs = {};
        Block lfs = {};
        Block pairs = {};
        for (std::size_t blocks = 0; blocks < blocks_per_count && at + sizeof(Block) < size;
             ++blocks, at += sizeof(Block)) {
            Block block;
            Block next;
            std::memcpy(&block, bytes + at, sizeof block);
            std::memcpy(&next, bytes + at + 1, sizeof next);
            const Block cr = reinterpret_cast<Block>(block == '\r') & one;
            crs += cr;
            lfs += reinterpret_cast<Block>(block == '\n') & one;
            pairs += cr & reinterpret_cast<Block>(next == '\n');
            nuls |= reinterpret_cast<Block>(block == 0);
            seen |= block;
        }
        shape.cr += lanes_sum(crs);
        shape.lf += lanes_sum(lfs);
        shape.crlf += lanes_sum(pairs);
    }
    shape.nul = any_lane(nuls);
    shape.eight_bit = any_lane(seen & 0x80);
    for (; at < size; ++at) {
        const char c = bytes[at];
        shape.cr += c == '\r' ? 1 : 0;
        shape.lf += c == '\n' ? 1 : 0;
        shape.crlf += c == '\r' && at + 1 < size && bytes[at + 1] == '\n' ? 1 : 0;
        shape.nul = shape.nul || c == '\0';
        shape.eight_bit = shape.eight_bit || static_cast<unsigned char>(c) >= 0x80;
    }
    return shape;
}

std::optional<LineEnds> line_ends_of(std::string_view text, const TextShape& shape) {
    LineEnds ends{"\r", false, shape.cr};
    if (shape.cr != 0 && shape.lf != 0) {
        if (shape.crlf != shape.cr || shape.crlf != shape.lf) {
            return std::nullopt;
        }
        ends = {"\r\n", false, shape.crlf};
    } else if (shape.lf != 0) {
        ends = {"\n", false, shape.lf};
    }
    ends.terminated = text.empty() || text.ends_with(ends.end);
    return ends;
}

}  // namespace msgbase::cli
