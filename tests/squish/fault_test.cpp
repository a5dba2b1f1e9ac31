// A failure of any one platform call in a post, a kill or a replacement leaves the base
// whole: the one message being written or killed may have its change or not, and everything
// else is as it was.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"

namespace msgbase::testing {
namespace {

const std::vector<std::string> original = {"one", "two", "three", "four", "five"};
const std::string short_text = "new";   // fits the free frame
const std::string long_text(300, 'L');  // goes to the end of the data file

struct Scenario {
    std::string name;
    bool locked;
    // Runs the operation on an open area; true when it reported success.
    std::function<bool(AreaHandle*)> operation;
    // The texts of the base if the operation took effect.
    std::vector<std::string> changed;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

std::vector<std::string> with(std::vector<std::string> texts, std::size_t at,
                              const std::string& text) {
    texts[at] = text;
    return texts;
}

std::vector<std::string> appended(const std::string& text) {
    std::vector<std::string> texts = original;
    texts.push_back(text);
    return texts;
}

std::vector<std::string> without_second() {
    std::vector<std::string> texts = original;
    texts.erase(texts.begin() + 1);
    return texts;
}

std::vector<Scenario> scenarios() {
    const auto post = [](const std::string& text) {
        return [text](AreaHandle* area) { return add_message(area, text) == 0; };
    };
    const auto kill = [](AreaHandle* area) { return area->ops->kill_message(area, 2) == 0; };
    const auto replace = [](AreaHandle* area) {
        return replace_message(area, 2, "two replaced") == 0;
    };
    std::vector<Scenario> all;
    for (const bool locked : {true, false}) {
        const std::string road = locked ? "Locked" : "Unlocked";
        all.push_back(
            {road + "PostIntoAFreeFrame", locked, post(short_text), appended(short_text)});
        all.push_back({road + "PostAtTheEnd", locked, post(long_text), appended(long_text)});
        all.push_back({road + "Kill", locked, kill, without_second()});
        all.push_back({road + "Replace", locked, replace, with(original, 1, "two replaced")});
    }
    return all;
}

class SquishFaults : public SquishTest, public ::testing::WithParamInterface<Scenario> {
  protected:
    // The five messages, and a free frame between the fourth and the fifth.
    void build() {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        ASSERT_EQ(add_message(area, std::string(60, 'g')), 0);
        ASSERT_EQ(add_message(area, "five"), 0);
        ASSERT_EQ(area->ops->kill_message(area, 5), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        ASSERT_EQ(texts_at(base), original);
    }

    // The posting tool's road around the operation: open, lock (a refused lock is passed
    // over), operation, unlock, close. A close that fails leaves the area to close later.
    bool run(const Scenario& scenario, AreaHandle*& area) {
        area = open(area_open_or_create);
        if (area == nullptr) {
            return false;
        }
        const bool locked = scenario.locked && area->ops->lock_area(area) == 0;
        bool ok = scenario.operation(area);
        if (locked && area->ops->unlock_area(area) != 0) {
            ok = false;
        }
        if (area->ops->close_area(area) != 0) {
            return false;
        }
        area = nullptr;
        return ok;
    }
};

TEST_P(SquishFaults, AnyFailedCallLeavesTheBaseWhole) {
    const Scenario& scenario = GetParam();
    for (const Fault fault : {Fault::error, Fault::short_transfer, Fault::disk_full}) {
        for (std::uint64_t nth = 1;; ++nth) {
            build();
            AreaHandle* area = nullptr;
            bool ok = false;
            bool fired = false;
            {
                FaultPlatform faults;
                faults.plan({Call::any, nth, fault, false});
                ok = run(scenario, area);
                fired = faults.faults() > 0;
            }
            if (area != nullptr) {
                EXPECT_EQ(area->ops->close_area(area), 0) << "call " << nth;
            }
            const std::string where = scenario.name + ", call " + std::to_string(nth) +
                                      (fault == Fault::error       ? " failing"
                                       : fault == Fault::disk_full ? " finding the disk full"
                                                                   : " falling short");
            EXPECT_BASE_WHOLE(base) << where;
            const std::vector<std::string> texts = texts_at(base);
            if (ok) {
                EXPECT_EQ(texts, scenario.changed) << where;
            } else {
                EXPECT_TRUE(texts == original || texts == scenario.changed)
                    << where << ": " << ::testing::PrintToString(texts);
            }
            if (!fired) {
                EXPECT_TRUE(ok) << where;
                EXPECT_GT(nth, 10u);
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SquishFaults, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace msgbase::testing
