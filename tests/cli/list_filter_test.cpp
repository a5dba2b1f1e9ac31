// list --from, --to, --subject, --since, --until and --limit, in both storages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::parse_json;
using testing::post_messages;
using testing::run_command;
using testing::TempDir;

// Posts five fixed messages to an area in a temporary directory, runs the list command there and
// checks exit status and output. The table of filters runs against both storages: a case adds its
// options to a common command line, and the subjects in the JSON output are compared as a whole.
// The other tests cover refused values, a leap day as a bound and the point where a limit ends the
// walk. All of them post the same constant messages, so changing a name, subject or day there can
// shift several expected results.
DosStamp day(unsigned year, unsigned month, unsigned day_of_month) {
    // The day takes the low five bits, the month the next four and the years since 1980 the rest:
    // 2026-01-31 gives 31 | 1 << 5 | 46 << 9 = 23615. A year before 1980 would wrap around, as the
    // subtraction is unsigned.
    return {static_cast<std::uint16_t>(day_of_month | month << 5 | (year - 1980) << 9),
            static_cast<std::uint16_t>(12 << 11)};  // noon
}

testing::Message message(const std::string& from, const std::string& to, const std::string& subject,
                         DosStamp written) {
    testing::Message made{header_of(from, to, subject), "", "text\r"};
    made.header.written = written;
    return made;
}

// The order is part of the expectations: results come in posting order, and the last message is
// also the oldest, so a listing sorted by date would fail.
const std::vector<testing::Message> mail = {
    message("Jane Doe", "Sysop", "Hello", day(2026, 1, 31)),
    message("John Smith", "Jane Doe", "Re: Hello", day(2026, 2, 1)),
    message("Sysop", "All", "Rules of the board", day(2026, 2, 28)),
    message("jane doe", "Sysop", "New user answers", day(2026, 3, 1)),
    message("Bob", "All", "For sale: modem", day(2025, 12, 31)),
};

struct FilterCase {
    const char* name;
    std::vector<std::string> filters;
    std::vector<std::string> subjects;  // the subjects listed, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

struct Storage {
    std::uint16_t type;
    const char* option;
};

void PrintTo(const Storage& storage, std::ostream* os) {
    *os << storage.option;
}

class ListFilters : public ::testing::TestWithParam<std::tuple<Storage, FilterCase>> {};

TEST_P(ListFilters, ListOnlyTheMatchingMessagesInOrder) {
    const auto& [storage, filter] = GetParam();
    TempDir dir;
    post_messages(dir.file("area"), storage.type, mail);
    std::vector<std::string> arguments = {"list", dir.file("area"), storage.option, "--json"};
    arguments.insert(arguments.end(), filter.filters.begin(), filter.filters.end());
    const auto result = run_command(dir.path(), arguments);
    // Stops here on failure, so that standard error is shown instead of a JSON parse problem.
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json) << result.out;
    std::vector<std::string> subjects;
    for (const auto& listed : (*json)["messages"].items) {
        subjects.push_back(listed["subject"].text);
    }
    // Comparing whole vectors catches a missing, an extra and a misplaced message alike.
    EXPECT_EQ(subjects, filter.subjects);
}

// The messages are stamped at noon, so the --until case would lose Hello if its bound were the
// start of 2026-01-31. In the limit case "o" is found in Sysop and Jane Doe but not in All, which
// makes three matches; the limit of 2 cuts off New user answers.
const FilterCase filter_cases[] = {
    {"FromInEitherCase", {"--from", "JANE"}, {"Hello", "New user answers"}},
    {"To", {"--to", "all"}, {"Rules of the board", "For sale: modem"}},
    {"SubjectPart", {"--subject", "hello"}, {"Hello", "Re: Hello"}},
    {"SinceIncludesTheDay", {"--since", "2026-02-28"}, {"Rules of the board", "New user answers"}},
    {"UntilIncludesTheDay", {"--until", "2026-01-31"}, {"Hello", "For sale: modem"}},
    {"ADayRange",
     {"--since", "2026-02-01", "--until", "2026-02-28"},
     {"Re: Hello", "Rules of the board"}},
    {"FiltersTogether", {"--to", "sysop", "--since", "2026-02-01"}, {"New user answers"}},
    {"LimitTakesTheFirstMatches", {"--to", "o", "--limit", "2"}, {"Hello", "Re: Hello"}},
    {"NothingMatches", {"--from", "nobody"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListFilters,
                         ::testing::Combine(::testing::Values(Storage{0, "--msg"},
                                                              Storage{type_squish, "--squish"}),
                                            ::testing::ValuesIn(filter_cases)),
                         [](const auto& info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores, so the storage goes in front, as in MsgTo and
                             // SquishTo, and a case name may not hold spaces.
                             return std::string(std::get<0>(info.param).type == 0 ? "Msg"
                                                                                  : "Squish") +
                                    std::get<1>(info.param).name;
                         });

TEST(ListFilter, RefusesValuesItCannotRead) {
    TempDir dir;
    post_messages(dir.file("area"), 0, mail);
    // The days fail for different reasons: missing zero padding, a day February does not have, and
    // a year before the stamp's range begins.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--since", "2026-2-1"}, "--since takes a day as YYYY-MM-DD (1980 to 2107), not 2026-2-1"},
        {{"--until", "2026-02-30"},
         "--until takes a day as YYYY-MM-DD (1980 to 2107), not 2026-02-30"},
        {{"--since", "1979-12-31"},
         "--since takes a day as YYYY-MM-DD (1980 to 2107), not 1979-12-31"},
        {{"--limit", "0"}, "--limit takes a number of messages from 1, not 0"},
        {{"--limit", "ten"}, "--limit takes a number of messages from 1, not ten"},
    };
    for (const auto& [filters, problem] : refused) {
        std::vector<std::string> arguments = {"list", dir.file("area"), "--msg"};
        arguments.insert(arguments.end(), filters.begin(), filters.end());
        const auto result = run_command(dir.path(), arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "msgbase: list: " + problem + "\n");
    }
}

// 2028-02-29 is later than all the posted mail, so no message matches, and that still counts as
// success.
TEST(ListFilter, ALeapDayIsADay) {
    TempDir dir;
    post_messages(dir.file("area"), 0, mail);
    const auto result =
        run_command(dir.path(), {"list", dir.file("area"), "--msg", "--since", "2028-02-29"});
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(ListFilter, LimitStopsReadingAtTheLastMessageItShows) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, mail);
    // The third index entry's frame loses its signature: a walk that reached it would
    // report it.
    const std::string index = testing::read_file(base + ".sqi");
    // The cast to an unsigned byte keeps a value above 0x7F from being sign-extended into the
    // higher bits.
    const auto byte = [&](std::size_t at) { return std::uint32_t{std::uint8_t(index[at])}; };
    // Index entries are 12 bytes long and begin with the frame's offset, low byte first, so the
    // third entry starts at byte 24.
    const std::uint32_t third = byte(24) | byte(25) << 8 | byte(26) << 16 | byte(27) << 24;
    std::string data = testing::read_file(base + ".sqd");
    ASSERT_LT(third + 4, data.size());
    data.replace(third, 4, std::string(4, '\0'));
    testing::write_file(base + ".sqd", data);

    // Without a limit the walk meets the damaged frame and fails, which proves that the damage is
    // noticed at all.
    EXPECT_EQ(run_command(dir.path(), {"list", base, "--squish"}).status, 1);
    const auto listed = run_command(dir.path(), {"list", base, "--squish", "--limit", "2"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    // Three line ends: the heading and two messages.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

}  // namespace
}  // namespace msgbase
