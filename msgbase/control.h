// Control information: the kludges of a message held apart from its text, as a NUL-ended
// byte string in which each kludge begins with 0x01. Buffers returned here belong to the
// caller; null means memory ran out. Nothing here sets last_error.
#pragma once

#include <cstdint>
#include <memory>

#include "msgbase/export.h"
#include "msgbase/records.h"

namespace msgbase {

// The byte that begins each kludge.
inline constexpr char kludge_start = '\x01';

// The names that carry what the stored *.MSG header has no room for, and the echomail
// area line, in this order.
enum KludgeName { kludge_intl, kludge_fmpt, kludge_topt, kludge_area };
inline constexpr const char* kludge_names[] = {"INTL", "FMPT", "TOPT", "AREA:"};

// Turns the control lines at the head of a message text into control information. Control
// lines are the lines that begin with 0x01 (dropped) or "AREA:" (kept); they end at CR, LF,
// 0x8D or NUL, and line ends before, between and after them are consumed. Text that does not
// begin with a control line gives the empty string. *end, when given, receives the first
// byte not consumed. *length, when given, bounds the text (the byte at that count is taken
// as its end, so a buffer without NUL is safe) and is reduced by the bytes consumed.
MSGBASE_API std::unique_ptr<char[]> text_to_control(const char* text, const char** end = nullptr,
                                                    std::uint16_t* length = nullptr);

// A copy of the kludge that the first occurrence of `name` begins (name included, up to the
// next 0x01 or the end), or null: when control is null, when the name is absent, or when its
// first occurrence does not directly follow a 0x01. The name matches as a prefix.
MSGBASE_API std::unique_ptr<char[]> get_kludge(const char* control, const char* name);

// Removes, in place, every kludge whose text begins with `name`.
MSGBASE_API void remove_kludge(char* control, const char* name);

// The number of 0x01 bytes up to the NUL.
MSGBASE_API std::uint16_t count_kludges(const char* text);

// Folds INTL, FMPT and TOPT into the addresses and removes them from control. INTL
// ("dest-zone:net/node orig-zone:net/node") is taken, with every part it holds, only when
// its nets and nodes equal those of both addresses, and is otherwise left in place; FMPT
// and TOPT then set the origin's and the destination's point without any check.
MSGBASE_API void kludges_to_addresses(char* control, NetAddress& origin, NetAddress& destination);

// Stored form: each kludge a line 0x01 text CR, an "AREA:" kludge a plain line "AREA:" tag CR;
// ends at the first place that is not 0x01 followed by a non-NUL byte. NUL-terminated.
MSGBASE_API std::unique_ptr<char[]> control_to_text(const char* control);

}  // namespace msgbase
