#include "cli/mbox_write.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/header_text.h"
#include "cli/mail_date.h"
#include "cli/mail_header.h"
#include "cli/message_charset.h"
#include "cli/utc_zone.h"

namespace msgbase::cli {

namespace {

constexpr std::size_t base64_line = 76;

// How the line ends of a text become the LF of an mbox body and back.
struct LineEnds {
    std::string_view end;  // "\r", "\n" or "\r\n"
    bool terminated;       // the text ends with one (or is empty)
};

std::optional<LineEnds> line_ends_of(std::string_view text) {
    const bool cr = text.find('\r') != std::string_view::npos;
    const bool lf = text.find('\n') != std::string_view::npos;
    std::string_view end = "\r";
    if (cr && lf) {
        // CRLF throughout when every CR stands before an LF and there are no other LFs.
        std::size_t pairs = 0;
        for (std::size_t cr_at = text.find('\r'); cr_at != std::string_view::npos;
             cr_at = text.find('\r', cr_at + 1)) {
            if (cr_at + 1 == text.size() || text[cr_at + 1] != '\n') {
                return std::nullopt;
            }
            ++pairs;
        }
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != pairs) {
            return std::nullopt;
        }
        end = "\r\n";
    } else if (lf) {
        end = "\n";
    }
    return LineEnds{end, text.empty() || text.ends_with(end)};
}

// The lines of a UTF-8 text with LF ends, each "From " line quoted as mboxrd quotes it.
std::string mbox_body(std::string_view text, const LineEnds& ends) {
    std::string body;
    body.reserve(text.size() + 16);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(ends.end, start);
        const std::size_t next =
            stop == std::string_view::npos ? text.size() : stop + ends.end.size();
        stop = std::min(stop, text.size());
        const std::string_view line = text.substr(start, stop - start);
        if (line.find_first_not_of('>') != std::string_view::npos &&
            line.substr(line.find_first_not_of('>')).starts_with("From ")) {
            body += '>';
        }
        body.append(line);
        body += '\n';
        start = next;
    }
    return body;
}

void header_line(std::ostream& out, std::string_view name, std::string_view value) {
    out << name << ": " << value << '\n';
}

// "<serial@domain>" from a MSGID or REPLY value "zone:net/node.point serial"; none when it
// is not of that form.
std::optional<std::string> message_id(std::string_view control, std::string_view name) {
    for (const std::string& kludge : kludges_of(control)) {
        std::string_view value(kludge);
        if (!value.starts_with("\x01") || !value.substr(1).starts_with(name)) {
            continue;
        }
        value.remove_prefix(1 + name.size());
        while (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        const std::size_t space = value.find(' ');
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view origin = value.substr(0, space);
        const std::string_view serial = value.substr(space + 1);
        const auto safe = [](std::string_view part, std::string_view allowed) {
            return !part.empty() && part.find_first_not_of(allowed) == std::string_view::npos;
        };
        constexpr std::string_view hex = "0123456789abcdefABCDEF";
        if (!safe(origin, "0123456789:/.@abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ||
            !safe(serial, hex)) {
            return std::nullopt;
        }
        std::string domain(origin);
        for (char& c : domain) {
            if (c == ':' || c == '/' || c == '@') {
                c = '.';
            }
        }
        std::string id(1, '<');
        id.append(serial).append("@").append(domain).append(".fidonet>");
        return id;
    }
    return std::nullopt;
}

// "0x" and eight upper-case hex digits.
std::string hex_word(std::uint32_t value) {
    std::string text = "0x00000000";
    for (std::size_t at = text.size(); value != 0; value >>= 4) {
        text[--at] = "0123456789ABCDEF"[value & 0x0Fu];
    }
    return text;
}

}  // namespace

void write_mbox_entry(const MessageHeader& header, std::string_view control, std::string_view text,
                      std::ostream& out) {
    const MessageCharset charset(control);
    const std::string_view from_name = field_text(header.from_name);
    out << "From " << address_spec(from_name, header.origin) << ' '
        << from_line_date(header.written) << '\n';
    header_line(out, "From", mailbox_value(from_name, header.origin, charset));
    header_line(out, "To", mailbox_value(field_text(header.to_name), header.destination, charset));
    header_line(out, "Subject", unstructured_value(field_text(header.subject), charset));
    const std::optional<std::string> zone = utc_zone(control);
    if (const auto date = date_header(header.written, zone.value_or("-0000"))) {
        header_line(out, "Date", *date);
    }
    if (const auto id = message_id(control, "MSGID:")) {
        header_line(out, "Message-ID", *id);
    }
    if (const auto id = message_id(control, "REPLY:")) {
        header_line(out, "In-Reply-To", *id);
    }
    header_line(out, "MIME-Version", "1.0");

    const std::optional<std::string> utf8 = charset.to_utf8(text);
    const std::optional<LineEnds> ends = utf8 ? line_ends_of(*utf8) : std::nullopt;
    const bool as_lines = ends && utf8->find('\0') == std::string::npos;
    if (as_lines) {
        header_line(out, "Content-Type", "text/plain; charset=utf-8");
        header_line(out, "Content-Transfer-Encoding", "8bit");
    } else {
        header_line(out, "Content-Type", "text/plain; charset=" + charset.label_of_stored());
        header_line(out, "Content-Transfer-Encoding", "base64");
    }

    header_line(out, ftn_attributes, hex_word(header.attributes));
    header_line(out, ftn_written, stamp_fields(header.written));
    header_line(out, ftn_arrived, stamp_fields(header.arrived));
    header_line(out, ftn_utc_offset, std::to_string(header.utc_offset));
    if (header.reply_to != 0) {
        header_line(out, ftn_reply_to, std::to_string(header.reply_to));
    }
    std::size_t last_reply = reply_slots;
    while (last_reply > 0 && header.replies[last_reply - 1] == 0) {
        --last_reply;
    }
    if (last_reply > 0) {
        std::string replies;
        for (std::size_t slot = 0; slot < last_reply; ++slot) {
            if (slot > 0) {
                replies += ' ';
            }
            replies += std::to_string(header.replies[slot]);
        }
        header_line(out, ftn_replies, replies);
    }
    if (const std::string_view date_text = field_text(header.fts_date); !date_text.empty()) {
        header_line(out, ftn_date_text, unstructured_value(date_text, charset));
    }
    if (as_lines) {
        const std::string_view name = ends->end == "\r" ? "CR" : ends->end == "\n" ? "LF" : "CRLF";
        header_line(out, ftn_line_ends,
                    std::string(name) + (ends->terminated ? "" : " unterminated"));
    }
    // Each kludge between two 0x01 bytes, the empty ones too.
    std::size_t start = 0;
    if (!control.empty() && control.front() != '\x01') {
        start = std::min(control.find('\x01'), control.size());
        header_line(out, ftn_control_lead, unstructured_value(control.substr(0, start), charset));
    }
    while (start < control.size()) {
        const std::size_t end = std::min(control.find('\x01', start + 1), control.size());
        header_line(out, ftn_kludge,
                    unstructured_value(control.substr(start + 1, end - start - 1), charset));
        start = end;
    }
    out << '\n';

    if (as_lines) {
        out << mbox_body(*utf8, *ends);  // the last line ended even when the text's is not
    } else {
        const std::string encoded = base64_encode(text);
        for (std::size_t at = 0; at < encoded.size(); at += base64_line) {
            out << std::string_view(encoded).substr(at, base64_line) << '\n';
        }
    }
    out << '\n';
}

}  // namespace msgbase::cli
