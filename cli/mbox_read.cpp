/*
 * Splits an mbox stream into entries and turns one entry back into header, control information and
 * text. MboxReader::next hands out an entry without its From_ line; parse_mbox_entry cuts it at
 * the first empty line into head and body, then takes one of two paths. An entry with an X-FTN-
 * field gets its charset from its own kludges, has its fields parsed strictly and its body turned
 * back into stored bytes. Other mail gets its text made UTF-8 where the declared charset is known.
 * The control information has to be decoded before names, subject and text, since it names their
 * charset.
 */
#include "cli/mbox_read.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/charset.h"
#include "cli/mail_date.h"
#include "cli/mail_header.h"
#include "cli/mbox_write.h"
#include "cli/message_charset.h"
#include "msgbase/area.h"
#include "msgbase/area_file.h"

namespace msgbase::cli {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Field names compare without regard to case. The sizes are compared first, so std::equal cannot
// run past the end of b; the casts are needed because std::tolower is undefined for a negative
// char.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The header fields in order, continuation lines joined to theirs.
Fields header_fields(std::string_view head) {
    Fields fields;
    std::size_t start = 0;
    while (start < head.size()) {
        // A last line without LF ends at the size of the head; start then lands one past it and
        // the loop stops.
        const std::size_t end = std::min(head.find('\n', start), head.size());
        std::string_view line = head.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        start = end + 1;
        // The continuation keeps its leading blank, which parts it from the text before: "Subject:
        // a" and " b" give "a b". A blank-led line before any field has nothing to join and is
        // looked at for a colon like the others.
        if ((line.starts_with(' ') || line.starts_with('\t')) && !fields.empty()) {
            fields.back().second += line;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            fields.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                std::string(line.substr(colon + 1)));
        }
    }
    // Trimming waits until all continuation lines are joined, so that blanks at a fold inside a
    // value survive.
    for (auto& field : fields) {
        field.second = std::string(trimmed(field.second));
    }
    return fields;
}

// The first field of that name wins, and null means there is none. The pointer leads into
// `fields`, which has to outlive it.
const std::string* field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (same_name(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Keeps at most width - 1 bytes, so the field always ends in NUL: a width of 20 takes 19 bytes of
// a longer value. The rest is zeroed, so nothing of an earlier value stays behind.
template <std::size_t width>
void copy_field(char (&to)[width], std::string_view bytes) {
    const std::size_t length = std::min(bytes.size(), width - 1);
    std::copy_n(bytes.data(), length, to);
    std::fill(to + length, to + width, '\0');
}

// The parameter `name` of a Content-Type value, in lower case; empty when absent.
std::string content_parameter(std::string_view value, std::string_view name) {
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // For "charset", the value text/plain; charset="UTF-8"; format=flowed gives utf-8: cut at the
    // next semicolon, quotes dropped, blanks trimmed.
    const std::size_t at = lower.find(std::string(name) + "=");
    if (at == std::string::npos) {
        return "";
    }
    std::string result = lower.substr(at + name.size() + 1);
    result = result.substr(0, result.find(';'));
    result.erase(std::remove(result.begin(), result.end(), '"'), result.end());
    return std::string(trimmed(result));
}

// The body's lines with mboxrd quoting undone, each ended by `end`.
std::string unquoted_lines(std::string_view body, std::string_view end) {
    std::string text;
    text.reserve(body.size());
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t stop = std::min(body.find('\n', start), body.size());
        std::string_view line = body.substr(start, stop - start);
        const std::size_t quotes = line.find_first_not_of('>');
        // One '>' comes off, however many there are: ">From " becomes "From " and ">>From "
        // becomes ">From ". A line with no '>' in front, or of nothing but '>', stays as it is.
        if (quotes != 0 && quotes != std::string_view::npos &&
            line.substr(quotes).starts_with("From ")) {
            line.remove_prefix(1);
        }
        text.append(line);
        // A last line that had no LF gets an end too; the caller takes it off where the message
        // had none.
        text.append(end);
        start = stop + 1;
    }
    return text;
}

// True only when the whole text is one number that fits the type: "0x1A" in base 16 gives 26,
// while "1A", "0x" and an empty text fail. `value` may have been written even on failure, as with
// "12x", so it counts only after true.
template <typename Number>
bool parse_number(std::string_view text, Number& value, int base = 10) {
    if (base == 16) {
        if (!text.starts_with("0x")) {
            return false;
        }
        text.remove_prefix(2);
    }
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && stop == text.data() + text.size() && !text.empty();
}

// The fields this program writes, into the header; false with the problem.
bool read_ftn_fields(const Fields& fields, const MessageCharset& charset, MessageHeader& header,
                     std::string& problem) {
    const auto bad = [&](std::string_view name) {
        problem = "its " + std::string(name) + " header is not one this program writes";
        return false;
    };
    // Here and below, a field that is absent leaves the header as it was and is no error; only one
    // that is present and malformed fails the entry.
    if (const std::string* value = field(fields, ftn_attributes);
        value && !parse_number(*value, header.attributes, 16)) {
        return bad(ftn_attributes);
    }
    for (const auto& [name, stamp] :
         {std::pair{ftn_written, &header.written}, std::pair{ftn_arrived, &header.arrived}}) {
        if (const std::string* value = field(fields, name)) {
            const std::optional<DosStamp> parsed = parsed_stamp_fields(*value);
            if (!parsed) {
                return bad(name);
            }
            *stamp = *parsed;
        }
    }
    if (const std::string* value = field(fields, ftn_utc_offset);
        value && !parse_number(*value, header.utc_offset)) {
        return bad(ftn_utc_offset);
    }
    if (const std::string* value = field(fields, ftn_reply_to);
        value && !parse_number(*value, header.reply_to)) {
        return bad(ftn_reply_to);
    }
    if (const std::string* value = field(fields, ftn_replies)) {
        std::string_view rest(*value);
        for (std::size_t slot = 0; !rest.empty(); ++slot) {
            const std::size_t space = std::min(rest.find(' '), rest.size());
            // The slot is checked before header.replies is indexed, so a list longer than
            // reply_slots fails instead of writing past the array. "12 34" fills slots 0 and 1;
            // two spaces in a row leave an empty number, which fails.
            if (slot == reply_slots || !parse_number(rest.substr(0, space), header.replies[slot])) {
                return bad(ftn_replies);
            }
            rest.remove_prefix(std::min(space + 1, rest.size()));
        }
    }
    if (const std::string* value = field(fields, ftn_date_text)) {
        copy_field(header.fts_date, decoded_value(*value, charset, true));
    }
    return true;
}

// The control information that the X-FTN-Control-Lead and X-FTN-Kludge fields hold.
std::string control_of(const Fields& fields, const MessageCharset& charset) {
    std::string control;
    for (const auto& [name, value] : fields) {
        if (same_name(name, ftn_control_lead)) {
            control += decoded_value(value, charset, true);
        } else if (same_name(name, ftn_kludge)) {
            // The 0x01 that begins each kludge is not in the field and is put back here. The lead
            // goes in as it stands, and the order of the fields is the order of the control
            // information.
            control += '\x01' + decoded_value(value, charset, true);
        }
    }
    return control;
}

// One X-FTN- field is enough to choose the strict path. The size test asks for at least one
// character after the prefix.
bool own_entry(const Fields& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const auto& f) {
        return f.first.size() > 6 && same_name(std::string_view(f.first).substr(0, 6), "X-FTN-");
    });
}

bool beyond_ascii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void mark_utf8(MessageParts& message) {
    if (beyond_ascii(message.text) && valid_utf8(message.text)) {
        // The literal is in two pieces because a hex escape takes every hex digit that follows,
        // and the C of CHRS is one.
        message.control +=
            "\x01"
            "CHRS: UTF-8 4";
    }
}

}  // namespace

bool MboxReader::next(std::string& entry) {
    entry.clear();
    std::string line;
    // Only the first call reads a From_ line here; later ones were read by the call before, which
    // left pending_ set. An empty input returns before not_mbox_ is set, so it does not count as a
    // file of another kind.
    if (!started_) {
        started_ = true;
        if (!std::getline(in_, line)) {
            return false;
        }
        not_mbox_ = !line.starts_with("From ");
        pending_ = !not_mbox_;
    }
    if (!pending_) {
        return false;
    }
    pending_ = false;
    bool last_empty = false;
    while (std::getline(in_, line)) {
        // Without an empty line before it, a "From " line belongs to the entry.
        if (last_empty && line.starts_with("From ")) {
            pending_ = true;
            break;
        }
        last_empty = line.empty();
        entry += line;
        entry += '\n';
    }
    if (last_empty) {
        // An entry read as "Subject: x", "", "Hi", "" keeps the first three lines. last_empty
        // means that an LF was just added, so the string is not empty here.
        entry.pop_back();  // the empty line that ends an entry
    }
    return true;
}

bool parse_mbox_entry(const std::string& entry, MessageParts& message, std::string& problem) {
    message = MessageParts{};
    std::size_t head_end = entry.find("\n\n");
    std::string_view head;
    std::string_view body;
    // The entry has no head: its first LF is already the empty line, and searching for two LFs
    // would cut the body at a later gap.
    if (entry.starts_with('\n')) {
        body = std::string_view(entry).substr(1);
    } else if (head_end == std::string::npos) {
        // A head with no body: next has taken off the empty line that would have marked its end.
        head = entry;
    } else {
        head = std::string_view(entry).substr(0, head_end + 1);
        body = std::string_view(entry).substr(head_end + 2);
    }
    const Fields fields = header_fields(head);
    const bool own = own_entry(fields);
    // The CHRS kludge names the charset of the others; it is ASCII itself.
    message.control = own ? control_of(fields, MessageCharset("")) : "";
    // The first pass over the kludges serves only to find CHRS, since it may have decoded the
    // others wrongly. They are decoded again below in the charset it named.
    const MessageCharset charset = own ? MessageCharset(message.control) : MessageCharset::utf8();
    if (own) {
        message.control = control_of(fields, charset);
    }
    MessageHeader& header = message.header;
    // The default zone stands only when the From or To field gives no address; one that is given
    // replaces the whole address, zone included.
    header.origin.zone = area_default_zone;
    header.destination.zone = area_default_zone;
    for (const auto& [name, address, set_name] :
         {std::tuple{"From", &header.origin, &set_from_name},
          std::tuple{"To", &header.destination, &set_to_name}}) {
        if (const std::string* value = field(fields, name)) {
            const Mailbox mailbox = parsed_mailbox(*value, charset, own);
            if (mailbox.has_address) {
                *address = mailbox.address;
            }
            set_name(header, mailbox.name);
        }
    }
    if (const std::string* value = field(fields, "Subject")) {
        set_subject(header, decoded_value(*value, charset, own));
    }
    if (own) {
        if (!read_ftn_fields(fields, charset, header, problem)) {
            return false;
        }
    } else if (const std::string* value = field(fields, "Date")) {
        // A date that cannot be parsed is no error and leaves both stamps unset. Mail has one
        // date, so it serves as written and arrived alike.
        if (const std::optional<MailDate> date = parsed_date_header(*value)) {
            header.written = date->stamp;
            header.arrived = date->stamp;
            if (!date->zone.empty()) {
                // TZUTC is written without a plus: "+0200" becomes "0200", while "-0500" keeps its
                // sign.
                message.control +=
                    "\x01TZUTC: " + (date->zone.front() == '+' ? date->zone.substr(1) : date->zone);
            }
        }
    }

    const std::string* encoding = field(fields, "Content-Transfer-Encoding");
    const std::string* type = field(fields, "Content-Type");
    const std::string declared = type ? content_parameter(*type, "charset") : "";
    // This path undoes no '>' quoting: base64 has no space, so none of its lines can begin with
    // "From ".
    if (encoding && same_name(*encoding, "base64")) {
        std::optional<std::string> bytes = base64_decode(body);
        if (!bytes) {
            problem = "its base64 body is broken";
            return false;
        }
        message.text = std::move(*bytes);
        // For an entry of this program the decoded bytes are the stored text itself, so neither
        // charset nor line ends are touched.
        if (!own) {
            const std::optional<std::string> from = iconv_charset(declared);
            if (from) {
                message.text = to_utf8_keeping_bytes(message.text, *from);
            }
            mark_utf8(message);
        }
        return true;
    }
    if (!own) {
        message.text = unquoted_lines(body, "\r");
        const std::optional<std::string> from = iconv_charset(declared);
        // Text declared as ASCII is left alone even if it holds 8-bit bytes; mark_utf8 then judges
        // by the bytes whether it is UTF-8. It runs after the conversion because it has to see the
        // final text.
        if (from && *from != "UTF-8" && *from != "US-ASCII" && *from != "ASCII") {
            message.text = to_utf8_keeping_bytes(message.text, *from);
        }
        mark_utf8(message);
        return true;
    }
    const std::string* ends = field(fields, ftn_line_ends);
    std::string_view style = ends ? std::string_view(*ends) : "CR";
    // Looked for before the style is cut at its first space: "LF unterminated" gives the flag and
    // then the style LF. Without the field, lines end in CR.
    const bool unterminated = style.ends_with(" unterminated");
    style = style.substr(0, style.find(' '));
    const std::string_view end = style == "LF" ? "\n" : style == "CRLF" ? "\r\n" : "\r";
    if (style != "CR" && style != "LF" && style != "CRLF") {
        problem = "its " + std::string(ftn_line_ends) + " header is not one this program writes";
        return false;
    }
    std::string text = unquoted_lines(body, end);
    // With CRLF unterminated, the lines a and b become six bytes, of which the last two are
    // dropped. This is done before the conversion, as `end` is measured in the bytes of the UTF-8
    // text.
    const std::size_t length =
        unterminated && text.ends_with(end) ? text.size() - end.size() : text.size();
    message.text = charset.from_utf8(std::string_view(text).substr(0, length));
    return true;
}

// Replaces the text only; the header and control information stay the caller's, and a CHRS kludge
// is added after what control holds. "a", CR LF, "b", LF becomes "a", CR, "b", CR, and a lone CR
// is kept.
void text_file_message(std::string_view file_bytes, MessageParts& message) {
    message.text.clear();
    message.text.reserve(file_bytes.size());
    for (std::size_t i = 0; i < file_bytes.size(); ++i) {
        if (file_bytes[i] == '\r' && i + 1 < file_bytes.size() && file_bytes[i + 1] == '\n') {
            continue;  // the LF that follows ends the line
        }
        message.text += file_bytes[i] == '\n' ? '\r' : file_bytes[i];
    }
    mark_utf8(message);
}

}  // namespace msgbase::cli
