/*
 * Turns the list options into tests on a message header and applies them. from_options validates
 * the values once and packs the days into date words; matches then needs only a folded search per
 * text field and two integer comparisons. A condition that was not given lets every message
 * through. The limit is parsed here, but matches ignores it: the caller counts what it shows and
 * asks full().
 */
#include "cli/list_filter.h"

#include <algorithm>
#include <string_view>

#include "cli/decimal_argument.h"
#include "cli/escape.h"
#include "cli/header_text.h"

namespace msgbase::cli {

namespace {

constexpr std::uint32_t first_year = 1980;  // the years a DosStamp holds
constexpr std::uint32_t last_year = 2107;

// Folds ASCII letters only; other bytes must match exactly.
char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_folded(std::string_view field, std::string_view part) {
    return std::search(field.begin(), field.end(), part.begin(), part.end(),
                       [](char a, char b) { return folded(a) == folded(b); }) != field.end();
}

bool leap(std::uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The DosStamp date word of a YYYY-MM-DD day, or none.
std::optional<std::uint16_t> date_word(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto year = decimal_argument(std::string_view(text).substr(0, 4), first_year, last_year);
    const auto month = decimal_argument(std::string_view(text).substr(5, 2), 1, 12);
    const auto day = decimal_argument(std::string_view(text).substr(8, 2), 1, 31);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    static constexpr std::uint32_t days_in_month[] = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    // February gains a day in leap years: 2024-02-29 passes, 2100-02-29 does not.
    const std::uint32_t longest = days_in_month[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
    if (*day > longest) {
        return std::nullopt;
    }
    // Year, month and day stand from the high bits down, so comparing two words compares the days.
    // 2026-12-22 gives 46 << 9 | 12 << 5 | 22 = 23958.
    return static_cast<std::uint16_t>(*day | *month << 5 | (*year - first_year) << 9);
}

}  // namespace

std::optional<ListFilter> ListFilter::from_options(const ParsedOptions& options,
                                                   std::string& problem) {
    ListFilter filter;
    filter.from_ = options.value("--from");
    filter.to_ = options.value("--to");
    filter.subject_ = options.value("--subject");
    // Each option is paired with the member it fills, so both days share one check.
    for (auto [name, day] : {std::pair{"--since", &filter.since_}, {"--until", &filter.until_}}) {
        if (const auto text = options.value(name)) {
            if (!(*day = date_word(*text))) {
                problem = std::string(name) + " takes a day as YYYY-MM-DD (1980 to 2107), not " +
                          terminal_line(*text);
                return std::nullopt;
            }
        }
    }
    if (const auto text = options.value("--limit")) {
        if (!(filter.limit_ = decimal_argument(*text, 1, 0xFFFFFFFF))) {
            problem = "--limit takes a number of messages from 1, not " + terminal_line(*text);
            return std::nullopt;
        }
    }
    return filter;
}

bool ListFilter::matches(const MessageSummary& message) const {
    const MessageHeader& header = message.header;
    const auto field_has = [](const std::optional<std::string>& part, std::string_view field) {
        return !part || contains_folded(field, *part);
    };
    // A date word of 0 lies below every day date_word can give (the least is 33), so it fails
    // --since and passes --until.
    const std::uint16_t written = header.written.date;
    return field_has(from_, field_text(header.from_name)) &&
           field_has(to_, field_text(header.to_name)) &&
           field_has(subject_, field_text(header.subject)) && (!since_ || written >= *since_) &&
           (!until_ || written <= *until_);
}

}  // namespace msgbase::cli
