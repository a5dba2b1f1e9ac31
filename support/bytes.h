// Little-endian encoding of stored integers, byte by byte: never a struct copy.
#pragma once

#include <cstdint>
#include <cstring>

namespace msgbase {

inline void put_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint16_t get_u16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

inline std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Copies a text field of `width` bytes: at most width - 1 characters up to the NUL, the
// rest of the field NUL.
inline void put_text(std::uint8_t* out, std::size_t width, const char* text) {
    std::memset(out, 0, width);
    if (width != 0) {
        std::memcpy(out, text, strnlen(text, width - 1));
    }
}

}  // namespace msgbase
