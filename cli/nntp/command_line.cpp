/*
 * Takes apart the text a client sends: a line becomes an upper-case verb with its arguments, and
 * single arguments are then tested or converted as article numbers, ranges, message-ids or
 * wildmats. parse_range builds on parse_article_number, and wildmat_matches hands each
 * comma-separated pattern to pattern_matches. The functions share no state, so they may be called
 * in any order.
 */
#include "cli/nntp/command_line.h"

#include <charconv>

namespace msgbase::cli::nntp {

namespace {

constexpr std::uint32_t largest_article_number = 0x7FFFFFFF;
constexpr std::size_t longest_message_id = 250;

// * and ? over text; iterative, so that long patterns cost no stack.
bool pattern_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // The last '*' takes one more byte and matching starts again behind it. "a*c" over
            // "abcc": the first c uses up the pattern with text left over, so the '*' grows from
            // "b" to "bc" and the last c matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up; a '*' left over matches nothing at all, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::optional<CommandLine> parse_command_line(std::string_view line) {
    CommandLine command;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            break;
        }
        // The last word has no blank behind it, and min turns that npos into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        const std::string_view word = line.substr(at, end - at);
        if (command.verb.empty()) {
            command.verb = upper_case(word);
        } else {
            command.arguments.emplace_back(word);
        }
        at = end;
    }
    if (command.verb.empty()) {
        return std::nullopt;
    }
    return command;
}

std::optional<std::uint32_t> parse_article_number(std::string_view text) {
    // Sixteen digits cannot overflow 64 bits, so the range is tested on the true value; leading
    // zeros pass.
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Stopping short of the end refuses "12x"; a sign is refused because from_chars takes none for
    // an unsigned type.
    if (error != std::errc{} || stop != text.data() + text.size() || number == 0 ||
        number > largest_article_number) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::optional<ArticleRange> parse_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    // Without a dash this is the whole text; "-5" leaves an empty first number and is refused.
    const std::optional<std::uint32_t> first = parse_article_number(text.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    if (dash == std::string_view::npos) {
        return ArticleRange{*first, *first};
    }
    if (dash + 1 == text.size()) {
        return ArticleRange{*first, 0xFFFFFFFF};
    }
    const std::optional<std::uint32_t> last = parse_article_number(text.substr(dash + 1));
    if (!last) {
        return std::nullopt;
    }
    // "9-3" is returned as it stands; GroupView::numbers finds nothing in it.
    return ArticleRange{*first, *last};
}

bool is_message_id(std::string_view text) {
    // The size is tested first, so front and back never see an empty text.
    if (text.size() < 3 || text.size() > longest_message_id || text.front() != '<' ||
        text.back() != '>') {
        return false;
    }
    for (const char c : text.substr(1, text.size() - 2)) {
        // Bytes from 0x80 up fail either way: as negative values where char is signed, as large
        // ones where it is not.
        if (c <= 0x20 || c >= 0x7F || c == '>') {
            return false;
        }
    }
    return true;
}

bool wildmat_matches(std::string_view wildmat, std::string_view text) {
    bool matched = false;
    std::size_t start = 0;
    // With <= an empty wildmat, or the end after a last comma, still counts as one empty pattern.
    while (start <= wildmat.size()) {
        const std::size_t comma = std::min(wildmat.find(',', start), wildmat.size());
        std::string_view pattern = wildmat.substr(start, comma - start);
        const bool negated = pattern.starts_with('!');
        if (negated) {
            pattern.remove_prefix(1);
        }
        // A later match overwrites an earlier one: for "a*,!ab*" the text "abc" is first taken,
        // then excluded.
        if (pattern_matches(pattern, text)) {
            matched = !negated;
        }
        start = comma + 1;
    }
    return matched;
}

}  // namespace msgbase::cli::nntp
