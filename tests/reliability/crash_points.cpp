/*
 * Cuts posts into Squish bases short at a chosen platform call and judges what the following post
 * makes of the remains. A test builds one base, learns from calls_of_post how many calls an
 * undisturbed post makes, then gives each call number its own copy of that base and runs
 * post_failing_from on it. The parent then posts again without faults and passes the base to
 * CrashTally::check with the outcomes it accepts.
 */
#include "tests/reliability/crash_points.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>

#include "msgbase/msgbase.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"

namespace msgbase::testing {

void copy_base(const std::string& from, const std::string& to) {
    // copy_file throws when the target exists, so every run needs a path not used before.
    std::filesystem::copy_file(from + ".sqd", to + ".sqd");
    std::filesystem::copy_file(from + ".sqi", to + ".sqi");
}

void copy_msg_area(const std::string& from, const std::string& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

int post_unlocked(const std::string& path, const std::string& text) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type_squish);
    if (area == nullptr) {
        return -1;
    }
    const int result = add_message(area, text);
    // The area is closed even when the write failed, and a failing close turns a successful write
    // into -1.
    return area->ops->close_area(area) != 0 ? -1 : result;
}

Post post_on_road(bool locked) {
    if (!locked) {
        return post_unlocked;
    }
    return
        [](const std::string& path, const std::string& text) { return post_like_tool(path, text); };
}

void build_base(const std::string& to, const std::vector<std::string>& texts,
                const std::vector<std::uint32_t>& killed) {
    for (const std::string& text : texts) {
        ASSERT_EQ(post_like_tool(to, text), 0);
    }
    AreaHandle* area = open_area(to.c_str(), area_open_existing, type_squish);
    ASSERT_NE(area, nullptr);
    for (const std::uint32_t number : killed) {
        ASSERT_EQ(area->ops->kill_message(area, number), 0);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
}

std::vector<std::string> after_kills(std::vector<std::string> texts,
                                     const std::vector<std::uint32_t>& killed) {
    for (const std::uint32_t number : killed) {
        // Numbers start at 1 and count what is left after the earlier kills: killing 2 and then 2
        // in one, two, three leaves only one. A number of 0 or past the end is undefined behaviour
        // here.
        texts.erase(texts.begin() + (number - 1));
    }
    return texts;
}

std::uint64_t calls_of_post(const std::string& base, const std::string& probe, const Post& post,
                            const std::string& text) {
    copy_base(base, probe);
    FaultPlatform counting;
    // The post goes into the copy, so the base stays as it was for later runs, and the probe keeps
    // the finished result for the caller to read.
    EXPECT_EQ(post(probe, text), 0);
    return counting.calls();
}

void post_failing_from(const std::string& path, const std::string& text, std::uint64_t nth,
                       bool lasting, const Post& post) {
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        set_lock_wait(1);  // a failing lock call is not waited out
        FaultPlatform faults;
        faults.plan({Call::any, nth, Fault::error, lasting});
        // The result is ignored because a cut post may well fail. _exit then runs no destructors,
        // so the faults stay in force to the end and nothing tidies the files.
        post(path, text);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::vector<std::string>> outcomes_of(const std::vector<std::string>& before,
                                                  const std::vector<std::string>& posts) {
    std::vector<std::vector<std::string>> outcomes{before};
    for (std::size_t post = 0; post < posts.size(); ++post) {
        std::vector<std::vector<std::string>> longer;
        // Each outcome is taken by copy and branches in two, except at the last post. From {a}
        // with posts p and q: first {a} and {a, p}, then {a, q} and {a, p, q}.
        for (std::vector<std::string> outcome : outcomes) {
            if (post + 1 < posts.size()) {
                longer.push_back(outcome);  // this post was not counted
            }
            outcome.push_back(posts[post]);
            longer.push_back(std::move(outcome));
        }
        outcomes = std::move(longer);
    }
    return outcomes;
}

std::size_t lost_of(const std::vector<std::string>& texts, const std::vector<std::string>& before) {
    // A multiset makes duplicates count: two equal texts before and one now is one lost. Order
    // does not matter.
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

CrashTally::~CrashTally() {
    std::cout << "RELIABILITY crashes runs=" << runs_ << " lost=" << lost_ << " failed=" << failed_
              << "\n";
}

void CrashTally::check(const std::string& base,
                       const std::vector<std::vector<std::string>>& outcomes) {
    const std::vector<std::string> texts = texts_at(base);
    const std::vector<std::string> problems = problems_of(base);
    // Whole lists are compared, so a base with its messages in another order fails here although
    // it has lost none.
    const bool expected = std::find(outcomes.begin(), outcomes.end(), texts) != outcomes.end();
    // These checks do not return on failure, so the counters below still include a failed run.
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_TRUE(expected) << ::testing::PrintToString(texts) << " is none of "
                          << ::testing::PrintToString(outcomes);
    std::size_t lost = texts.size() + 1;
    for (const std::vector<std::string>& outcome : outcomes) {
        lost = std::min(lost, lost_of(texts, outcome));
    }
    ++runs_;
    lost_ += lost;
    failed_ += problems.empty() && expected ? 0 : 1;
}

}  // namespace msgbase::testing
