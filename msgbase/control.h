// Control information: the kludges of a message held apart from its text, as a NUL-ended
// byte string in which each kludge begins with 0x01. Buffers returned here belong to the
// caller; null means memory ran out. Nothing here sets last_error.
#pragma once

#include <cstdint>
#include <memory>

namespace msgbase {

inline constexpr char kludge_start = '\x01';

// The names that carry what the stored *.MSG header has no room for, and the echomail
// area line, in this order.
enum KludgeName { kludge_intl, kludge_fmpt, kludge_topt, kludge_area };
inline constexpr const char* kludge_names[] = {"INTL", "FMPT", "TOPT", "AREA:"};

// The number of 0x01 bytes up to the NUL.
std::uint16_t count_kludges(const char* text);

// Stored form: each kludge a line 0x01 text CR, an "AREA:" kludge a plain line "AREA:" tag CR;
// ends at the first place that is not 0x01 followed by a non-NUL byte. NUL-terminated.
std::unique_ptr<char[]> control_to_text(const char* control);

}  // namespace msgbase
