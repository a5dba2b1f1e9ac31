// One message as an mbox entry (mboxrd): a From_ line, the mail fields of mail_message, the
// body and a blank line, so that import_mbox_entry gives the message back byte for byte.
#pragma once

#include <ostream>
#include <string_view>

#include "cli/mail_message.h"
#include "msgbase/records.h"

namespace msgbase::cli {

// Writes the entry; the stream's state tells whether it was written.
void write_mbox_entry(const MessageHeader& header, std::string_view control, std::string_view text,
                      std::ostream& out);

}  // namespace msgbase::cli
