// One message as an mbox entry (mboxrd): a From_ line, RFC 5322 headers, the text as the
// body and a blank line. The text goes into UTF-8 from its charset with LF line ends when
// that can be undone exactly, else into base64 of its stored bytes; X-FTN- headers carry
// every kludge and every header field that mail has no place for, so that import_mbox_entry
// gives the message back byte for byte.
#pragma once

#include <ostream>
#include <string_view>

#include "msgbase/records.h"

namespace msgbase::cli {

// Header names of the fields and kludges that mail has no place for.
inline constexpr std::string_view ftn_attributes = "X-FTN-Attributes";
inline constexpr std::string_view ftn_written = "X-FTN-Written";
inline constexpr std::string_view ftn_arrived = "X-FTN-Arrived";
inline constexpr std::string_view ftn_utc_offset = "X-FTN-UTC-Offset";
inline constexpr std::string_view ftn_reply_to = "X-FTN-Reply-To";
inline constexpr std::string_view ftn_replies = "X-FTN-Replies";
inline constexpr std::string_view ftn_date_text = "X-FTN-Date-Text";
inline constexpr std::string_view ftn_line_ends = "X-FTN-Line-Ends";
inline constexpr std::string_view ftn_control_lead = "X-FTN-Control-Lead";
inline constexpr std::string_view ftn_kludge = "X-FTN-Kludge";

// Writes the entry; the stream's state tells whether it was written.
void write_mbox_entry(const MessageHeader& header, std::string_view control, std::string_view text,
                      std::ostream& out);

}  // namespace msgbase::cli
