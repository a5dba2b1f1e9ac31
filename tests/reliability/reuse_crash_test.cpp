// A post killed while it reuses a frame of the free chain, on a locked area the posting
// tool's way and on an unlocked one, at each of its platform calls in turn (crash_points.h):
// for every one the next post must leave the base whole, with every earlier message as it
// was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/reliability/crash_points.h"
#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

struct ReuseCase {
    const char* name;
    std::vector<std::string> texts;     // posted first
    std::vector<std::uint32_t> killed;  // then killed, by number, in this order
    std::string reusing;                // the post that is killed; it fits a free frame
};

void PrintTo(const ReuseCase& reuse, std::ostream* out) {
    *out << reuse.name;
}

class ReuseCrash : public ::testing::TestWithParam<std::tuple<ReuseCase, bool>> {
  protected:
    void SetUp() override { open_interface(InterfaceSettings{}); }
    void TearDown() override { close_interface(); }

    const ReuseCase& reuse() const { return std::get<0>(GetParam()); }
    // The killed post and the next one: locked, as the posting tool does, or not.
    Post post() const { return post_on_road(std::get<1>(GetParam())); }

    // The base of the case, copied to `to`.
    void build(const std::string& to) {
        ASSERT_NO_FATAL_FAILURE(build_base(to, reuse().texts, reuse().killed));
        ASSERT_NE(file_header(to).free_head, 0u);
        EXPECT_BASE_WHOLE(to);
    }

    std::vector<std::string> survivors() const {
        return after_kills(reuse().texts, reuse().killed);
    }
};

TEST_P(ReuseCrash, NextPostLeavesTheBaseWhole) {
    TempDir dir;
    const std::string base = dir.file("area");
    build(base);
    const std::uint32_t end_before = file_header(base).end_offset;
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), post(), reuse().reusing);
    ASSERT_EQ(file_header(dir.file("probe")).end_offset, end_before);  // the frame was reused

    int damaged = 0;
    CrashTally tally;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("calls from " + std::to_string(nth) + " on fail");
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_base(base, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, reuse().reusing, nth, true, post()));
        damaged += problems_of(crashed).empty() ? 0 : 1;

        ASSERT_EQ(post()(crashed, "after"), 0);
        tally.check(crashed, outcomes_of(survivors(), {reuse().reusing, "after"}));
    }
    EXPECT_GT(damaged, 0);  // some crash points leave the base damaged until the next post
}

// A post killed while it repairs what an earlier killed post left, or failing there on a
// single platform call: the post after it repairs both.
class ReuseCrashTwice : public ReuseCrash {};

TEST_P(ReuseCrashTwice, APostAfterTwoKilledPostsLeavesTheBaseWhole) {
    TempDir dir;
    const std::string base = dir.file("area");
    build(base);
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), post(), reuse().reusing);
    int repairs_killed = 0;
    CrashTally tally;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_base(base, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, reuse().reusing, nth, true, post()));
        if (problems_of(crashed).empty()) {
            continue;  // nothing to repair
        }
        const std::string probe = crashed + "-probe";
        const std::uint64_t repair_calls = calls_of_post(crashed, probe, post(), "after");
        for (std::uint64_t mth = 1; mth <= repair_calls * 2; ++mth) {
            const bool lasting = mth <= repair_calls;
            const std::uint64_t call = lasting ? mth : mth - repair_calls;
            SCOPED_TRACE("first post failing from call " + std::to_string(nth) + ", second " +
                         (lasting ? "from" : "at") + " call " + std::to_string(call));
            const std::string twice = crashed + "-" + std::to_string(mth);
            copy_base(crashed, twice);
            ASSERT_NO_FATAL_FAILURE(post_failing_from(twice, "after", call, lasting, post()));
            repairs_killed += lasting && !problems_of(twice).empty() ? 1 : 0;
            ASSERT_EQ(post()(twice, "final"), 0);
            tally.check(twice, outcomes_of(survivors(), {reuse().reusing, "after", "final"}));
        }
    }
    EXPECT_GT(repairs_killed, 0);
}

const ReuseCase middle_of_three{"MiddleOfThree",
                                {"o", "two", "threethree", "four", "fivefivefive", "six"},
                                {1, 2, 3},
                                "threethre"};
const ReuseCase middle_joined{
    "MiddleJoined", {"o", "two", "t3", "t4", "five", "six"}, {1, 2, 2}, "0123456789"};

INSTANTIATE_TEST_SUITE_P(
    FreeChains, ReuseCrash,
    ::testing::Combine(
        ::testing::Values(
            ReuseCase{"OneFreeFrame", {"one", "two", "three"}, {1}, "on"},
            ReuseCase{"TwoJoinedFrames", {"one", "two", "three", "four"}, {1, 1}, "four"},
            ReuseCase{"TwoApartFrames", {"one", "two", "three", "four"}, {1, 2}, "x"},
            ReuseCase{"TailOfTwo", {"one", "two", "three", "four"}, {3, 1}, "x"},
            ReuseCase{"TailOfTwoApart", {"o", "two", "threethree", "four"}, {1, 2}, "threethre"},
            middle_of_three, middle_joined,
            ReuseCase{"EmptiedBase", {"one", "two", "three"}, {1, 1, 1}, "tw"},
            // Freed again, the cut post's frame keeps the links it has (none): only its kind
            // shows that it went back. "after" does not fit it, so the frame stays to be seen.
            ReuseCase{"OnlyFrameOfAnEmptiedBase", {"one"}, {1}, "on"}),
        ::testing::Bool()),
    road_name<ReuseCase>);

INSTANTIATE_TEST_SUITE_P(FreeChains, ReuseCrashTwice,
                         ::testing::Values(std::tuple{middle_of_three, true},
                                           std::tuple{middle_joined, false}),
                         road_name<ReuseCase>);

}  // namespace
}  // namespace msgbase::testing
