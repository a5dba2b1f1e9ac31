// NNTP command lines (RFC 3977): the verb and its arguments, article ranges, message-ids and
// wildmats, as a client sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgbase::cli::nntp {

// The longest command line a client may send, its CRLF included.
inline constexpr std::size_t longest_command_line = 512;

struct CommandLine {
    std::string verb;  // in upper case
    std::vector<std::string> arguments;
};

// The words of a line without its line end, split at spaces and tabs; none for a line of
// none.
std::optional<CommandLine> parse_command_line(std::string_view line);

// The letters a-z of text in upper case.
std::string upper_case(std::string_view text);

// An article number: 1 to 2^31-1 in decimal digits (at most 16 of them).
std::optional<std::uint32_t> parse_article_number(std::string_view text);

// "N", "N-" (N up to the end) or "N-M"; last is 0xFFFFFFFF for an open range.
struct ArticleRange {
    std::uint32_t first;
    std::uint32_t last;
};
std::optional<ArticleRange> parse_range(std::string_view text);

// "<...>": at most 250 octets of printable ASCII but '>' between the brackets.
bool is_message_id(std::string_view text);

// A wildmat (RFC 3977 4): patterns separated by commas with * and ?, a pattern begun by '!'
// excluding what matches it; the last pattern that matches decides.
bool wildmat_matches(std::string_view wildmat, std::string_view text);

}  // namespace msgbase::cli::nntp
