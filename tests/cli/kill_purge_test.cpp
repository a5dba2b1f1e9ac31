// kill and purge in both storages: which messages go, which stay, that a refused command
// changes nothing, and that the area is whole afterwards.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/squish.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::TempDir;

// Messages whose subjects are S1, S2, ...
std::vector<testing::Message> numbered(int count) {
    std::vector<testing::Message> messages;
    for (int i = 1; i <= count; ++i) {
        // The number in the subject starts at 1, the same as the message's place in a fresh area,
        // so after a kill the subjects left still tell which messages went even if the numbers
        // have moved.
        messages.push_back({header_of("Jane", "Sysop", "S" + std::to_string(i)), "", "text\r"});
    }
    return messages;
}

// The subjects of the area's messages in order.
std::vector<std::string> subjects(const std::string& path, std::uint16_t type) {
    std::vector<std::string> found;
    AreaHandle* area = open_area(path.c_str(), area_read_only, type);
    // A null area is recorded as a failure and an empty list goes back, so the caller's comparison
    // fails too and the null handle is not used.
    EXPECT_NE(area, nullptr);
    if (area == nullptr) {
        return found;
    }
    // A null handle ends the walk. Each message is closed before the next is opened, and the area
    // is closed after the last.
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        MessageHeader header{};
        EXPECT_GE(area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
        found.emplace_back(header.subject);
        area->ops->close_message(message);
    }
    area->ops->close_area(area);
    return found;
}

using Storage = testing::TestedStorage;

// Each test runs once for each storage. GetParam gives the type for direct calls on the area and
// the option that names the same storage on the command line.
class KillAndPurge : public ::testing::TestWithParam<Storage> {
  protected:
    std::string area() const { return dir.file("area"); }
    std::uint16_t type() const { return GetParam().type; }
    testing::RunResult run(std::vector<std::string> arguments) const {
        // The storage option goes last, after the area and the numbers. The vector is a copy, so
        // the caller's own list stays without it.
        arguments.push_back(GetParam().option);
        return run_command(dir.path(), arguments);
    }
    // The bytes of every file of the area, to show that nothing changed.
    std::string snapshot() const {
        if (type() == type_squish) {
            return read_file(area() + ".sqd") + read_file(area() + ".sqi");
        }
        std::string all;
        // A missing number adds "-", so a message file that was deleted or moved to another number
        // shows as well as one whose bytes changed. Numbers 1 to 9 are enough here because no test
        // posts more than five messages.
        for (int n = 1; n <= 9; ++n) {
            const std::string file = area() + "/" + std::to_string(n) + ".msg";
            all += testing::path_exists(file) ? read_file(file) : "-";
        }
        return all;
    }
    void expect_whole() const {
        const auto checked = run({"check", area()});
        EXPECT_EQ(checked.status, 0) << checked.err;
    }

    // The test framework builds a new fixture for each test, so no test sees an area left by
    // another.
    TempDir dir;
};

TEST_P(KillAndPurge, KillTakesTheNumbersAsTheyWereWhenItBegan) {
    post_messages(area(), type(), numbered(5));
    // The numbers are out of order and 4 is given twice. If killing 2 moved the later messages
    // down before 4 was looked up, 4 would mean S5. S5 staying shows that it meant S4, and the
    // output names each number once, in rising order.
    const auto result = run({"kill", area(), "4", "2", "4"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "killed message 2\nkilled message 4\n");
    EXPECT_EQ(subjects(area(), type()), (std::vector<std::string>{"S1", "S3", "S5"}));
    expect_whole();
}

TEST_P(KillAndPurge, KillRefusesEveryNumberBeforeChangingAnything) {
    post_messages(area(), type(), numbered(3));
    // Taken once, before the first refusal. The same area serves all the cases, so a change made
    // by one would also fail those after it.
    const std::string before = snapshot();
    struct Refusal {
        std::vector<std::string> numbers;
        std::string err;
    };
    // In the first two cases a good number comes before the bad one, so a kill that acted as it
    // read would already have lost message 1 or 2. A leading dash makes -1 an option, and the
    // digits at the start of 2x do not make it a number.
    const Refusal refusals[] = {
        {{"1", "7"}, "msgbase: kill: there is no message 7\nmsgbase: kill: nothing was killed\n"},
        {{"2", "0"}, "msgbase: kill: 0 is not a message number\n"},
        {{"-1"}, "msgbase: kill: unknown option -1 (msgbase kill --help describes the command)\n"},
        {{"2x"}, "msgbase: kill: 2x is not a message number\n"},
        {{}, "msgbase: kill: needs AREA and at least one message number\n"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> arguments = {"kill", area()};
        arguments.insert(arguments.end(), refusal.numbers.begin(), refusal.numbers.end());
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refusal.err);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_P(KillAndPurge, PurgeKeepLeavesTheNewest) {
    post_messages(area(), type(), numbered(5));
    const auto result = run({"purge", area(), "--keep", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, area() + ": killed 3, kept 2\n");
    EXPECT_EQ(subjects(area(), type()), (std::vector<std::string>{"S4", "S5"}));
    expect_whole();
}

TEST_P(KillAndPurge, PurgeOlderThanKillsByTheDateWritten) {
    std::vector<testing::Message> messages = numbered(4);
    std::tm old{};
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 2 give March 2001.
    old.tm_year = 101;  // 2001-03-04
    old.tm_mon = 2;
    old.tm_mday = 4;
    messages[0].header.written = tm_to_stamp(old);
    messages[2].header.written = tm_to_stamp(old);
    messages[3].header.written = {};  // no date: its age is not known
    // The present time is read when the test runs, so S2 stays newer than the limit however late
    // that is. S1 and S3 are killed, while S2 and the undated S4 stay.
    messages[1].header.written = current_stamp();
    post_messages(area(), type(), messages);
    const auto result = run({"purge", area(), "--older-than", "30"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, area() + ": killed 2, kept 2\n");
    EXPECT_EQ(subjects(area(), type()), (std::vector<std::string>{"S2", "S4"}));
    expect_whole();
}

TEST_P(KillAndPurge, PurgeRefusesWhatItCannotTake) {
    post_messages(area(), type(), numbered(2));
    const std::string before = snapshot();
    // In turn: no rule for what to purge, a negative count, two rules at once, and a word in place
    // of a number.
    const std::vector<std::string> refused[] = {
        {"purge", area()},
        {"purge", area(), "--keep", "-3"},
        {"purge", area(), "--keep", "2", "--older-than", "3"},
        {"purge", area(), "--older-than", "soon"},
    };
    for (const auto& arguments : refused) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1) << arguments.back();
        // Just the start of the message is checked, so the wording after it may differ from case
        // to case.
        EXPECT_TRUE(result.err.starts_with("msgbase: purge: ")) << result.err;
        EXPECT_EQ(snapshot(), before);
    }
}

// The third argument puts the storage's name in the test's name in place of an index. Such names
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Storages, KillAndPurge,
                         ::testing::Values(Storage{"Msg", 0, "--msg"},
                                           Storage{"Squish", type_squish, "--squish"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Squish base of six messages whose own limit is 3, passing over its first message.
class LimitedBase : public ::testing::Test {
  protected:
    void SetUp() override {
        post_messages(base(), type_squish, numbered(6));
        AreaHandle* area = open_area(base().c_str(), area_open_existing, type_squish);
        ASSERT_NE(area, nullptr);
        set_limits(area, 3, 1, keep_limit);
        // The area is closed before a command opens the base by itself. A failed ASSERT in SetUp
        // keeps the test body from running.
        ASSERT_EQ(area->ops->close_area(area), 0);
    }
    std::string base() const { return dir.file("mail"); }

    TempDir dir;
};

TEST_F(LimitedBase, PurgeAloneAppliesTheBaseLimitAndPassesOverItsSkip) {
    // With six messages, a limit of 3 and a skip of 1, S2, S3 and S4 go. S1 is passed over yet
    // counts towards the three that stay.
    const auto result = run_command(dir.path(), {"purge", base(), "--squish"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(subjects(base(), type_squish), (std::vector<std::string>{"S1", "S5", "S6"}));
}

TEST_F(LimitedBase, AKeepAboveTheLimitStillMeetsIt) {
    // Keeping 5 of 6 would kill one message, but the limit of 3 is the stricter, so three go.
    const auto result = run_command(dir.path(), {"purge", base(), "--squish", "--keep", "5"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, base() + ": killed 3, kept 3\n");
}

TEST_F(LimitedBase, KillWaitsForTheByteLockThenGivesUpChangingNothing) {
    AreaHandle* holder = open_area(base().c_str(), area_open_existing, type_squish);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->ops->lock_area(holder), 0);
    // Read after the lock is taken, so whatever locking does to the files is not counted as a
    // change by the command.
    const std::string before = read_file(base() + ".sqd") + read_file(base() + ".sqi");
    const std::uint32_t wait = lock_wait();
    set_lock_wait(50);
    const auto result = run_command(dir.path(), {"kill", base(), "--squish", "2"});
    // Put back before the results are checked, so the short wait does not reach later tests
    // whatever the outcome.
    set_lock_wait(wait);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "msgbase: kill: another program keeps the area locked\n");
    EXPECT_EQ(read_file(base() + ".sqd") + read_file(base() + ".sqi"), before);
    ASSERT_EQ(holder->ops->unlock_area(holder), 0);
    ASSERT_EQ(holder->ops->close_area(holder), 0);
    // The same command succeeds once the lock is gone, which shows that the lock was the cause of
    // the refusal.
    EXPECT_EQ(run_command(dir.path(), {"kill", base(), "--squish", "2"}).status, 0);
}

}  // namespace
}  // namespace msgbase
