// A post into a Squish area with a message limit, cut short at each of its platform calls in
// turn (crash_points.h) while its purge kills the oldest messages: the next post purges,
// posts and leaves the base whole, holding what the limit allows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/squish.h"
#include "tests/reliability/crash_points.h"
#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

struct PurgeCase {
    const char* name;
    std::vector<std::string> texts;     // posted first
    std::vector<std::uint32_t> killed;  // then killed, by number, in this order
    std::uint32_t limit;
    std::uint32_t skip;
    std::string cut;  // the post that is cut short
};

void PrintTo(const PurgeCase& purge, std::ostream* out) {
    *out << purge.name;
}

// The messages of an area holding `texts` after `posts`, each purging as the limit asks.
std::vector<std::string> purged(std::vector<std::string> texts,
                                const std::vector<std::string>& posts, std::uint32_t limit,
                                std::uint32_t skip) {
    for (const std::string& post : posts) {
        while (limit != 0 && texts.size() + 1 > limit && texts.size() > skip) {
            texts.erase(texts.begin() + skip);
        }
        texts.push_back(post);
    }
    return texts;
}

class PurgeCrash : public ::testing::TestWithParam<std::tuple<PurgeCase, bool>> {
  protected:
    void SetUp() override { open_interface(InterfaceSettings{}); }
    void TearDown() override { close_interface(); }

    const PurgeCase& purge() const { return std::get<0>(GetParam()); }
    Post post() const { return post_on_road(std::get<1>(GetParam())); }

    void build(const std::string& to) {
        ASSERT_NO_FATAL_FAILURE(build_base(to, purge().texts, purge().killed));
        AreaHandle* area = open_area(to.c_str(), area_open_existing, type_squish);
        ASSERT_NE(area, nullptr);
        set_limits(area, purge().limit, purge().skip, keep_limit);
        ASSERT_EQ(area->ops->close_area(area), 0);
        ASSERT_EQ(file_header(to).message_limit, purge().limit);
        EXPECT_BASE_WHOLE(to);
    }

    std::vector<std::string> held() const { return after_kills(purge().texts, purge().killed); }

    // What the area may hold after the cut post (counted or not) and the posts after it.
    std::vector<std::vector<std::string>> outcomes(const std::vector<std::string>& later) const {
        std::vector<std::string> all{purge().cut};
        all.insert(all.end(), later.begin(), later.end());
        std::vector<std::vector<std::string>> found;
        for (const std::vector<std::string>& posts : outcomes_of({}, all)) {
            found.push_back(purged(held(), posts, purge().limit, purge().skip));
        }
        return found;
    }
};

TEST_P(PurgeCrash, NextPostPurgesAndLeavesTheBaseWhole) {
    TempDir dir;
    const std::string base = dir.file("area");
    build(base);
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), post(), purge().cut);
    EXPECT_EQ(texts_at(dir.file("probe")), purged(held(), {purge().cut}, purge().limit,
                                                  purge().skip));  // the post purged
    CrashTally tally;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("calls from " + std::to_string(nth) + " on fail");
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_base(base, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, purge().cut, nth, true, post()));
        ASSERT_EQ(post()(crashed, "after"), 0);
        tally.check(crashed, outcomes({"after"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PurgeCrash,
    ::testing::Combine(
        ::testing::Values(
            PurgeCase{"AtTheLimit", {"one", "two", "three"}, {}, 3, 0, "four"},
            PurgeCase{"SkippingOne", {"one", "two", "three"}, {}, 3, 1, "four"},
            PurgeCase{"LimitLowered", {"one", "two", "three", "four"}, {}, 2, 0, "five"},
            PurgeCase{"WithFreeFrames", {"one", "two", "three", "four"}, {2}, 3, 0, "two"}),
        ::testing::Bool()),
    road_name<PurgeCase>);

}  // namespace
}  // namespace msgbase::testing
