// Decimal numbers given on the command line: message numbers, counts, days.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace msgbase::cli {

// Digits only, from `lowest` to `highest`; none for anything else (a sign, a space, an
// empty text, a value out of range).
std::optional<std::uint32_t> decimal_argument(std::string_view text, std::uint32_t lowest,
                                              std::uint32_t highest);

}  // namespace msgbase::cli
