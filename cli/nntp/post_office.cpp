/*
 * Turns one posted article into a stored message. PostOffice::post splits the article at its first
 * blank line, parses and checks the head, then rebuilds head and body as an mbox entry so that
 * parse_mbox_entry does the decoding. What comes back as UTF-8 is converted to the configured
 * charset, put into a fixed-width header with a string of control lines beside it, and appended to
 * the group's area. A refusal returns early with its reason in the outcome, before the area is
 * opened. Of the object's own members, posts on several threads change just the serial counter,
 * under its mutex.
 */
#include "cli/nntp/post_office.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>

#include "cli/area_writer.h"
#include "cli/charset.h"
#include "cli/header_text.h"
#include "cli/mail_message.h"
#include "cli/mbox_read.h"
#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "version.h"

namespace msgbase::cli::nntp {

namespace {

struct Field {
    std::string name;
    std::string value;
};

// Setting bit 0x20 in both bytes makes an upper-case ASCII letter equal to its lower-case one: 'F'
// (0x46) and 'f' (0x66) both give 0x66. Digits and '-' have the bit already.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The head's fields, continuation lines joined; none when a line is no field.
std::optional<std::vector<Field>> head_fields(std::string_view head) {
    std::vector<Field> fields;
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        start = end + 2;
        // A line starting with a blank continues the field before it, so it cannot be the first
        // line. Its leading blanks shrink to one space: "Subject: one" followed by a tab and "two"
        // gives "one two".
        if (line.starts_with(' ') || line.starts_with('\t')) {
            if (fields.empty()) {
                return std::nullopt;
            }
            fields.back().value.append(" ").append(trimmed(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, makes the whole head invalid, not
        // just that line.
        if (colon == 0 || colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = line.substr(0, colon);
        // The colon may come late in a line of plain prose; a space or control byte before it
        // shows that the line is no field.
        if (std::any_of(name.begin(), name.end(), [](char c) { return c <= 0x20 || c >= 0x7F; })) {
            return std::nullopt;
        }
        fields.push_back({std::string(name), std::string(trimmed(line.substr(colon + 1)))});
    }
    return fields;
}

// The first field of that name, in either letter case, or null. The pointer leads into the vector,
// so it holds as long as the vector is neither changed nor destroyed.
const Field* field_named(const std::vector<Field>& fields, std::string_view name) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
        return same_name(field.name, name);
    });
    return found != fields.end() ? &*found : nullptr;
}

// "zone:net/node.point serial" of a MSGID kludge that kludge_message_id made `id` of, so
// that a reply names it in its REPLY kludge; none for an id of another form.
std::optional<std::string> fidonet_id_of(std::string_view id) {
    constexpr std::string_view domain_end = ".fidonet>";
    const std::size_t at = id.find('@');
    if (!id.starts_with('<') || !id.ends_with(domain_end) || at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view serial = id.substr(1, at - 1);
    // The length cannot wrap below zero: domain_end holds no '@', so the one found lies before it.
    std::string_view domain = id.substr(at + 1, id.size() - at - 1 - domain_end.size());
    std::vector<std::string_view> parts;
    while (!domain.empty()) {
        const std::size_t dot = domain.find('.');
        parts.push_back(domain.substr(0, dot));
        domain = dot == std::string_view::npos ? std::string_view{} : domain.substr(dot + 1);
    }
    // A part is one to five decimal digits. An empty part, as between two dots in a row, or a word
    // makes the id one of another form.
    const auto number = [](std::string_view part) {
        return !part.empty() && part.size() <= 5 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (serial.empty() || (parts.size() != 3 && parts.size() != 4) ||
        !std::all_of(parts.begin(), parts.end(), number)) {
        return std::nullopt;
    }
    std::string origin =
        std::string(parts[0]) + ":" + std::string(parts[1]) + "/" + std::string(parts[2]);
    if (parts.size() == 4) {
        origin += "." + std::string(parts[3]);
    }
    return origin + " " + std::string(serial);
}

// "local" of a From value that names no one: "local@domain" or "<local@domain>".
std::string address_local_part(std::string_view from) {
    // The last '<' is taken, so that one inside a display name does not start the address. Without
    // a '<' or an '@' the text runs from the start or to the end.
    const std::size_t open = from.rfind('<');
    if (open != std::string_view::npos) {
        from.remove_prefix(open + 1);
    }
    return std::string(trimmed(from.substr(0, from.find('@'))));
}

// The last id of a References value.
std::string last_reference(std::string_view references) {
    // References lists the oldest article first, so its last id is the article being answered. An
    // id without its closing '>' counts as none.
    const std::size_t open = references.rfind('<');
    if (open == std::string_view::npos) {
        return "";
    }
    const std::size_t close = references.find('>', open);
    return close == std::string_view::npos ? ""
                                           : std::string(references.substr(open, close - open + 1));
}

std::string address_text_of(const NetAddress& address) {
    std::string text = std::to_string(address.zone);
    text.append(":").append(std::to_string(address.net));
    text.append("/").append(std::to_string(address.node));
    // Point 0 is the node itself and is left out: 2:5020/1042, not 2:5020/1042.0.
    if (address.point != 0) {
        text.append(".").append(std::to_string(address.point));
    }
    return text;
}

// The CHRS value that names an iconv charset in FidoNet's way.
std::string chrs_value(const std::string& iconv_name) {
    if (iconv_name == "UTF-8" || iconv_name == "UTF8") {
        return "UTF-8 4";
    }
    if (iconv_name == "ISO-8859-1") {
        return "LATIN-1 2";
    }
    // Other charsets keep their iconv name: CP866 gives "CP866 2".
    return iconv_name + " 2";
}

// "+HHMM" / "-HHMM" without the plus, as TZUTC writes it, of the local zone now.
std::string local_zone() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is split off before the division, as hours and
    // minutes would otherwise both come out negative: -12600 s is -210 minutes, magnitude 210,
    // written "-0330"; 19800 s gives "0530".
    const long minutes = local.tm_gmtoff / 60;
    const long magnitude = minutes < 0 ? -minutes : minutes;
    char text[40];
    std::snprintf(text, sizeof text, "%s%02ld%02ld", minutes < 0 ? "-" : "", magnitude / 60,
                  magnitude % 60);
    return text;
}

// Bytes cut to fit a field of `width` with its NUL, never inside a UTF-8 character.
template <std::size_t width>
void put_field(char (&to)[width], std::string_view bytes, bool utf8) {
    std::size_t length = std::min(bytes.size(), width - 1);
    // bytes[length] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx)
    // the cut lies inside a character, so the cut moves back to that character's first byte. With
    // a width of 36 the cut starts at 35; a two-byte character at 34 and 35 moves it to 34.
    while (utf8 && length < bytes.size() && length > 0 &&
           (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::copy_n(bytes.data(), length, to);
    // Fills the rest of the field, at least one byte, so that it ends in NUL and no earlier bytes
    // remain behind the text.
    std::fill(to + length, to + width, '\0');
}

// An mboxrd body of the article's body (line ends LF, "From " lines quoted), so that the
// mbox reader's unquoting gives its lines back as they were posted.
std::string as_mbox_body(std::string_view body) {
    std::string lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t end = body.find("\r\n", start);
        const std::string_view line = body.substr(start, end - start);
        // Lines already quoted get one more '>', or unquoting would take away one that the poster
        // wrote: "From x" becomes ">From x" and ">From x" becomes ">>From x". A line of nothing
        // but '>' stays as it is.
        const std::size_t quotes = line.find_first_not_of('>');
        if (quotes != std::string_view::npos && line.substr(quotes).starts_with("From ")) {
            lines += '>';
        }
        lines.append(line).append("\n");
        start = end + 2;
    }
    return lines;
}

}  // namespace

// The groups are held by reference: the caller's vector has to outlive this object and must not
// change while posts run.
PostOffice::PostOffice(const std::vector<Group>& groups, PostSettings settings)
    : groups_(groups), settings_(std::move(settings)) {}

std::string PostOffice::next_serial() {
    // Seconds since 1970 make serials that a restart does not repeat; within a second they
    // count on.
    const std::lock_guard<std::mutex> hold(serial_mutex_);
    // The greater of the two keeps serials rising within a second, and also when the clock is set
    // back: after 1000, a clock at 1000 gives 1001 and a clock at 1005 gives 1005.
    last_serial_ =
        std::max<std::uint32_t>(last_serial_ + 1, static_cast<std::uint32_t>(std::time(nullptr)));
    char text[12];
    std::snprintf(text, sizeof text, "%08x", last_serial_);
    return text;
}

PostOutcome PostOffice::post(std::string_view article) {
    PostOutcome outcome;
    // An article starting with an empty line has an empty head. Otherwise, in "A: b\r\n\r\nHi\r\n"
    // the blank is found at 4: the head is the first 6 bytes, with the line end that head_fields
    // steps by, and the body starts at 8. Without an empty line everything is head and the body is
    // empty.
    const std::size_t blank = article.starts_with("\r\n") ? 0 : article.find("\r\n\r\n");
    const std::string_view head =
        blank == std::string_view::npos ? article : article.substr(0, blank == 0 ? 0 : blank + 2);
    const std::string_view body = blank == std::string_view::npos
                                      ? std::string_view{}
                                      : article.substr(blank == 0 ? 2 : blank + 4);
    const std::optional<std::vector<Field>> fields = head_fields(head);
    if (!fields) {
        outcome.problem = "the article's head holds a line that is no header field";
        return outcome;
    }
    // Presence alone is tested here, not content. The code below relies on it when it follows the
    // pointers for Newsgroups and From without a null check.
    for (const char* required : {"From", "Newsgroups", "Subject"}) {
        if (field_named(*fields, required) == nullptr) {
            outcome.problem = std::string("the article has no ") + required + " field";
            return outcome;
        }
    }
    const std::string_view newsgroups = field_named(*fields, "Newsgroups")->value;
    if (newsgroups.find(',') != std::string_view::npos) {
        outcome.problem = "an article goes to one group here";
        return outcome;
    }
    const auto group = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return g.name == trimmed(newsgroups); });
    if (group == groups_.end()) {
        outcome.problem = "no such newsgroup";
        return outcome;
    }
    // An absent field passes. Another encoding, such as quoted-printable, is refused by name
    // before the body is read.
    if (const Field* encoding = field_named(*fields, "Content-Transfer-Encoding");
        encoding != nullptr && !same_name(encoding->value, "7bit") &&
        !same_name(encoding->value, "8bit") && !same_name(encoding->value, "base64")) {
        outcome.problem = "the body is " + encoding->value + "; 7bit, 8bit or base64 are taken";
        return outcome;
    }

    // The article as other mail, read as import reads it: names, subject, date and text in
    // UTF-8. Fields this program writes for its own messages are not taken from clients.
    std::string entry;
    // Fields go in unfolded, one line each. The length test lets a field named exactly "X-FTN-"
    // through, as it has nothing after the prefix.
    for (const Field& field : *fields) {
        if (!(field.name.size() > 6 && same_name(field.name.substr(0, 6), "X-FTN-"))) {
            entry.append(field.name).append(": ").append(field.value).append("\n");
        }
    }
    entry.append("\n").append(as_mbox_body(body));
    MessageParts parts{};
    std::string problem;
    if (!parse_mbox_entry(entry, parts, problem)) {
        outcome.problem = problem;
        return outcome;
    }
    // Everything from here on treats the text as UTF-8, both in the conversion and in the cutting
    // of fields.
    if (!valid_utf8(parts.text)) {
        outcome.problem = "the text is in no charset this server knows";
        return outcome;
    }

    const std::optional<std::string> charset = iconv_charset(settings_.charset);
    const bool to_utf8 = charset && (*charset == "UTF-8" || *charset == "UTF8");
    // For a UTF-8 area the bytes are copied without a conversion. With an unknown charset the
    // UTF-8 fallback just lets the lambda run; the test of charset below refuses the article
    // anyway.
    const auto stored = [&](std::string_view utf8) -> std::optional<std::string> {
        return to_utf8 ? std::make_optional(std::string(utf8))
                       : convert_exactly(utf8, "UTF-8", charset.value_or("UTF-8"));
    };
    MessageHeader header{};
    std::string from_name(field_text(parts.header.from_name));
    // A From value with a bare address has no name to show, so the part before the '@' stands in
    // for it.
    if (from_name.empty()) {
        from_name = address_local_part(field_named(*fields, "From")->value);
    }
    const std::optional<std::string> from = stored(from_name);
    const std::optional<std::string> subject = stored(field_text(parts.header.subject));
    std::string text_utf8 = parts.text;
    // Added before the conversion, so that an origin text the charset cannot carry refuses the
    // article as well. The tear line has to begin a line, so text not ending in '\r' gets one
    // first; empty text needs none.
    if (group->echo && !settings_.origin.empty()) {
        if (!text_utf8.empty() && !text_utf8.ends_with('\r')) {
            text_utf8 += '\r';
        }
        text_utf8 += std::string("--- msgbase ") + project_version +
                     "\r * Origin: " + settings_.origin + " (" +
                     address_text_of(settings_.address) + ")\r";
    }
    const std::optional<std::string> text = stored(text_utf8);
    if (!charset || !from || !subject || !text) {
        outcome.problem =
            "the article holds characters that " + settings_.charset + " cannot carry";
        return outcome;
    }
    put_field(header.from_name, *from, to_utf8);
    put_field(header.to_name, "All", false);
    put_field(header.subject, *subject, to_utf8);
    header.origin = settings_.address;
    header.destination = NetAddress{settings_.address.zone, 0, 0, 0};
    header.attributes = attr_local;
    std::string control;
    std::string zone;
    // Of the parsed control lines the time zone alone is kept; the others are dropped and written
    // anew below. The 7 bytes skipped are \x01, "TZUTC" and the colon, so the value keeps its
    // leading space.
    for (const std::string& kludge : kludges_of(parts.control)) {
        if (kludge.starts_with("\x01TZUTC:")) {
            zone = kludge.substr(7);
        }
    }
    // A zero date means that the article gave none. The stamp is then the current time, and the
    // zone has to change with it, with the leading space that a parsed value would have.
    if (parts.header.written.date != 0) {
        header.written = parts.header.written;
    } else {
        header.written = current_stamp();
        zone = " " + local_zone();
    }
    header.arrived = current_stamp();
    char date_text[date_text_size];
    put_field(header.fts_date, stamp_to_text(header.written, date_text), false);

    // Control lines follow one another without a separator; the \x01 in front of each marks where
    // it begins.
    control += "\x01MSGID: " + address_text_of(settings_.address) + " " + next_serial();
    // An id that did not come from a FidoNet address yields no REPLY line, and the article is
    // still taken.
    if (const Field* references = field_named(*fields, "References")) {
        if (const auto reply = fidonet_id_of(last_reference(references->value))) {
            control += "\x01REPLY: " + *reply;
        }
    }
    control += std::string("\x01PID: msgbase ") + project_version;
    // The literal is split because \x takes as many hex digits as follow: in "\x01CHRS" the C
    // would join the escape and give the byte 0x1C.
    control +=
        "\x01"
        "CHRS: " +
        chrs_value(*charset);
    if (!zone.empty()) {
        control += "\x01TZUTC:" + zone;
    }

    AreaWriter writer;
    // The steps run in order and stop at the first that fails, which leaves its reason in problem.
    // The close counts too: the article is reported as posted after it succeeded.
    if (!writer.open(group->area, problem) || !writer.append(header, control, *text, problem) ||
        !writer.close(problem)) {
        outcome.problem = problem;
        return outcome;
    }
    outcome.posted = true;
    outcome.group = group->name;
    // Taken from the control text just written, so the id the client is told matches the stored
    // MSGID.
    outcome.message_id = kludge_message_id(control, "MSGID:").value_or("");
    return outcome;
}

}  // namespace msgbase::cli::nntp
