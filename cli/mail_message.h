// One message as mail carries it: the header fields and the body that export writes into an
// mbox entry and the news server into an article. Names, subject and text go into UTF-8 from
// the message's charset where that can be undone exactly, else the stored bytes are carried
// as they are (encoded words, base64); X-FTN- fields carry every kludge and header field
// that mail has no place for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view in_reply_to_field = "In-Reply-To";
inline constexpr std::string_view message_id_field = "Message-ID";

struct MailField {
    std::string_view name;
    std::string value;  // one line, no line end
};

struct MailMessage {
    // From, To, Subject, Date (when the stamp is a date), Message-ID and In-Reply-To (when
    // MSGID and REPLY give them), the MIME fields, then the X-FTN- fields.
    std::vector<MailField> fields;
    // Lines each ended by LF: the UTF-8 text, or base64 of the stored bytes.
    std::string body;
    // The size of the body with its LFs, and its lines.
    std::size_t body_size = 0;
    std::size_t body_lines = 0;
};

MailMessage mail_message(const MessageHeader& header, std::string_view control,
                         std::string_view text);

// Takes the fields of a message's mail head one by one, in mail_message's order.
class MailFieldSink {
  public:
    // `value` lives only through the call.
    virtual void field(std::string_view name, std::string_view value) = 0;

  protected:
    ~MailFieldSink() = default;
};

struct MailBodySize {
    std::size_t size = 0;  // with its LFs
    std::size_t lines = 0;
};

// The fields of mail_message given to `sink` as each is made, and the size of its body,
// counted from the stored text where the charset allows instead of made. Each value is made
// in `scratch`, which the caller keeps from one message to the next, so that no field needs
// a string of its own.
MailBodySize mail_fields(const MessageHeader& header, std::string_view control,
                         std::string_view text, MailFieldSink& sink, std::string& scratch);

// "<serial@domain>" from the MSGID or REPLY kludge ("MSGID:", "REPLY:") of control
// information, whose value is "zone:net/node.point serial"; none without one of that form.
std::optional<std::string> kludge_message_id(std::string_view control, std::string_view name);
// kludge_message_id appended to out; false, with out as it was, without one.
bool append_kludge_message_id(std::string& out, std::string_view control, std::string_view name);

}  // namespace msgbase::cli
