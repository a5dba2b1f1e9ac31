#include "support/numbers.h"

namespace msgbase {

std::uint16_t read_decimal(const char* text, const char** end) {
    const char* p = text;
    while (is_white_space(*p)) {
        ++p;
    }
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    if (!is_digit(*p)) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    // Unsigned arithmetic wraps, so the low bits stay exact however long the digit run.
    std::uint32_t value = 0;
    while (is_digit(*p)) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (end != nullptr) {
        *end = p;
    }
    return static_cast<std::uint16_t>(negative ? 0u - value : value);
}

}  // namespace msgbase
