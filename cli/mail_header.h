// Header field values of mail (RFC 5322 with RFC 2047 encoded words) made from and read
// back into the stored bytes of a message's names, subject and kludges, exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/message_charset.h"
#include "msgbase/records.h"

namespace msgbase::cli {

std::string base64_encode(std::string_view bytes);
// Characters outside the alphabet (line ends) are skipped; none for a broken input.
std::optional<std::string> base64_decode(std::string_view text);

// An unstructured value: the bytes as they are when they are plain printable ASCII that
// no reader changes, else encoded words (UTF-8 where that is exact, else the stored bytes
// under the charset's own name).
std::string unstructured_value(std::string_view stored, const MessageCharset& charset);
void append_unstructured_value(std::string& out, std::string_view stored,
                               const MessageCharset& charset);

// What unstructured_value made, back to stored bytes. Words in UTF-8 go back into the
// message's charset; words in another charset are taken as stored bytes when
// `other_words_stored`, else converted to UTF-8 (mail from elsewhere).
std::string decoded_value(std::string_view value, const MessageCharset& charset,
                          bool other_words_stored);

// "Name <local@fN.nN.zN.fidonet>" (pN. first for a point) for a name and its address.
std::string mailbox_value(std::string_view stored_name, const NetAddress& address,
                          const MessageCharset& charset);
void append_mailbox_value(std::string& out, std::string_view stored_name, const NetAddress& address,
                          const MessageCharset& charset);
// "local@..." as mailbox_value writes it after the name.
std::string mail_address(std::string_view stored_name, const NetAddress& address);
void append_mail_address(std::string& out, std::string_view stored_name, const NetAddress& address);

struct Mailbox {
    std::string name;  // stored bytes
    NetAddress address{};
    bool has_address = false;  // the domain named a FidoNet address
};

Mailbox parsed_mailbox(std::string_view value, const MessageCharset& charset,
                       bool other_words_stored);

}  // namespace msgbase::cli
