// A walk of a Squish base that another process changes under it: the walk goes on from the
// area as it is now and reports no damage.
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

}  // namespace
}  // namespace msgbase
