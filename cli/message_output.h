// One whole message as show prints it: as text for people, or as the members of a JSON
// object with the stored bytes exactly.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/json.h"
#include "cli/messages.h"

namespace msgbase::cli {

// The header, the control information one kludge a line and the text, every outside byte
// made safe for a terminal. With `charset` (an iconv name), the names, subject and text are
// converted from it to UTF-8 first; a byte it cannot convert stays as it is.
void write_message_text(const WholeMessage& message, const std::optional<std::string>& charset,
                        std::ostream& out);

// The message as one JSON object.
void write_message_json(const WholeMessage& message, JsonWriter& json);

// "YYYY-MM-DD HH:MM:SS" of a stamp, followed by " +HHMM" when the message names its zone.
std::string zoned_stamp_text(DosStamp stamp, const MessageSummary& summary);

}  // namespace msgbase::cli
