#include "cli/line_ends.h"

#include <cstdint>
#include <cstring>

namespace msgbase::cli {

namespace {

// Blocks of `Width` bytes, each compared and counted at once (GCC and Clang vectors: SIMD
// instructions). Blocks go by reference: passed by value they would change the calling
// convention between vector widths.
template <std::size_t Width>
struct BlockOf;
template <>
struct BlockOf<16> {
    using Type = std::uint8_t __attribute__((vector_size(16)));
};
template <>
struct BlockOf<32> {
    using Type = std::uint8_t __attribute__((vector_size(32)));
};
template <std::size_t Width>
using Block = typename BlockOf<Width>::Type;
// Per-byte counters of up to this many blocks fit in a byte.
constexpr std::size_t blocks_per_count = 255;

template <std::size_t Width>
[[gnu::always_inline]] inline std::size_t lanes_sum(const Block<Width>& counts) {
    std::size_t sum = 0;
    for (std::size_t lane = 0; lane < Width; ++lane) {
        sum += counts[lane];
    }
    return sum;
}

template <std::size_t Width>
[[gnu::always_inline]] inline bool any_lane(const Block<Width>& marks) {
    std::uint64_t words[Width / 8];
    std::memcpy(words, &marks, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) {
        any |= word;
    }
    return any != 0;
}

// One pass over the text; inlined into each entry below, so that it is compiled for the
// instructions that entry may use.
template <std::size_t Width>
[[gnu::always_inline]] inline TextShape shape_of(const char* bytes, std::size_t size) {
    using Bytes = Block<Width>;
    TextShape shape;
    const Bytes one = Bytes{} + 1;
    Bytes seen = {};
    Bytes nuls = {};
    std::size_t at = 0;
    // Whole blocks, the byte after each read too for a CR at its end.
    while (at + Width < size) {
        Bytes crs = {};
        Bytes lfs = {};
        Bytes pairs = {};
        for (std::size_t blocks = 0; blocks < blocks_per_count && at + Width < size;
             ++blocks, at += Width) {
            Bytes block;
            Bytes next;
            std::memcpy(&block, bytes + at, sizeof block);
            std::memcpy(&next, bytes + at + 1, sizeof next);
            const Bytes cr = reinterpret_cast<Bytes>(block == '\r') & one;
            crs += cr;
            lfs += reinterpret_cast<Bytes>(block == '\n') & one;
            pairs += cr & reinterpret_cast<Bytes>(next == '\n');
            nuls |= reinterpret_cast<Bytes>(block == 0);
            seen |= block;
        }
        shape.cr += lanes_sum<Width>(crs);
        shape.lf += lanes_sum<Width>(lfs);
        shape.crlf += lanes_sum<Width>(pairs);
    }
    shape.nul = any_lane<Width>(nuls);
    const Bytes high = seen & 0x80;
    shape.eight_bit = any_lane<Width>(high);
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

TextShape shape_by_16(const char* bytes, std::size_t size) {
    return shape_of<16>(bytes, size);
}

#if defined(__x86_64__)
// Thirty-two bytes at once where the processor has AVX2 (a third less time per byte).
[[gnu::target("avx2")]] TextShape shape_by_32(const char* bytes, std::size_t size) {
    return shape_of<32>(bytes, size);
}

using ShapeOf = TextShape (*)(const char*, std::size_t);

ShapeOf widest_shape_of() {
    return __builtin_cpu_supports("avx2") ? shape_by_32 : shape_by_16;
}
#endif

}  // namespace

TextShape text_shape(std::string_view text) {
#if defined(__x86_64__)
    static const ShapeOf widest = widest_shape_of();
    return widest(text.data(), text.size());
#else
    return shape_by_16(text.data(), text.size());
#endif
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
