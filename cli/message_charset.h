// The charset of one message's texts as mail carries them: the one its CHRS kludge names,
// FidoNet's usual CP437 for 8-bit texts that name none and are no UTF-8, or UTF-8 for mail
// that came from elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace msgbase::cli {

class MessageCharset {
  public:
    // From the message's control information.
    explicit MessageCharset(std::string_view control);
    // Mail from elsewhere, whose texts are stored as UTF-8.
    static MessageCharset utf8();

    // The stored bytes as UTF-8 when converting them back gives the same bytes; else none.
    std::optional<std::string> to_utf8(std::string_view stored) const;
    // What to_utf8 would give, counted without converting where the charset keeps NUL, LF
    // and CR as the bytes they are (UTF-8, ASCII, single-byte charsets): `counted`, and the
    // size of the UTF-8 or none when to_utf8 gives none. Not counted for other charsets.
    // Without `eight_bit` (no byte of the text is 0x80 or above, as the caller found) the
    // bytes need no look where the charset keeps ASCII as it is.
    struct Utf8Size {
        bool counted;
        std::optional<std::size_t> size;
    };
    Utf8Size utf8_size(std::string_view stored, bool eight_bit) const;
    // UTF-8 made by to_utf8 back into the stored charset.
    std::string from_utf8(std::string_view utf8) const;
    // The MIME charset name of stored bytes carried as they are.
    std::string label_of_stored() const;

  private:
    enum class Kind { named, unknown, unnamed };
    MessageCharset(Kind kind, std::string iconv_name)
        : kind_(kind), iconv_name_(std::move(iconv_name)) {}

    Kind kind_;
    std::string iconv_name_;  // for Kind::named
};

}  // namespace msgbase::cli
