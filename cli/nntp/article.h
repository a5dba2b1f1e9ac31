// A message as a news article: the mail fields and body of mail_message (the conversion
// export uses) with the fields news adds, lines ended by CRLF, and its overview line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/messages.h"

namespace msgbase::cli::nntp {

// The fields of the overview, in the order OVER gives them (LIST OVERVIEW.FMT).
inline constexpr const char* overview_format[] = {
    "Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines"};

struct Article {
    std::string message_id;
    std::string head;  // the header lines, each ended by CRLF (not made for the overview)
    std::size_t head_bytes = 0;
    std::string body;  // the body lines, each ended by CRLF, not dot-stuffed
    std::string subject, from, date, references;
    std::size_t lines = 0;       // of the body
    std::size_t body_bytes = 0;  // of the body with its CRLFs
};

// The article of a message of a group. Its Message-ID comes from its MSGID kludge, else
// stable_message_id; References from its REPLY kludge.
Article format_article(const WholeMessage& message, const std::string& group);

// Overview lines of messages, each with the fields and counts format_article gives, made
// without the article's head or body and with buffers kept from one message to the next.
class Overview {
  public:
    // Appends the overview line of the message as article `number` of `group` to out:
    // "number TAB subject TAB from TAB date TAB message-id TAB references TAB bytes TAB
    // lines" ended by CRLF, tabs and line ends inside the values made spaces.
    void append_line(std::string& out, std::uint32_t number, const WholeMessage& message,
                     const std::string& group);

  private:
    Article article_;
    std::string scratch_;
};

// "<uid@group.msgbase>": the id of a message without MSGID, from its area's group and uid.
std::string stable_message_id(std::uint32_t uid, const std::string& group);
// The Message-ID format_article gives the message, without making the article.
std::string article_message_id(const WholeMessage& message, const std::string& group);
// The group and uid of an id stable_message_id made, or none.
struct StableId {
    std::string group;
    std::uint32_t uid;
};
std::optional<StableId> parse_stable_message_id(std::string_view id);

// Lines each ended by CRLF appended to out with a '.' put before each that begins with one.
void append_dot_stuffed(std::string& out, std::string_view lines);

}  // namespace msgbase::cli::nntp
