// The storage a test parameterised over both runs on, as its name, type bits and the
// command's switches name it.
#pragma once

#include <cstdint>
#include <ostream>

namespace msgbase::testing {

struct TestedStorage {
    const char* name;
    std::uint16_t type;
    const char* option = "";     // the switch that takes an area of this storage by path
    const char* to_option = "";  // copy's switch for a DST of this storage
};

inline void PrintTo(const TestedStorage& storage, std::ostream* os) {
    *os << storage.name;
}

}  // namespace msgbase::testing
