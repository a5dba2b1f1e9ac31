/*
 * Parses with std::from_chars and accepts the value only when the whole text was used and both
 * inclusive bounds hold: "12x" stops early and "4294967296" overflows, so both give none.
 */
#include "cli/decimal_argument.h"

#include <charconv>

namespace msgbase::cli {

std::optional<std::uint32_t> decimal_argument(std::string_view text, std::uint32_t lowest,
                                              std::uint32_t highest) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc{} ||
        stop != end || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace msgbase::cli
