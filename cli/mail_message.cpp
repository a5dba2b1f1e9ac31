#include "cli/mail_message.h"

#include <algorithm>

#include "cli/header_text.h"
#include "cli/mail_date.h"
#include "cli/mail_header.h"
#include "cli/message_charset.h"
#include "cli/utc_zone.h"

namespace msgbase::cli {

namespace {

constexpr std::size_t base64_line = 76;

// How the line ends of a text become the LF of a mail body and back.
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

// The lines of a UTF-8 text, each ended by LF (the last one too).
std::string lf_lines(std::string_view text, const LineEnds& ends) {
    std::string body;
    body.reserve(text.size() + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(ends.end, start);
        const std::size_t next =
            stop == std::string_view::npos ? text.size() : stop + ends.end.size();
        stop = std::min(stop, text.size());
        body.append(text.substr(start, stop - start));
        body += '\n';
        start = next;
    }
    return body;
}

// How often `part` stands in text, none overlapping.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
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

std::optional<std::string> kludge_message_id(std::string_view control, std::string_view name) {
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

MailMessage mail_message(const MessageHeader& header, std::string_view control,
                         std::string_view text, MailBody form) {
    MailMessage mail;
    std::vector<MailField>& fields = mail.fields;
    const MessageCharset charset(control);
    fields.push_back({"From", mailbox_value(field_text(header.from_name), header.origin, charset)});
    fields.push_back(
        {"To", mailbox_value(field_text(header.to_name), header.destination, charset)});
    fields.push_back({"Subject", unstructured_value(field_text(header.subject), charset)});
    const std::optional<std::string> zone = utc_zone(control);
    if (auto date = date_header(header.written, zone.value_or("-0000"))) {
        fields.push_back({"Date", std::move(*date)});
    }
    if (auto id = kludge_message_id(control, "MSGID:")) {
        fields.push_back({message_id_field, std::move(*id)});
    }
    if (auto id = kludge_message_id(control, "REPLY:")) {
        fields.push_back({in_reply_to_field, std::move(*id)});
    }
    fields.push_back({"MIME-Version", "1.0"});

    // Counted: the line ends, NULs and lines of the UTF-8 are those of the stored bytes.
    const MessageCharset::Utf8Size counted =
        form == MailBody::counted ? charset.utf8_size(text) : MessageCharset::Utf8Size{};
    const std::optional<std::string> utf8 = counted.counted ? std::nullopt : charset.to_utf8(text);
    const std::string_view lines_text = counted.counted ? text
                                        : utf8          ? std::string_view(*utf8)
                                                        : std::string_view{};
    const bool convertible = counted.counted ? counted.size.has_value() : utf8.has_value();
    const std::optional<LineEnds> ends = convertible ? line_ends_of(lines_text) : std::nullopt;
    const bool as_lines = ends && lines_text.find('\0') == std::string_view::npos;
    if (as_lines) {
        fields.push_back({"Content-Type", "text/plain; charset=utf-8"});
        fields.push_back({"Content-Transfer-Encoding", "8bit"});
    } else {
        fields.push_back({"Content-Type", "text/plain; charset=" + charset.label_of_stored()});
        fields.push_back({"Content-Transfer-Encoding", "base64"});
    }

    fields.push_back({ftn_attributes, hex_word(header.attributes)});
    fields.push_back({ftn_written, stamp_fields(header.written)});
    fields.push_back({ftn_arrived, stamp_fields(header.arrived)});
    fields.push_back({ftn_utc_offset, std::to_string(header.utc_offset)});
    if (header.reply_to != 0) {
        fields.push_back({ftn_reply_to, std::to_string(header.reply_to)});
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
        fields.push_back({ftn_replies, std::move(replies)});
    }
    if (const std::string_view date_text = field_text(header.fts_date); !date_text.empty()) {
        fields.push_back({ftn_date_text, unstructured_value(date_text, charset)});
    }
    if (as_lines) {
        const std::string_view name = ends->end == "\r" ? "CR" : ends->end == "\n" ? "LF" : "CRLF";
        fields.push_back(
            {ftn_line_ends, std::string(name) + (ends->terminated ? "" : " unterminated")});
    }
    // Each kludge between two 0x01 bytes, the empty ones too.
    std::size_t start = 0;
    if (!control.empty() && control.front() != '\x01') {
        start = std::min(control.find('\x01'), control.size());
        fields.push_back({ftn_control_lead, unstructured_value(control.substr(0, start), charset)});
    }
    while (start < control.size()) {
        const std::size_t end = std::min(control.find('\x01', start + 1), control.size());
        fields.push_back(
            {ftn_kludge, unstructured_value(control.substr(start + 1, end - start - 1), charset)});
        start = end;
    }

    if (as_lines && counted.counted) {
        const auto line_ends = count_of(lines_text, ends->end);
        mail.body_lines = line_ends + (ends->terminated ? 0 : 1);
        mail.body_size = *counted.size - line_ends * ends->end.size() + mail.body_lines;
        return mail;
    }
    if (counted.counted) {
        const std::size_t encoded = (text.size() + 2) / 3 * 4;
        mail.body_lines = (encoded + base64_line - 1) / base64_line;
        mail.body_size = encoded + mail.body_lines;
        return mail;
    }
    if (as_lines) {
        mail.body = lf_lines(*utf8, *ends);  // the last line ended even when the text's is not
    } else {
        const std::string encoded = base64_encode(text);
        for (std::size_t at = 0; at < encoded.size(); at += base64_line) {
            mail.body.append(std::string_view(encoded).substr(at, base64_line)).append("\n");
        }
    }
    mail.body_size = mail.body.size();
    mail.body_lines =
        static_cast<std::size_t>(std::count(mail.body.begin(), mail.body.end(), '\n'));
    return mail;
}

}  // namespace msgbase::cli
