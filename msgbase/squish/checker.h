// A check of a Squish base on disk: walks both chains from the base header and compares
// them with the header, the index and each other. Reads only. Each finding it can make is
// named by one of the invariants of doc/squish-format.md, section 2.
#pragma once

#include <string>
#include <vector>

namespace msgbase::squish {

// Every broken invariant of the base at path (without extension), one readable line each;
// empty for a whole base. Walks are bounded by the frames that fit in the data file, so a
// damaged base is reported, never followed forever.
std::vector<std::string> check_squish_base(const char* path);

}  // namespace msgbase::squish
