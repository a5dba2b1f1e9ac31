/*
 * Turns stored bytes into header text and header text back into stored bytes. On the way out, a
 * value that passes the plain test is copied, or quoted when it is a name; other values become
 * base64 encoded words, in UTF-8 if the charset converts them. On the way in, the value is split
 * at spaces, each token is tried as an encoded word, and what does not decode stays as literal
 * text. Addresses travel as labels of the domain, so the local part is never read back. The append
 * functions extend the caller's string and leave what it already holds.
 */
#include "cli/mail_header.h"

#include <array>
#include <charconv>

#include "cli/charset.h"
#include "cli/decimal_text.h"

namespace msgbase::cli {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Stored bytes in one encoded word: 60 base64 characters, a word of at most 75.
constexpr std::size_t word_bytes = 45;

// Decides whether a value may stand in the header unencoded. An outer space could be lost in
// transit, and "=?" could be taken for an encoded word on reading, so both force encoding. Runs of
// spaces inside are allowed because decoded_value keeps them.
bool plain(std::string_view bytes) {
    if (bytes.empty()) {
        return true;
    }
    if (bytes.front() == ' ' || bytes.back() == ' ' || bytes.find("=?") != std::string_view::npos) {
        return false;
    }
    for (const char c : bytes) {
        // Works for signed and unsigned char alike: an eight-bit byte is negative and fails the
        // first test, or is above 0x7E and fails the second.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// The length of the UTF-8 sequence that `lead` begins (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Three bytes make a 24-bit group, read as four 6-bit indexes from the top. The bytes "Hi" (0x48
// 0x69) make the group 0x486900, indexes 18, 6 and 36, so "SGk" and one '='.
void append_base64(std::string& text, std::string_view bytes) {
    text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
    // inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended over the rest of the group.
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text += alphabet[(group >> shift) & 0x3F];
        }
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) {
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += left == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
}

// Cuts the bytes into words separated by one space. decoded_value drops the spaces between
// neighbouring words, so the cuts do not show in the text read back.
void append_encoded_words(std::string& words, std::string_view bytes, std::string_view label,
                          bool utf8) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = std::min(start + word_bytes, bytes.size());
        if (utf8) {
            // A word holds whole characters.
            std::size_t cut = start;
            // Advances by whole characters while they fit. After 44 ASCII bytes a two-byte
            // character would make 46, over 45, so the cut stays at 44 and the character opens the
            // next word.
            while (cut < bytes.size()) {
                const std::size_t next =
                    cut + sequence_length(static_cast<unsigned char>(bytes[cut]));
                if (next - start > word_bytes) {
                    break;
                }
                cut = next;
            }
            // At least one byte is taken, so the loop always moves on. The upper bound matters
            // when the last sequence is cut short and its lead byte promises more bytes than are
            // there.
            end = std::min(std::max(cut, start + 1), bytes.size());
        }
        if (start > 0) {
            words += ' ';
        }
        words.append("=?").append(label).append("?B?");
        append_base64(words, bytes.substr(start, end - start));
        words.append("?=");
        start = end;
    }
}

// Quoted-printable as encoded words use it ("_" is a space).
std::optional<std::string> q_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            bytes += ' ';
        } else if (text[i] == '=' && i + 2 < text.size()) {
            // An '=' with fewer than two characters after it does not get here and is kept as it
            // is. "=E9" gives the single byte 0xE9.
            unsigned value = 0;
            const auto [stop, error] =
                std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            // from_chars reports no error for "4G", it just stops after the 4; the check on stop
            // is what demands two hex digits.
            if (error != std::errc{} || stop != text.data() + i + 3) {
                return std::nullopt;
            }
            bytes += static_cast<char>(value);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// One decoded word: the label without any language suffix, and the bytes still in the charset that
// label names.
struct Word {
    std::string label;
    std::string bytes;
};

// "=?label?B?...?=" or "=?label?Q?...?=", or none.
std::optional<Word> encoded_word(std::string_view token) {
    if (!token.starts_with("=?") || !token.ends_with("?=") || token.size() < 8) {
        return std::nullopt;
    }
    const std::string_view inside = token.substr(2, token.size() - 4);
    const std::size_t first = inside.find('?');
    if (first == std::string_view::npos || first + 2 >= inside.size() || inside[first + 2] != '?') {
        return std::nullopt;
    }
    std::string label(inside.substr(0, first));
    // A label may carry a language after '*' (RFC 2231): "US-ASCII*EN" is looked up as "US-ASCII".
    if (const std::size_t language = label.find('*'); language != std::string::npos) {
        label.resize(language);
    }
    const char encoding = inside[first + 1];
    const std::string_view payload = inside.substr(first + 3);
    std::optional<std::string> bytes = encoding == 'B' || encoding == 'b'   ? base64_decode(payload)
                                       : encoding == 'Q' || encoding == 'q' ? q_decode(payload)
                                                                            : std::nullopt;
    if (!bytes) {
        return std::nullopt;
    }
    return Word{label, std::move(*bytes)};
}

// A label that iconv_charset has no name for counts as not UTF-8, and decoded_value then treats
// the word as one in another charset.
bool is_utf8_label(std::string_view label) {
    const std::optional<std::string> name = iconv_charset(label);
    return name && (*name == "UTF-8" || *name == "UTF8");
}

// Makes a readable local part, not a reversible one: "John Q. Public" becomes "John_Q__Public".
// The exact name travels in front of the address.
void append_local_part(std::string& local, std::string_view name) {
    // What each byte becomes in a local part: itself, '_', or nothing (0).
    static constexpr auto kept = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const bool letter =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            // The dot is missing here on purpose of the syntax: unquoted, it may not come first,
            // last or twice in a row, so it becomes '_' below.
            if (letter || std::string_view("!#$%&'*+-/=?^`{|}~").find(static_cast<char>(c)) !=
                              std::string_view::npos) {
                table[c] = static_cast<char>(c);
            } else if (c == ' ' || c == '.' || c == '_') {
                table[c] = '_';
            }
        }
        return table;
    }();
    const std::size_t before = local.size();
    // Each byte of the name yields at most one character, so this room is enough and is trimmed
    // after the loop.
    local.resize(before + name.size());
    char* out = local.data() + before;
    for (const char c : name) {
        const char becomes = kept[static_cast<unsigned char>(c)];
        *out = becomes;
        // A dropped byte is written as 0 without advancing, so the next one overwrites it or the
        // final resize cuts it off.
        out += becomes != 0 ? 1 : 0;
    }
    local.resize(static_cast<std::size_t>(out - local.data()));
    // A name that is empty or made of dropped bytes alone would leave nothing before the '@',
    // which is no valid address.
    if (local.size() == before) {
        local += "unknown";
    }
}

void append_quoted(std::string& text, std::string_view bytes) {
    text += '"';
    // Runs without a quote or backslash at once; each of those two after a backslash.
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t special = at;
        while (special < bytes.size() && bytes[special] != '"' && bytes[special] != '\\') {
            ++special;
        }
        text.append(bytes.substr(at, special - at));
        if (special < bytes.size()) {
            text += '\\';
            text += bytes[special];
        }
        // Steps over the escaped character, or past the end when no special one was left, which
        // ends the loop.
        at = special + 1;
    }
    text += '"';
}

// The labels pN, fN, nN and zN of a domain, into the address; false when it has none.
bool address_of_domain(std::string_view domain, NetAddress& address) {
    // Set by a zone label alone. Other labels fill their fields even when the result is false, so
    // the caller must go by the result.
    bool found = false;
    while (!domain.empty()) {
        const std::size_t dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        domain = dot == std::string_view::npos ? std::string_view{} : domain.substr(dot + 1);
        if (label.size() < 2) {
            continue;
        }
        std::uint16_t value = 0;
        const auto [stop, error] =
            std::from_chars(label.data() + 1, label.data() + label.size(), value);
        // The rest of the label must be a decimal number that fits 16 bits. This is also what
        // passes over "fidonet", which begins with 'f', and "n70000".
        if (error != std::errc{} || stop != label.data() + label.size()) {
            continue;
        }
        switch (label.front()) {
            case 'p':
                address.point = value;
                break;
            case 'f':
                address.node = value;
                break;
            case 'n':
                address.net = value;
                break;
            case 'z':
                address.zone = value;
                found = true;
                break;
            default:
                continue;
        }
    }
    return found;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    append_base64(text, bytes);
    return text;
}

// Collects 6 bits per character and emits a byte once 8 are there. For "SGk=", 18 and 6 give 12
// bits, so 0x48 goes out and 4 bits stay; 36 makes 10, so 0x69 goes out and the last 2 bits are
// dropped. Missing padding is accepted.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '=') {
            padded = true;
            continue;
        }
        // The length 64 leaves out the array's terminating NUL, so a NUL in the input is not found
        // as a 65th digit.
        const char* at = std::char_traits<char>::find(alphabet, 64, c);
        if (at == nullptr) {
            if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
                continue;
            }
            return std::nullopt;
        }
        // After the first '=' more padding or white space may follow, but no further data.
        if (padded) {
            return std::nullopt;
        }
        group = group << 6 | static_cast<std::uint32_t>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

std::string unstructured_value(std::string_view stored, const MessageCharset& charset) {
    std::string value;
    append_unstructured_value(value, stored, charset);
    return value;
}

void append_unstructured_value(std::string& out, std::string_view stored,
                               const MessageCharset& charset) {
    if (plain(stored)) {
        out.append(stored);
    } else if (const std::optional<std::string> utf8 = charset.to_utf8(stored)) {
        append_encoded_words(out, *utf8, "UTF-8", true);
    } else {
        // Cut at fixed 45-byte steps, since the character lengths of this charset are not known
        // here. Under a label other than UTF-8, decoded_value returns these bytes unchanged when
        // other_words_stored is set.
        append_encoded_words(out, stored, charset.label_of_stored(), false);
    }
}

std::string decoded_value(std::string_view value, const MessageCharset& charset,
                          bool other_words_stored) {
    std::string result;
    // Held back until the next token is known, because whether the spaces count depends on the
    // tokens on both sides.
    std::string gap;  // the spaces since the last token
    bool last_was_word = false;
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ') {
            gap += ' ';
            ++i;
            continue;
        }
        const std::size_t end = std::min(value.find(' ', i), value.size());
        const std::string_view token = value.substr(i, end - i);
        const std::optional<Word> word = encoded_word(token);
        // The spaces between two encoded words are not part of the text.
        if (!(word && last_was_word)) {
            result += gap;
        }
        if (!word) {
            result += token;
        } else if (is_utf8_label(word->label)) {
            // Each word is converted by itself, which is why append_encoded_words must not split a
            // UTF-8 character between two words.
            result += charset.from_utf8(word->bytes);
        } else if (other_words_stored) {
            result += word->bytes;
        } else {
            const std::optional<std::string> label = iconv_charset(word->label);
            result += label ? to_utf8_keeping_bytes(word->bytes, *label) : word->bytes;
        }
        last_was_word = word.has_value();
        gap.clear();
        i = end;
    }
    return result + gap;
}

std::string mail_address(std::string_view stored_name, const NetAddress& address) {
    std::string text;
    append_mail_address(text, stored_name, address);
    return text;
}

void append_mail_address(std::string& text, std::string_view stored_name,
                         const NetAddress& address) {
    append_local_part(text, stored_name);
    text += '@';
    // Point 0 gets no label: node 3 of net 280 in zone 2 is "f3.n280.z2.fidonet", and its point 12
    // is "p12.f3.n280.z2.fidonet".
    if (address.point != 0) {
        text += 'p';
        append_decimal(text, address.point);
        text += '.';
    }
    text += 'f';
    append_decimal(text, address.node);
    text.append(".n");
    append_decimal(text, address.net);
    text.append(".z");
    append_decimal(text, address.zone);
    text.append(".fidonet");
}

std::string mailbox_value(std::string_view stored_name, const NetAddress& address,
                          const MessageCharset& charset) {
    std::string value;
    append_mailbox_value(value, stored_name, address, charset);
    return value;
}

void append_mailbox_value(std::string& out, std::string_view stored_name, const NetAddress& address,
                          const MessageCharset& charset) {
    if (!stored_name.empty()) {
        // Quotes let a plain name hold commas or angle brackets. Encoded words stay outside
        // quotes, where mail readers would not decode them; parsed_mailbox picks its way back by
        // the same quotes.
        if (plain(stored_name)) {
            append_quoted(out, stored_name);
        } else {
            append_unstructured_value(out, stored_name, charset);
        }
        out += ' ';
    }
    out += '<';
    append_mail_address(out, stored_name, address);
    out += '>';
}

Mailbox parsed_mailbox(std::string_view value, const MessageCharset& charset,
                       bool other_words_stored) {
    Mailbox mailbox;
    std::string_view address_text = value;
    std::string_view name;
    if (value.ends_with('>')) {
        // Searched from the end, since a quoted name may itself contain '<'. Without a bracketed
        // part the whole value is the address and the name stays empty.
        const std::size_t open = value.rfind('<');
        if (open != std::string_view::npos) {
            address_text = value.substr(open + 1, value.size() - open - 2);
            name = value.substr(0, open);
            while (name.ends_with(' ')) {
                name.remove_suffix(1);
            }
        }
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            // Undoes append_quoted. The bound keeps the closing quote out: a backslash right
            // before it is taken as itself.
            if (name[i] == '\\' && i + 2 < name.size()) {
                ++i;
            }
            mailbox.name += name[i];
        }
    } else {
        mailbox.name = decoded_value(name, charset, other_words_stored);
    }
    const std::size_t at = address_text.rfind('@');
    if (at != std::string_view::npos) {
        mailbox.has_address = address_of_domain(address_text.substr(at + 1), mailbox.address);
    }
    return mailbox;
}

}  // namespace msgbase::cli
