// Posts written off the poll loop: a post that waits for a Squish base's byte lock held by
// another holder is finished when the lock comes, or refused cleanly when it never does, and
// the loop is woken through the descriptor when it is.
#include "cli/nntp/post_runner.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/nntp/group_list.h"
#include "cli/nntp/group_view.h"
#include "msgbase/area_file.h"
#include "support/platform.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/lock_wait.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::TempDir;

// Whether the descriptor becomes readable within `milliseconds`.
bool readable_within(int descriptor, int milliseconds) {
    // poll returns 0 when the time runs out and 1 when this one descriptor has an event. An event
    // may also be an error or a hang-up, so POLLIN is asked for by itself.
    pollfd polled{descriptor, POLLIN, 0};
    return ::poll(&polled, 1, milliseconds) == 1 && (polled.revents & POLLIN) != 0;
}

// The least article the tests post: three header fields, a blank line and one line of text. It has
// no terminating dot line, since it goes to the runner directly and not through a session.
std::string article_to(const std::string& group, const std::string& subject) {
    return "From: jane@example.org\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
           "\r\n\r\ntext\r\n";
}

class PostRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        // The busy base has to exist before its .sqd file can be opened and locked below. Its one
        // message is the count that the tests start from.
        testing::post_messages(dir_.file("busy"), type_squish,
                               {{testing::header_of("Old", "All", "Old"), "", "old\r"}});
        ASSERT_TRUE(
            append_area_record(dir_.file("AREA.DAT"), "BUSY", type_squish, dir_.file("busy")));
        ASSERT_TRUE(
            append_area_record(dir_.file("AREA.DAT"), "FREE", type_squish, dir_.file("free")));
        std::vector<std::string> warnings;
        std::string problem;
        ASSERT_TRUE(cli::nntp::read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings, problem));
        settings_.address = {2, 250, 7, 0};
        InterfaceSettings interface {};
        interface.default_zone = area_default_zone;
        open_interface(interface);
        // The lock is on byte 0 of the .sqd file, held through a descriptor of the test's own. The
        // tests rely on it keeping out a post made by this same process through another
        // descriptor.
        holder_ = platform().open_file((dir_.file("busy") + ".sqd").c_str(), file_read_write);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(platform().lock_range(holder_, 0, 1), 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, and holder_ is then still
        // -1. Closing the descriptor gives up a lock that the test has not released.
        if (holder_ >= 0) {
            platform().close_file(holder_);
        }
        close_interface();
    }

    // Opens a fresh view at each call, so the count is that of the base as it now stands. The
    // group must be one of groups_. A base that does not open counts as 0, which no test here
    // expects.
    std::uint32_t count_of(const std::string& group) const {
        cli::nntp::GroupView view;
        std::string problem;
        const auto found = std::find_if(groups_.begin(), groups_.end(),
                                        [&](const auto& g) { return g.name == group; });
        return view.open(found->area, problem) ? view.count() : 0;
    }

    TempDir dir_;
    std::vector<cli::nntp::Group> groups_;
    cli::nntp::PostSettings settings_;
    int holder_ = -1;
};

TEST_F(PostRunner, APostWaitingForALockHoldsUpNeitherReadersNorOtherPosts) {
    cli::nntp::PostOffice office(groups_, settings_);
    cli::nntp::PostRunner runner(office);
    std::string problem;
    ASSERT_TRUE(runner.ready(problem)) << problem;
    // The tickets are the caller's own numbers and come back in FinishedPost, which is how the two
    // posts are told apart when they finish out of order.
    ASSERT_TRUE(runner.start(1, article_to("busy", "waits")));
    ASSERT_TRUE(runner.start(2, article_to("free", "passes")));

    // The post to the other area is done while the first still waits.
    ASSERT_TRUE(readable_within(runner.wake_descriptor(), 5000));
    std::vector<cli::nntp::FinishedPost> finished = runner.collect();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].ticket, 2u);
    EXPECT_TRUE(finished[0].outcome.posted) << finished[0].outcome.problem;
    EXPECT_EQ(runner.in_flight(), 1u);
    // Collecting has used up the wake, and the first post still waits, so the descriptor has to
    // stay quiet. Were it still readable, a poll loop would spin.
    EXPECT_FALSE(readable_within(runner.wake_descriptor(), 300));
    EXPECT_EQ(count_of("busy"), 1u);  // a reader reads the held base meanwhile

    ASSERT_EQ(platform().unlock_range(holder_, 0, 1), 0);
    ASSERT_TRUE(readable_within(runner.wake_descriptor(), 10000));
    finished = runner.collect();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].ticket, 1u);
    EXPECT_TRUE(finished[0].outcome.posted) << finished[0].outcome.problem;
    EXPECT_EQ(finished[0].outcome.group, "busy");
    EXPECT_EQ(runner.in_flight(), 0u);
    EXPECT_EQ(count_of("busy"), 2u);
    EXPECT_TRUE(runner.collect().empty());
}

TEST_F(PostRunner, APostWhoseLockNeverComesIsRefusedAndWritesNothing) {
    // Declared before the runner, so it is destroyed after it and the short wait holds for as long
    // as a post can be in flight.
    const testing::ScopedLockWait short_wait(200);
    cli::nntp::PostOffice office(groups_, settings_);
    cli::nntp::PostRunner runner(office);
    ASSERT_TRUE(runner.start(7, article_to("busy", "never")));
    ASSERT_TRUE(readable_within(runner.wake_descriptor(), 10000));
    const std::vector<cli::nntp::FinishedPost> finished = runner.collect();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].outcome.posted);
    EXPECT_FALSE(finished[0].outcome.problem.empty());
    EXPECT_EQ(count_of("busy"), 1u);
}

TEST_F(PostRunner, ItsEndWaitsForThePostsInFlight) {
    {
        cli::nntp::PostOffice office(groups_, settings_);
        cli::nntp::PostRunner runner(office);
        ASSERT_TRUE(runner.start(1, article_to("busy", "at the end")));
        // Gives the post time to reach the lock before it is released. The count below must be 2
        // whether or not it got that far.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Released inside the scope, because the runner's destructor at the closing brace waits
        // for the post, and the post waits for this lock.
        ASSERT_EQ(platform().unlock_range(holder_, 0, 1), 0);
    }
    // Read only after the runner is gone: the old message and the new one make 2, so the
    // destructor did not return before the post was written.
    EXPECT_EQ(count_of("busy"), 2u);
}

}  // namespace
}  // namespace msgbase
