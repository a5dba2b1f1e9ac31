// The size of a long run: the number an environment variable gives, or the size that suits a
// run on every change.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace msgbase::testing {

inline std::uint32_t run_size(const char* variable, std::uint32_t fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    const unsigned long number = std::strtoul(value, nullptr, 10);
    return number > 0 && number < 100000 ? static_cast<std::uint32_t>(number) : fallback;
}

}  // namespace msgbase::testing
