/*
 * Writes one message as an mboxrd entry: mail_message makes the fields and the body, and the
 * quoting is added only as the body goes out.
 */
#include "cli/mbox_write.h"

#include "cli/header_text.h"
#include "cli/mail_date.h"
#include "cli/mail_header.h"

namespace msgbase::cli {

namespace {

// Each line of the body, a "From " line (after any '>') quoted as mboxrd quotes it.
void write_mbox_body(std::string_view body, std::ostream& out) {
    std::size_t start = 0;
    while (start < body.size()) {
        // Relies on the last line ending in LF too, as MailMessage says: npos + 1 would wrap to 0.
        const std::size_t stop = body.find('\n', start);
        const std::string_view line = body.substr(start, stop - start);
        const std::size_t quotes = line.find_first_not_of('>');
        // Lines already quoted get one more '>', so that the reader can always take one off:
        // ">From " goes out as ">>From ".
        if (quotes != std::string_view::npos && line.substr(quotes).starts_with("From ")) {
            out << '>';
        }
        out << line << '\n';
        start = stop + 1;
    }
}

}  // namespace

void write_mbox_entry(const MessageHeader& header, std::string_view control, std::string_view text,
                      std::ostream& out) {
    const MailMessage mail = mail_message(header, control, text);
    out << "From " << mail_address(field_text(header.from_name), header.origin) << ' '
        << from_line_date(header.written) << '\n';
    for (const MailField& field : mail.fields) {
        out << field.name << ": " << field.value << '\n';
    }
    out << '\n';
    write_mbox_body(mail.body, out);
    // MboxReader needs this empty line to see the next From_ line.
    out << '\n';
}

}  // namespace msgbase::cli
