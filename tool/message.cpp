/*
 * Builds the header in two passes: the typed fields are copied first, then those still empty are
 * filled from the text or the defaults.
 */
#include "tool/message.h"

#include "msgbase/area.h"
#include "msgbase/dates.h"
#include "support/bytes.h"

namespace msgbase {

MessageHeader compose_header(const MessageHeader& typed, const MessageText& text) {
    MessageHeader header{};
    set_from_name(header, from_name(typed));
    set_to_name(header, to_name(typed));
    set_subject(header, subject(typed));
    if (from_name(header).empty()) {
        // One byte stays free for the ending NUL. A text without a name leaves the sender empty.
        set_from_name(header, sender_from_text(text, sizeof header.from_name - 1));
    }
    if (to_name(header).empty()) {
        set_to_name(header, default_to_name);
    }
    if (subject(header).empty()) {
        set_subject(header, default_subject);
    }
    header.attributes = attr_private;
    header.written = current_stamp();
    header.arrived = header.written;
    return header;
}

}  // namespace msgbase
