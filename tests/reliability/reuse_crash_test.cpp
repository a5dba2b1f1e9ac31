// A post killed while it reuses a frame of the free chain, on a locked area the posting
// tool's way and on an unlocked one. A child process posts with every platform call from the
// nth on failing and then ends without cleaning up, so the files hold what a kill just before
// that call leaves; for every n the next post must leave the base whole, with every earlier
// message as it was.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"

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

void copy_base(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from + ".sqd", to + ".sqd");
    std::filesystem::copy_file(from + ".sqi", to + ".sqi");
}

// Whether `texts` are `before` followed by `posts`, of which any but the last (the one that
// finished) may be missing: a killed post was counted or not.
bool texts_after_crashes(const std::vector<std::string>& texts,
                         const std::vector<std::string>& before,
                         const std::vector<std::string>& posts) {
    if (texts.size() < before.size() || !std::equal(before.begin(), before.end(), texts.begin())) {
        return false;
    }
    std::size_t at = before.size();
    for (std::size_t post = 0; post < posts.size(); ++post) {
        if (at < texts.size() && texts[at] == posts[post]) {
            ++at;
        } else if (post + 1 == posts.size()) {
            return false;
        }
    }
    return at == texts.size();
}

// The messages of `before` that `texts` lack.
std::size_t lost_of(const std::vector<std::string>& texts, const std::vector<std::string>& before) {
    std::multiset<std::string> left(texts.begin(), texts.end());
    std::size_t lost = 0;
    for (const std::string& text : before) {
        const auto found = left.find(text);
        if (found == left.end()) {
            ++lost;
        } else {
            left.erase(found);
        }
    }
    return lost;
}

// Runs of one test, for the reliability report's crash line.
struct CrashTally {
    std::uint64_t runs = 0;
    std::size_t lost = 0;
    std::uint64_t failed = 0;

    // Checks the base after the posts (the last one finished) and counts the run.
    void check(const std::string& base, const std::vector<std::string>& before,
               const std::vector<std::string>& posts) {
        const std::vector<std::string> texts = texts_at(base);
        const bool whole = problems_of(base).empty();
        const bool in_order = texts_after_crashes(texts, before, posts);
        EXPECT_BASE_WHOLE(base);
        EXPECT_PRED3(texts_after_crashes, texts, before, posts);
        ++runs;
        lost += lost_of(texts, before);
        failed += whole && in_order ? 0 : 1;
    }

    ~CrashTally() {
        std::cout << "RELIABILITY crashes runs=" << runs << " lost=" << lost << " failed=" << failed
                  << "\n";
    }
};

// One message written through an area that is not locked.
int post_unlocked(const std::string& path, const std::string& text) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type_squish);
    if (area == nullptr) {
        return -1;
    }
    int result = add_message(area, text);
    result = area->ops->close_area(area) != 0 ? -1 : result;
    return result;
}

class ReuseCrash : public ::testing::TestWithParam<std::tuple<ReuseCase, bool>> {
  protected:
    void SetUp() override { open_interface(InterfaceSettings{}); }
    void TearDown() override { close_interface(); }

    const ReuseCase& reuse() const { return std::get<0>(GetParam()); }
    // The killed post and the next one: locked, as the posting tool does, or not.
    int post(const std::string& path, const std::string& text) const {
        return std::get<1>(GetParam()) ? post_like_tool(path, text) : post_unlocked(path, text);
    }

    // The base of the case, copied to `to`.
    void build(const std::string& to) {
        for (const std::string& text : reuse().texts) {
            ASSERT_EQ(post_like_tool(to, text), 0);
        }
        AreaHandle* area = open_area(to.c_str(), area_open_existing, type_squish);
        ASSERT_NE(area, nullptr);
        for (const std::uint32_t number : reuse().killed) {
            ASSERT_EQ(area->ops->kill_message(area, number), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        ASSERT_NE(file_header(to).free_head, 0u);
        EXPECT_BASE_WHOLE(to);
    }

    std::vector<std::string> survivors() const {
        std::vector<std::string> texts = reuse().texts;
        for (const std::uint32_t number : reuse().killed) {
            texts.erase(texts.begin() + (number - 1));
        }
        return texts;
    }

    // The platform calls of one post into a copy of the base at `probe`.
    std::uint64_t calls_of_post(const std::string& base, const std::string& probe,
                                const std::string& text) const {
        copy_base(base, probe);
        FaultPlatform counting;
        EXPECT_EQ(post(probe, text), 0);
        return counting.calls();
    }

    // A post in a child process whose platform calls fail from the nth on, ending without
    // cleaning up: the files hold what a kill just before that call leaves. Not lasting:
    // only the nth call fails, and the post goes on to its end.
    void post_failing_from(const std::string& path, const std::string& text, std::uint64_t nth,
                           bool lasting = true) const {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            set_lock_wait(1);  // a failing lock call is not waited out
            FaultPlatform faults;
            faults.plan({Call::any, nth, Fault::error, lasting});
            post(path, text);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_P(ReuseCrash, NextPostLeavesTheBaseWhole) {
    TempDir dir;
    const std::string base = dir.file("area");
    build(base);
    const std::uint32_t end_before = file_header(base).end_offset;
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), reuse().reusing);
    ASSERT_EQ(file_header(dir.file("probe")).end_offset, end_before);  // the frame was reused

    int damaged = 0;
    CrashTally tally;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("calls from " + std::to_string(nth) + " on fail");
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_base(base, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, reuse().reusing, nth));
        damaged += problems_of(crashed).empty() ? 0 : 1;

        ASSERT_EQ(post(crashed, "after"), 0);
        tally.check(crashed, survivors(), {reuse().reusing, "after"});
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
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), reuse().reusing);
    int repairs_killed = 0;
    CrashTally tally;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_base(base, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, reuse().reusing, nth));
        if (problems_of(crashed).empty()) {
            continue;  // nothing to repair
        }
        const std::string probe = crashed + "-probe";
        const std::uint64_t repair_calls = calls_of_post(crashed, probe, "after");
        for (std::uint64_t mth = 1; mth <= repair_calls * 2; ++mth) {
            const bool lasting = mth <= repair_calls;
            const std::uint64_t call = lasting ? mth : mth - repair_calls;
            SCOPED_TRACE("first post failing from call " + std::to_string(nth) + ", second " +
                         (lasting ? "from" : "at") + " call " + std::to_string(call));
            const std::string twice = crashed + "-" + std::to_string(mth);
            copy_base(crashed, twice);
            ASSERT_NO_FATAL_FAILURE(post_failing_from(twice, "after", call, lasting));
            repairs_killed += lasting && !problems_of(twice).empty() ? 1 : 0;
            ASSERT_EQ(post(twice, "final"), 0);
            tally.check(twice, survivors(), {reuse().reusing, "after", "final"});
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

std::string road_name(const ::testing::TestParamInfo<std::tuple<ReuseCase, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "Locked" : "Unlocked");
}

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
            ReuseCase{"EmptiedBase", {"one", "two", "three"}, {1, 1, 1}, "tw"}),
        ::testing::Bool()),
    road_name);

INSTANTIATE_TEST_SUITE_P(FreeChains, ReuseCrashTwice,
                         ::testing::Values(std::tuple{middle_of_three, true},
                                           std::tuple{middle_joined, false}),
                         road_name);

}  // namespace
}  // namespace msgbase::testing
