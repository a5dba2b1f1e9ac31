#include "tool/message.h"

#include <cstring>

#include "msgbase/dates.h"
#include "support/bytes.h"

namespace msgbase {

namespace {

template <std::size_t width>
void set_field(char (&field)[width], const char* text) {
    put_text(reinterpret_cast<std::uint8_t*>(field), width, text);
}

}  // namespace

MessageHeader compose_header(const MessageHeader& typed, const MessageText& text) {
    MessageHeader header{};
    set_field(header.from_name, typed.from_name);
    set_field(header.to_name, typed.to_name);
    set_field(header.subject, typed.subject);
    if (header.from_name[0] == '\0') {
        const std::string sender = sender_from_text(text, sizeof header.from_name - 1);
        set_field(header.from_name, sender.c_str());
    }
    if (header.to_name[0] == '\0') {
        set_field(header.to_name, default_to_name);
    }
    if (header.subject[0] == '\0') {
        set_field(header.subject, default_subject);
    }
    header.attributes = attr_private;
    header.written = current_stamp();
    header.arrived = header.written;
    return header;
}

}  // namespace msgbase
