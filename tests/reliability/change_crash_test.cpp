// A kill or a replacing write of a Squish message cut short at each of its platform calls in
// turn (crash_points.h), the process ending without cleanup: the next post finds the base
// as it was before the change or as the change left it, posts, and leaves the base whole.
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

struct ChangeCase {
    const char* name;
    std::vector<std::string> texts;     // posted first
    std::vector<std::uint32_t> killed;  // then killed, by number, in this order
    std::uint32_t number;               // killed or written anew
    const char* text;                   // written anew; null: the message is killed
};

void PrintTo(const ChangeCase& change, std::ostream* out) {
    *out << change.name;
}

class ChangeCrash : public ::testing::TestWithParam<std::tuple<ChangeCase, bool>> {
  protected:
    void SetUp() override { open_interface(InterfaceSettings{}); }
    void TearDown() override { close_interface(); }

    const ChangeCase& change() const { return std::get<0>(GetParam()); }
    Road road() const { return {type_squish, std::get<1>(GetParam())}; }

    // The change, as a post that ignores its text.
    Post the_change() const {
        const ChangeCase cut = change();
        const Road on = road();
        return [cut, on](const std::string& path, const std::string&) {
            return cut.text == nullptr ? kill_on(on, path, cut.number)
                                       : replace_on(on, path, cut.number, cut.text);
        };
    }

    // The texts before the change, and after it.
    std::vector<std::string> before() const { return after_kills(change().texts, change().killed); }
    std::vector<std::string> changed() const {
        std::vector<std::string> texts = before();
        if (change().text == nullptr) {
            return after_kills(texts, {change().number});
        }
        texts[change().number - 1] = change().text;
        return texts;
    }
};

TEST_P(ChangeCrash, NextPostFindsEitherOutcomeAndLeavesTheBaseWhole) {
    TempDir dir;
    const std::string base = dir.file("area");
    ASSERT_NO_FATAL_FAILURE(build_base(base, change().texts, change().killed));
    const std::uint64_t calls = calls_of_post(base, dir.file("probe"), the_change(), "");
    ASSERT_EQ(texts_at(dir.file("probe")), changed());
    std::vector<std::vector<std::string>> outcomes{before(), changed()};
    for (std::vector<std::string>& outcome : outcomes) {
        outcome.push_back("after");
    }
    CrashTally tally;
    for (const bool lasting : {true, false}) {
        for (std::uint64_t nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE("calls " + std::string(lasting ? "from " : "at ") + std::to_string(nth) +
                         " fail");
            const std::string crashed =
                dir.file(std::string(lasting ? "from" : "at") + std::to_string(nth));
            copy_base(base, crashed);
            ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, "", nth, lasting, the_change()));
            ASSERT_EQ(post_on(road(), crashed, "after"), 0);
            tally.check(crashed, outcomes);
        }
    }
}

const std::vector<std::string> five = {"one", "two", "three", "four", "five"};

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeCrash,
    ::testing::Combine(
        ::testing::Values(ChangeCase{"KillInTheMiddle", five, {}, 3, nullptr},
                          ChangeCase{"KillTheFirst", five, {}, 1, nullptr},
                          ChangeCase{"KillTheLast", five, {}, 5, nullptr},
                          ChangeCase{"KillWithFreeFrames", five, {2}, 2, nullptr},
                          ChangeCase{"ReplaceInTheMiddle", five, {}, 3, "THREE, longer now"},
                          ChangeCase{"ReplaceTheFirst", five, {}, 1, "1"},
                          ChangeCase{"ReplaceTheLast", five, {}, 5, "the fifth, written anew"}),
        ::testing::Bool()),
    road_name<ChangeCase>);

}  // namespace
}  // namespace msgbase::testing
