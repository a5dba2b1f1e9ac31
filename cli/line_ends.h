// The line ends of a message's text, and how they become the LF of a mail body: one pass
// over the text counts what the body's form and size need.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace msgbase::cli {

// What one look at every byte of a text finds.
struct TextShape {
    std::size_t cr = 0;      // CR bytes
    std::size_t lf = 0;      // LF bytes
    std::size_t crlf = 0;    // CRs with an LF right after them
    bool nul = false;        // a NUL byte
    bool eight_bit = false;  // a byte of 0x80 or above
};

TextShape text_shape(std::string_view text);

struct LineEnds {
    std::string_view end;  // "\r", "\n" or "\r\n"
    bool terminated;       // the text ends with one (or is empty)
    std::size_t count;     // how often `end` stands in the text
};

// The one line end the text uses throughout: CRLF when every CR stands before an LF and
// there are no other LFs, else LF when there is no CR, else CR (a text without any is taken
// as CR lines); none when CRs and LFs are mixed otherwise. `shape` is text_shape(text).
std::optional<LineEnds> line_ends_of(std::string_view text, const TextShape& shape);

}  // namespace msgbase::cli
