// The header of the posted message.
#pragma once

#include "msgbase/records.h"
#include "tool/validation_file.h"

namespace msgbase {

inline constexpr const char* default_to_name = "Sysop";
inline constexpr const char* default_subject = "Questionnaire";

// A header all zero but for: from_name, to_name and subject as typed, the sender taken from
// the text when none was typed, "Sysop" and "Questionnaire" for an empty addressee and
// subject; attributes attr_private alone; written and arrived both the current local time.
MessageHeader compose_header(const MessageHeader& typed, const MessageText& text);

}  // namespace msgbase
