// FidoNet addresses written zone:net/node.point, or any shorter form of it.
#pragma once

#include <cstdint>

#include "msgbase/export.h"

namespace msgbase {

// The start of the n-th field (from 1) of text, fields being maximal runs of characters
// outside `delimiters`; delimiters before the first field are ignored. Null when the text
// has no such field or n is below 1.
MSGBASE_API const char* find_field(const char* text, const char* delimiters, std::int16_t n);

// Reads the parts that the text holds into the places given (any may be null); a part the
// text does not hold leaves its place alone. The separators present decide which part a
// number fills: without ":" the zone is kept, without "/" the net, so "2:250" is zone 2 and
// node 250. A part without digits reads as 0; only the low 16 bits of a number are kept.
// Reading stops after the node and its point: "2:250/1 2:250/2" is 2:250/1.
MSGBASE_API void parse_address(const char* text, std::uint16_t* zone, std::uint16_t* net,
                               std::uint16_t* node, std::uint16_t* point);

}  // namespace msgbase
