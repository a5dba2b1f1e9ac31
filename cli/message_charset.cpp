/*
 * Decides from a message's CHRS kludge how its stored bytes become UTF-8 and back. The constructor
 * settles one of three kinds, and the other methods branch on it; utf8_size has to agree with
 * to_utf8, whose result it foretells without converting.
 */
#include "cli/message_charset.h"

#include <algorithm>

#include "cli/charset.h"

namespace msgbase::cli {

namespace {

bool ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

MessageCharset::MessageCharset(std::string_view control) : kind_(Kind::unnamed) {
    const std::optional<std::string> named = charset_kludge(control);
    if (!named) {
        return;
    }
    const std::optional<std::string> known = iconv_charset(*named);
    kind_ = known ? Kind::named : Kind::unknown;
    iconv_name_ = known.value_or("");
}

MessageCharset MessageCharset::utf8() {
    return MessageCharset(Kind::named, "UTF-8");
}

std::optional<std::string> MessageCharset::to_utf8(std::string_view stored) const {
    switch (kind_) {
        case Kind::named:
            return to_utf8_reversibly(stored, iconv_name_);
        case Kind::unknown:
            // With a charset that iconv cannot convert, only pure ASCII can be given as UTF-8.
            return ascii(stored) ? std::make_optional(std::string(stored)) : std::nullopt;
        case Kind::unnamed:
            break;
    }
    return valid_utf8(stored) ? std::make_optional(std::string(stored)) : std::nullopt;
}

MessageCharset::Utf8Size MessageCharset::utf8_size(std::string_view stored, bool eight_bit) const {
    const auto whole = [&](bool exact) {
        // In these cases to_utf8 copies the bytes, so the size is the stored one.
        return Utf8Size{true, exact ? std::make_optional(stored.size()) : std::nullopt};
    };
    switch (kind_) {
        case Kind::named:
            break;
        case Kind::unknown:
            return whole(!eight_bit || ascii(stored));
        case Kind::unnamed:
            return whole(!eight_bit || valid_utf8(stored));
    }
    if (iconv_name_ == "UTF-8") {
        return whole(!eight_bit || valid_utf8(stored));
    }
    const std::array<std::uint8_t, 256>* lengths = single_byte_utf8_lengths(iconv_name_);
    if (lengths == nullptr) {
        return Utf8Size{false, std::nullopt};
    }
    // Some single-byte charsets may change ASCII characters, so the shortcut for 7-bit text holds
    // only if each of the lower 128 takes one byte.
    const bool ascii_kept = std::all_of(lengths->begin(), lengths->begin() + 0x80,
                                        [](std::uint8_t length) { return length == 1; });
    if (!eight_bit && ascii_kept) {
        return whole(true);
    }
    std::size_t size = 0;
    // Two bytes whose lengths in the table are 1 and 2 count as 3.
    for (const char c : stored) {
        size += (*lengths)[static_cast<unsigned char>(c)];
    }
    return Utf8Size{true, size};
}

std::string MessageCharset::from_utf8(std::string_view utf8) const {
    // For these kinds to_utf8 changed nothing, so there is nothing to undo.
    if (kind_ != Kind::named) {
        return std::string(utf8);
    }
    return convert_exactly(utf8, "UTF-8", iconv_name_).value_or(std::string(utf8));
}

std::string MessageCharset::label_of_stored() const {
    switch (kind_) {
        case Kind::named:
            return iconv_name_;
        case Kind::unknown:
            return "unknown-8bit";
        case Kind::unnamed:
            break;
    }
    // Reached when no kludge names a charset.
    return "CP437";
}

}  // namespace msgbase::cli
