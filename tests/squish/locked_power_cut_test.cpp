// Power cuts at every change of several posts under one lock, whose gathered frames pass the
// bound and go out before unlock_area, and of the post after them. A child process posts
// into a copy of the base under a PowerCut that cuts the power just before the nth change to
// the disk (or once both returned), for a few seeds each. After the cut the base holds what
// it held before the cut step or what that step made, every message acknowledged before the
// cut reads back unchanged, and the next post works, after which the checker finds nothing:
// a cut between the index and the header of unlock_area leaves the entries of those posts past
// the last message, and the next post zeros what lies past its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/squish/gathered_writes.h"
#include "tests/reliability/crash_points.h"
#include "tests/reliability/run_size.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/power_cut.h"

namespace msgbase::testing {
namespace {

// More than the bound in all, so that the gathered frames go out before unlock_area too.
const std::vector<std::string> locked_texts = {
    std::string(GatheredWrites::bound / 2 + 1000, 'a'), "short",
    std::string(GatheredWrites::bound / 2 + 1000, 'b'), "last"};

// open, lock_area, the posts, unlock_area, close_area: 0 when all of it succeeded.
int post_under_one_lock(const std::string& path) {
    AreaHandle* area = open_area(path.c_str(), area_open_existing, type_squish);
    if (area == nullptr) {
        return -1;
    }
    int result = area->ops->lock_area(area);
    for (const std::string& text : locked_texts) {
        result = result != 0 ? result : add_message(area, text);
    }
    result = result != 0 ? result : area->ops->unlock_area(area);
    return area->ops->close_area(area) != 0 ? -1 : result;
}

std::vector<std::string> with(std::vector<std::string> texts,
                              const std::vector<std::string>& more) {
    texts.insert(texts.end(), more.begin(), more.end());
    return texts;
}

using LockedPostsPowerCuts = SquishTest;

TEST_F(LockedPostsPowerCuts, LoseNothingAcknowledged) {
    for (const char* text : {"one", "two"}) {
        ASSERT_EQ(post_like_tool(base, text), 0);
    }
    const std::vector<std::string> before = texts_at(base);
    const std::vector<std::string> after_lock = with(before, locked_texts);
    const std::vector<std::string> after_both = with(after_lock, {"later"});

    const std::string probe = dir.file("probe");
    copy_base(base, probe);
    std::uint64_t changes_of_lock = 0;
    std::uint64_t changes_of_both = 0;
    {
        PowerCut counting(0);
        ASSERT_EQ(post_under_one_lock(probe), 0);
        changes_of_lock = counting.changes();
        ASSERT_EQ(post_like_tool(probe, "later"), 0);
        changes_of_both = counting.changes();
    }
    ASSERT_EQ(texts_at(probe), after_both);

    const std::uint32_t seeds = run_size("RELIABILITY_POWER_CUT_SEEDS", 2);
    std::uint64_t runs = 0;
    std::uint64_t failed = 0;
    for (std::uint64_t nth = 1; nth <= changes_of_both + 1; ++nth) {
        // What the base may hold after a cut before change nth.
        const std::vector<std::string>& older = nth <= changes_of_lock   ? before
                                                : nth <= changes_of_both ? after_lock
                                                                         : after_both;
        const std::vector<std::string>& newer = nth <= changes_of_lock   ? after_lock
                                                : nth <= changes_of_both ? after_both
                                                                         : after_both;
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE("cut before change " + std::to_string(nth) + " of " +
                         std::to_string(changes_of_both) + ", seed " + std::to_string(seed));
            const std::string path = dir.file("cut");
            copy_base(base, path);
            const int status = run_until_power_cut(
                {.seed = seed, .at_change = nth <= changes_of_both ? nth : 0}, [&] {
                    post_under_one_lock(path);
                    post_like_tool(path, "later");
                });
            const std::vector<std::string> texts = texts_at(path);
            const bool held = status == power_cut_status && (texts == older || texts == newer);
            EXPECT_TRUE(held) << "status " << status << ", " << texts.size() << " messages";
            const bool next_posted = post_like_tool(path, "next") == 0;
            EXPECT_TRUE(next_posted);
            const std::vector<std::string> problems = problems_of(path);
            EXPECT_EQ(problems, std::vector<std::string>{});
            EXPECT_EQ(texts_at(path), with(texts, {"next"}));
            ++runs;
            failed += held && next_posted && problems.empty() ? 0 : 1;
            for (const std::string& name : {path + ".sqd", path + ".sqi"}) {
                std::filesystem::remove(name);
            }
        }
    }
    EXPECT_EQ(failed, 0u) << failed << " of " << runs << " runs failed";
}

}  // namespace
}  // namespace msgbase::testing
