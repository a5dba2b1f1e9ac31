// Character sets of message texts: the CHRS kludge that names one, its iconv name, and
// conversion to and from UTF-8 through iconv.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgbase::cli {

// The value of the first CHRS (or CHARSET) kludge of control information ("CP437 2"), or
// none.
std::optional<std::string> charset_kludge(std::string_view control);

// The iconv name of a CHRS value or of a charset name given by a user: "CP437 2" and
// "IBMPC 2" give CP437, "LATIN-1 2" ISO-8859-1, "UTF-8 4" UTF-8; any other first word that
// iconv knows is taken as it is. None when iconv knows no such charset.
std::optional<std::string> iconv_charset(std::string_view name);

// Whether bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes converted from one charset to another, or none when a byte has no conversion or
// iconv knows either charset not.
std::optional<std::string> convert_exactly(std::string_view bytes, const std::string& from,
                                           const std::string& to);

// The bytes converted to UTF-8; a byte that `from` cannot convert is kept as it is.
std::string to_utf8_keeping_bytes(std::string_view bytes, const std::string& from);

// The bytes converted to UTF-8 when converting them back gives the same bytes; else none.
std::optional<std::string> to_utf8_reversibly(std::string_view bytes, const std::string& from);

// For a single-byte charset each of whose bytes converts to UTF-8 and back to itself: the
// length in UTF-8 of each byte, so that the size of to_utf8_reversibly's result is counted
// without converting. Null for any other charset (UTF-8 included), for one iconv knows not,
// and for one that does not keep NUL, LF and CR as they are. Made once per name, kept for the
// life of the program; safe from any thread.
const std::array<std::uint8_t, 256>* single_byte_utf8_lengths(const std::string& iconv_name);

// The charset to show a message in for `wanted` ("auto": the one its CHRS kludge names, none
// without one; else a charset name). False with the problem for a name iconv knows not; true
// with a problem (a warning) and no charset when the CHRS kludge names an unknown one.
bool shown_charset(const std::string& wanted, std::string_view control,
                   std::optional<std::string>& charset, std::string& problem);

}  // namespace msgbase::cli
