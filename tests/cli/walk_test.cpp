// A walk of a Squish base that another process changes under it: the walk goes on from the
// area as it is now and reports no damage. A walk that gives whole messages gives each one's
// header, control information and text as stored, in either storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/area_target.h"
#include "cli/messages.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/platform_layer.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::Message;
using testing::post_messages;
using testing::TempDir;

// A clock that moves only when the test moves it: bytes a reader kept age when told.
class StillClock final : public testing::PlatformLayer {
  public:
    std::int64_t now = 1000;

  private:
    std::int64_t monotonic_milliseconds() override { return now; }
    std::int64_t coarse_milliseconds() override { return now; }
};

struct KillCase {
    const char* name;
    std::vector<std::uint32_t> killed;  // by number, after the walk gave message 3
    std::vector<std::string> subjects;  // of the messages the walk gives
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkWhileAnotherKills : public ::testing::TestWithParam<KillCase> {};

// Ten messages "s1" to "s10"; once the walk has given message 3, another handle kills, and
// the walk's kept bytes age: it ends with the messages the area holds now, whole.
TEST_P(WalkWhileAnotherKills, GoesOnFromTheAreaAsItIsNowAndReportsNothing) {
    TempDir dir;
    const cli::AreaChoice choice{dir.file("base"), type_squish};
    std::vector<Message> messages;
    for (int i = 1; i <= 10; ++i) {
        std::string subject = "s";
        subject += std::to_string(i);
        messages.push_back({header_of("Jane", "Sysop", subject), "", "text"});
    }
    post_messages(choice.path, type_squish, messages);

    StillClock clock;
    cli::ReadArea reader;
    std::string problem;
    ASSERT_TRUE(reader.open(choice, problem)) << problem;
    std::vector<std::string> subjects;
    std::vector<std::string> reports;
    const bool whole = cli::walk_messages(
        reader.handle(), choice,
        [&](AreaHandle*, const cli::MessageSummary& summary) {
            subjects.emplace_back(summary.header.subject);
            if (subjects.size() != 3) {
                return;
            }
            AreaHandle* writer = open_area(choice.path.c_str(), area_open_existing, type_squish);
            ASSERT_NE(writer, nullptr);
            for (const std::uint32_t number : GetParam().killed) {
                ASSERT_EQ(writer->ops->kill_message(writer, number), 0);
            }
            ASSERT_EQ(writer->ops->close_area(writer), 0);
            clock.now += 60'000;
        },
        [&](const std::string& found) { reports.push_back(found); });
    EXPECT_TRUE(whole);
    EXPECT_EQ(reports, std::vector<std::string>{});
    EXPECT_EQ(subjects, GetParam().subjects);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, WalkWhileAnotherKills,
    ::testing::Values(
        KillCase{"the last two", {10, 9}, {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}},
        KillCase{"one ahead", {5}, {"s1", "s2", "s3", "s4", "s6", "s7", "s8", "s9", "s10"}},
        KillCase{"the one after the walk's",
                 {4},
                 {"s1", "s2", "s3", "s5", "s6", "s7", "s8", "s9", "s10"}},
        KillCase{"the walk's own and all after it", {10, 9, 8, 7, 6, 5, 4, 3}, {"s1", "s2", "s3"}}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

struct StorageCase {
    const char* name;
    std::uint16_t type;
};

void PrintTo(const StorageCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeWalk : public ::testing::TestWithParam<StorageCase> {};

// Kludges with a zone, no control information at all, an empty text and a text longer than
// one read call takes: each comes back as posted, with the summary a lookup by number gives.
TEST_P(WholeWalk, GivesEachMessageWithItsControlInformationAndTextAsStored) {
    TempDir dir;
    const cli::AreaChoice choice{GetParam().type == type_squish ? dir.file("base") : dir.path(),
                                 GetParam().type};
    std::string long_text;
    for (int line = 0; long_text.size() < 100'000; ++line) {
        long_text += "line " + std::to_string(line) + "\r";
    }
    const std::vector<Message> messages{
        {header_of("Jane", "Sysop", "zoned"), "\x01MSGID: 1:2/3 0badcafe\x01TZUTC: 0100",
         "Hello\rthere\r"},
        {header_of("Joe", "All", "bare"), "", "no kludges"},
        {header_of("Ann", "Bob", "empty"), "\x01PID: test", ""},
        {header_of("Ann", "All", "long"), "\x01TZUTC: -0500", long_text},
    };
    post_messages(choice.path, choice.storage_type, messages);

    cli::ReadArea reader;
    std::string problem;
    ASSERT_TRUE(reader.open(choice, problem)) << problem;
    std::vector<cli::WholeMessage> given;
    std::vector<std::string> reports;
    const bool whole = cli::walk_whole_messages(
        reader.handle(), choice,
        [&](const cli::WholeMessage& message) { given.push_back(message); },
        [&](const std::string& found) { reports.push_back(found); });
    EXPECT_TRUE(whole);
    EXPECT_EQ(reports, std::vector<std::string>{});
    ASSERT_EQ(given.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].header.subject);
        EXPECT_EQ(std::string(given[i].summary.header.subject), messages[i].header.subject);
        EXPECT_EQ(given[i].control, messages[i].control);
        EXPECT_EQ(given[i].text, messages[i].text);
        cli::WholeMessage looked_up{};
        ASSERT_TRUE(
            cli::read_whole_message(reader.handle(), given[i].summary.number, looked_up, problem))
            << problem;
        EXPECT_EQ(given[i].summary.uid, looked_up.summary.uid);
        EXPECT_EQ(given[i].summary.zone, looked_up.summary.zone);
        EXPECT_EQ(given[i].summary.text_size, looked_up.summary.text_size);
    }
    EXPECT_EQ(given[0].summary.zone, "+0100");
    EXPECT_EQ(given[3].summary.zone, "-0500");
}

INSTANTIATE_TEST_SUITE_P(Storages, WholeWalk,
                         ::testing::Values(StorageCase{"msg", 0},
                                           StorageCase{"squish", type_squish}),
                         [](const ::testing::TestParamInfo<StorageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace msgbase
