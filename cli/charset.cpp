/*
 * Turns message text between its stored charset and UTF-8, with iconv working behind one scoped
 * descriptor per conversion. shown_charset picks the charset from the user's word or the CHRS
 * kludge, and iconv_charset turns either into a name the converters accept. convert_exactly gives
 * up at the first bad byte, to_utf8_keeping_bytes carries it over, and to_utf8_reversibly also
 * demands the way back. The table cache in single_byte_utf8_lengths is the only state shared
 * between calls, under its own mutex.
 */
#include "cli/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "cli/escape.h"
#include "cli/header_text.h"

namespace msgbase::cli {

namespace {

// CHRS names whose iconv name differs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> chrs_aliases{{
    {"IBMPC", "CP437"},
    {"LATIN-1", "ISO-8859-1"},
    {"LATIN-2", "ISO-8859-2"},
    {"LATIN-5", "ISO-8859-9"},
    {"LATIN-9", "ISO-8859-15"},
    {"MAC", "MACINTOSH"},
    {"ALT", "CP866"},
    {"+7_FIDO", "CP866"},
}};

// toupper is defined only for unsigned char values and EOF, so the lambda takes its bytes as
// unsigned char.
std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// One iconv conversion descriptor, closed at the end of its scope.
class Conversion {
  public:
    Conversion(const std::string& from, const std::string& to)
        : descriptor_(::iconv_open(to.c_str(), from.c_str())) {}
    ~Conversion() {
        if (usable()) {
            ::iconv_close(descriptor_);
        }
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

    // Converts bytes into out. A byte that cannot be converted is copied when
    // `keep_unconvertible`, else the conversion fails.
    bool run(std::string_view bytes, std::string& out, bool keep_unconvertible) {
        char* in = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        std::array<char, 4096> block{};
        while (in_left > 0) {
            char* next = block.data();
            std::size_t room = block.size();
            const std::size_t result = ::iconv(descriptor_, &in, &in_left, &next, &room);
            // Appended before the result is looked at, since iconv also leaves converted text in
            // the block when it stops with an error.
            out.append(block.data(), static_cast<std::size_t>(next - block.data()));
            if (result != static_cast<std::size_t>(-1)) {
                continue;
            }
            // The block was full: the next turn carries on from in with an empty one.
            if (errno == E2BIG) {
                continue;
            }
            // in now points at the byte that stopped iconv. Keeping it and stepping over it turns
            // a, FF, b read as UTF-8 into the same three bytes, so the result need not be valid
            // UTF-8.
            if (!keep_unconvertible) {
                return false;
            }
            out.push_back(*in);  // EILSEQ, or EINVAL for a sequence cut short
            ++in;
            --in_left;
        }
        char* next = block.data();
        std::size_t room = block.size();
        // A call without input writes what a stateful charset still owes, such as the shift back
        // to ASCII at the end of ISO-2022-JP.
        if (::iconv(descriptor_, nullptr, nullptr, &next, &room) == static_cast<std::size_t>(-1)) {
            return false;
        }
        out.append(block.data(), static_cast<std::size_t>(next - block.data()));
        return true;
    }

  private:
    iconv_t descriptor_;
};

}  // namespace

std::optional<std::string> charset_kludge(std::string_view control) {
    std::optional<std::string> charset;
    visit_kludges(control, [&](std::string_view text) {
        if (!text.empty() && text.front() == '\x01') {
            text.remove_prefix(1);
        }
        for (const std::string_view name : {"CHRS:", "CHARSET:"}) {
            if (text.starts_with(name)) {
                text.remove_prefix(name.size());
                const std::size_t start = text.find_first_not_of(' ');
                charset = start == std::string_view::npos ? "" : text.substr(start);
                return true;
            }
        }
        return false;
    });
    return charset;
}

std::optional<std::string> iconv_charset(std::string_view name) {
    const std::size_t start = name.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    name.remove_prefix(start);
    // Case and anything after the first word do not matter: ibmpc 2 becomes IBMPC, then CP437. No
    // iconv name in the table is itself an alias, so the loop cannot rename twice.
    std::string word = upper(name.substr(0, name.find(' ')));
    for (const auto& [alias, iconv_name] : chrs_aliases) {
        if (word == alias) {
            word = iconv_name;
        }
    }
    // Opening a descriptor is the test of whether iconv knows the name; it is closed again at
    // once.
    if (Conversion(word, "UTF-8").usable()) {
        return word;
    }
    return std::nullopt;
}

namespace {

// The top bit of each of eight bytes. A byte is ASCII when its own is clear, and the test comes
// out the same in either byte order.
constexpr std::uint64_t ascii_high_bits = 0x8080808080808080u;

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Eight bytes at a time while they are all ASCII, as most text is.
        if (std::uint64_t eight = 0; i + sizeof eight <= bytes.size()) {
            // Copied because the position need not be aligned for a 64-bit read.
            std::memcpy(&eight, bytes.data() + i, sizeof eight);
            if ((eight & ascii_high_bits) == 0) {
                i += sizeof eight;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // C0 and C1 are left out because they could only begin overlong forms.
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            code = code << 6 | (next & 0x3Fu);
        }
        // E0 80 AF gives 2F, which fits in one byte, so it is refused as overlong; ED A0 80 gives
        // D800, a surrogate, and F4 90 80 80 gives 110000, past the last code point.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> convert_exactly(std::string_view bytes, const std::string& from,
                                           const std::string& to) {
    // Equal names mean a plain copy that is not checked; to_utf8_reversibly therefore tests UTF-8
    // itself.
    if (from == to) {
        return std::string(bytes);
    }
    Conversion conversion(from, to);
    std::string out;
    if (!conversion.usable() || !conversion.run(bytes, out, false)) {
        return std::nullopt;
    }
    return out;
}

std::string to_utf8_keeping_bytes(std::string_view bytes, const std::string& from) {
    Conversion conversion(from, "UTF-8");
    std::string out;
    // With true, run fails only at its final flush; then, as for an unknown charset, the input
    // comes back unconverted.
    if (!conversion.usable() || !conversion.run(bytes, out, true)) {
        return std::string(bytes);
    }
    return out;
}

std::optional<std::string> to_utf8_reversibly(std::string_view bytes, const std::string& from) {
    if (from == "UTF-8") {
        return valid_utf8(bytes) ? std::make_optional(std::string(bytes)) : std::nullopt;
    }
    std::optional<std::string> converted = convert_exactly(bytes, from, "UTF-8");
    // iconv may report success for a conversion that loses something, so the way back is compared
    // byte for byte. A failed way back is an empty optional, which also compares unequal.
    if (!converted || convert_exactly(*converted, "UTF-8", from) != bytes) {
        return std::nullopt;
    }
    return converted;
}

namespace {

std::unique_ptr<std::array<std::uint8_t, 256>> utf8_lengths_of(const std::string& iconv_name) {
    if (iconv_name == "UTF-8") {
        return nullptr;
    }
    auto lengths = std::make_unique<std::array<std::uint8_t, 256>>();
    for (int value = 0; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::optional<std::string> utf8 = convert_exactly(byte, iconv_name, "UTF-8");
        const bool line_byte = value == '\0' || value == '\n' || value == '\r';
        const bool makes_line_byte =
            utf8 && utf8->size() == 1 &&
            ((*utf8)[0] == '\0' || (*utf8)[0] == '\n' || (*utf8)[0] == '\r');
        if (line_byte != (utf8 && *utf8 == byte) || (!line_byte && makes_line_byte)) {
            return nullptr;
        }
        // A byte that converts to nothing alone may begin a longer sequence.
        if (!utf8 || utf8->empty() || utf8->size() > 4 ||
            convert_exactly(*utf8, "UTF-8", iconv_name) != byte) {
            return nullptr;
        }
        (*lengths)[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(utf8->size());
    }
    return lengths;
}

}  // namespace

const std::array<std::uint8_t, 256>* single_byte_utf8_lengths(const std::string& iconv_name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<std::array<std::uint8_t, 256>>> made;
    // Held while a table is made, so two threads asking for one name do not both make it.
    const std::lock_guard<std::mutex> hold(mutex);
    auto found = made.find(iconv_name);
    if (found == made.end()) {
        // A null result is stored too, so a refused name is not tried again. Entries are not
        // erased and the map does not move them, so the returned pointer stays valid after the
        // lock is gone.
        found = made.emplace(iconv_name, utf8_lengths_of(iconv_name)).first;
    }
    return found->second.get();
}

bool shown_charset(const std::string& wanted, std::string_view control,
                   std::optional<std::string>& charset, std::string& problem) {
    // Cleared first, because true with a text in problem is a warning and an old text would look
    // like one.
    problem.clear();
    if (wanted != "auto") {
        charset = iconv_charset(wanted);
        if (!charset) {
            problem = "unknown charset " + terminal_line(wanted);
            return false;
        }
        return true;
    }
    const std::optional<std::string> named = charset_kludge(control);
    charset = named ? iconv_charset(*named) : std::nullopt;
    if (named && !charset) {
        problem = "the message names the unknown charset " + terminal_line(*named) +
                  "; its text is shown as stored";
    }
    return true;
}

}  // namespace msgbase::cli
