/*
 * Rewrites arbitrary bytes as printable text for a terminal or as ASCII JSON strings. The terminal
 * functions share append_safe, which handles one character and returns the bytes it consumed, and
 * their loops advance by that amount; they differ in how they treat tabs and line ends. Padding is
 * worked out by display_width on text that has already been rewritten, since escapes take more
 * cells than the bytes they stand for. json_string goes its own way, byte by byte, without
 * decoding UTF-8.
 */
#include "cli/escape.h"

#include <cstdint>
#include <cstdio>

namespace msgbase::cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes, with its code point;
// 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view bytes, char32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    // Needs at least one byte; append_safe calls it with `i` inside the text.
    const std::uint8_t lead = byte(0);
    std::size_t length;
    char32_t low;  // the smallest code point of that length
    // C0 and C1 could begin only overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes, so none of these is taken as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80, code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800, code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000, code_point = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        code_point = code_point << 6 | (byte(i) & 0x3Fu);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    // The lead byte does not rule out everything: E0 80 80 decodes to 0, below the 0x800 of its
    // length, ED A0 80 to the surrogate D800, and F4 90 80 80 to 110000.
    return code_point < low || code_point > 0x10FFFF || surrogate ? 0 : length;
}

// Characters that move or reorder what a terminal shows without being control bytes.
bool is_hidden_control(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void append_hex_escape(std::string& out, std::uint8_t byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

// Appends the character at bytes[i] made safe and gives the bytes it took.
std::size_t append_safe(std::string& out, std::string_view bytes, std::size_t i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F) {
        out += static_cast<char>(byte);
        return 1;
    }
    if (byte < 0x20 || byte == 0x7F) {
        out += '^';
        // Flipping bit 6 maps 0x00 to 0x1F onto '@' to '_' and 0x7F onto '?': 0x1B ^ 0x40 is 0x5B,
        // '['.
        out += static_cast<char>(byte ^ 0x40);
        return 1;
    }
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(bytes.substr(i), code_point);
    // Only the first byte is escaped and consumed, and decoding resumes at the next one. U+200E
    // (E2 80 8E) therefore becomes \xE2\x80\x8E in three calls, while in E2 41 the 'A' survives.
    if (length == 0 || is_hidden_control(code_point)) {
        append_hex_escape(out, byte);
        return 1;
    }
    out.append(bytes.substr(i, length));
    return length;
}

}  // namespace

std::string terminal_line(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_terminal_line(out, bytes);
    return out;
}

void append_terminal_line(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // A run of printable ASCII, the usual case, goes in at once.
        std::size_t printable = i;
        while (printable < bytes.size() && static_cast<std::uint8_t>(bytes[printable]) >= 0x20 &&
               static_cast<std::uint8_t>(bytes[printable]) < 0x7F) {
            ++printable;
        }
        out.append(bytes.substr(i, printable - i));
        i = printable;
        if (i < bytes.size()) {
            i += append_safe(out, bytes, i);
        }
    }
}

void append_terminal_column(std::string& out, std::string_view bytes, std::size_t width) {
    const std::size_t start = out.size();
    append_terminal_line(out, bytes);
    // Measured from `start`, because `out` may already hold earlier columns of the row.
    const std::size_t used = display_width(std::string_view(out).substr(start));
    // The comparison guards the unsigned subtraction, which would wrap for a text wider than its
    // column.
    out.append(used < width ? width - used : 1, ' ');
}

std::string terminal_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 1);
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out += '\n';
            // CR LF is consumed as a pair and gives one line end; LF CR gives two.
            i += c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\t') {
            out += '\t';
            ++i;
        } else {
            i += append_safe(out, bytes, i);
        }
    }
    // An empty text stays empty and gets no line end.
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    return out;
}

std::size_t display_width(std::string_view line) {
    std::size_t width = 0;
    for (const char c : line) {
        // UTF-8 continuation bytes add nothing, so a three-byte character counts once.
        width += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

std::string column(std::string_view line, std::size_t width) {
    const std::size_t used = display_width(line);
    std::string out(line);
    out.append(used < width ? width - used : 1, ' ');
    return out;
}

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        }
    }
    out += '"';
    return out;
}

}  // namespace msgbase::cli
