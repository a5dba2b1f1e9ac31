// Power cuts at every change of a post, a kill or a replacement, and of a post after it, in
// both storages and on both Squish roads. Each run copies the case's area, and a child
// process makes the change and then posts once more under a PowerCut that cuts the power
// just before the nth change to the disk (or when both returned), for a few seeds each.
// After the cut the area opens; it holds what it held before the cut change, or what that
// change made, whole (and the same for the post after it); every message acknowledged
// before the cut reads back unchanged; the next post works, and leaves the base whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "msgbase/squish/squish.h"
#include "tests/reliability/crash_points.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/reliability/run_size.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/lock_wait.h"
#include "tests/support/power_cut.h"

namespace msgbase::testing {
namespace {

enum class Change { post, kill, replace };

struct CutCase {
    const char* name;
    std::uint16_t type;
    std::vector<std::string> texts;     // posted first; none: the change makes the area
    std::vector<std::uint32_t> killed;  // then killed, by number, in this order
    std::uint32_t limit;                // a Squish message limit; 0: none
    Change change;
    std::uint32_t number;  // killed or replaced
    std::string text;      // posted or written anew
};

void PrintTo(const CutCase& cut, std::ostream* out) {
    *out << cut.name;
}

// The failing runs printed per test; the rest are counted.
constexpr int printed_failures = 8;

// Two snapshots hold the same messages under the same keys, but for the moments written.
bool same_mail(const MailSnapshot& a, const MailSnapshot& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const auto& [key, mail] : a) {
        const auto other = b.find(key);
        if (other == b.end() || !same_but_dates(mail, other->second)) {
            return false;
        }
    }
    return true;
}

// Where a cut fell, and what the area may hold after it.
struct Phase {
    const char* during;
    const MailSnapshot* older;
    const MailSnapshot* newer;  // null when the cut came after both returned
};

// The messages a cut must keep: those of both outcomes, as one of them holds each.
// Gives how many `mail` lacks or holds as neither (all of them when there is no mail).
std::size_t lost_from(const Phase& phase, const MailSnapshot* mail) {
    std::size_t lost = 0;
    for (const auto& [key, older] : *phase.older) {
        const auto newer = phase.newer == nullptr ? phase.older->end() : phase.newer->find(key);
        if (phase.newer != nullptr && newer == phase.newer->end()) {
            continue;  // the cut change or post removes it
        }
        if (mail == nullptr) {
            ++lost;
            continue;
        }
        const auto now = mail->find(key);
        const bool kept = now != mail->end() &&
                          (same_but_dates(now->second, older) ||
                           (phase.newer != nullptr && same_but_dates(now->second, newer->second)));
        lost += kept ? 0 : 1;
    }
    return lost;
}

std::string keys_of(const MailSnapshot& mail) {
    std::string keys;
    for (const auto& [key, message] : mail) {
        keys += (keys.empty() ? "" : ",") + std::to_string(key);
    }
    return "{" + keys + "}";
}

class PowerCutRuns : public ::testing::TestWithParam<std::tuple<CutCase, bool>> {
  protected:
    // Cuts the change and the post after it at each of their changes, for every seed.
    void run_all_cuts();

    void SetUp() override { open_interface(InterfaceSettings{}); }
    void TearDown() override { close_interface(); }

    const CutCase& cut() const { return std::get<0>(GetParam()); }
    Road road() const { return {cut().type, std::get<1>(GetParam())}; }
    bool fresh() const { return cut().texts.empty(); }

    void build(const std::string& to);
    int change(const std::string& path) const;
    void copy(const std::string& to) const {
        if (!fresh()) {
            copy_area(cut().type, base_, to);
        }
    }
    void remove(const std::string& path) const {
        std::filesystem::remove_all(path);
        std::filesystem::remove(path + ".sqd");
        std::filesystem::remove(path + ".sqi");
    }
    // No area, or a Squish base whose making was cut short: a data file shorter than its
    // header, which the next writer makes anew.
    bool not_made(const std::string& path) const {
        if (cut().type != type_squish) {
            return !path_exists(path);
        }
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(path + ".sqd", missing);
        return missing || size < squish_base_header_size;
    }
    std::optional<MailSnapshot> mail_at(const std::string& path, std::string& problem) const {
        return read_mail(path, cut().type, problem);
    }

    // The problems of one run that cut the power just before change nth (0: after both).
    std::vector<std::string> run(const std::string& path, std::uint64_t nth, std::uint64_t seed,
                                 const Phase& phase);

    // A base whose making was cut short has no creator left to wait for.
    const ScopedLockWait wait_{20};
    TempDir dir_;
    std::string base_ = dir_.file("area");
    MailSnapshot before_;
    std::size_t lost_ = 0;
    std::uint64_t blocked_ = 0;
};

void PowerCutRuns::build(const std::string& to) {
    for (const std::string& text : cut().texts) {
        ASSERT_EQ(post_on({cut().type, true}, to, text), 0);
    }
    AreaHandle* area = open_area(to.c_str(), area_open_or_create, cut().type);
    ASSERT_NE(area, nullptr);
    for (const std::uint32_t number : cut().killed) {
        ASSERT_EQ(area->ops->kill_message(area, number), 0);
    }
    if (cut().limit != 0) {
        set_limits(area, cut().limit, 0, keep_limit);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
}

int PowerCutRuns::change(const std::string& path) const {
    switch (cut().change) {
        case Change::post:
            return post_on(road(), path, cut().text);
        case Change::kill:
            return kill_on(road(), path, cut().number);
        case Change::replace:
            return replace_on(road(), path, cut().number, cut().text);
    }
    return -1;
}

std::vector<std::string> PowerCutRuns::run(const std::string& path, std::uint64_t nth,
                                           std::uint64_t seed, const Phase& phase) {
    std::vector<std::string> problems;
    copy(path);
    const int status = run_until_power_cut({.seed = seed, .at_change = nth}, [&] {
        change(path);
        post_on(road(), path, "later");
    });
    if (status != power_cut_status) {
        problems.push_back("the child ended with status " + std::to_string(status));
        return problems;
    }
    // The area opens and holds one of the outcomes.
    std::string problem;
    std::optional<MailSnapshot> mail = mail_at(path, problem);
    if (!mail && fresh() && phase.older == &before_ && not_made(path)) {
        mail = MailSnapshot{};  // the cut came before the area was made
    }
    if (!mail) {
        ++blocked_;
        lost_ += lost_from(phase, nullptr);
        problems.push_back("the area does not open: " + problem);
        return problems;
    }
    const std::size_t lost = lost_from(phase, &*mail);
    lost_ += lost;
    if (lost != 0) {
        problems.push_back(std::to_string(lost) + " acknowledged messages lost or changed");
    }
    if (!same_mail(*mail, *phase.older) &&
        (phase.newer == nullptr || !same_mail(*mail, *phase.newer))) {
        problems.push_back("holds " + keys_of(*mail) + ", none of " + keys_of(*phase.older) +
                           (phase.newer == nullptr ? "" : " and " + keys_of(*phase.newer)) +
                           " as written");
    }
    const std::vector<std::string> found_before = cut().type == type_squish
                                                      ? squish::check_squish_base(path.c_str())
                                                      : std::vector<std::string>{};

    // The next post works and repairs what the cut left.
    if (post_on(road(), path, "next") != 0) {
        ++blocked_;
        problems.push_back("the next post failed, last_error " + std::to_string(last_error()) +
                           (found_before.empty() ? "" : "; checker: " + found_before.front()));
        return problems;
    }
    if (cut().type == type_squish) {
        for (const std::string& finding : squish::check_squish_base(path.c_str())) {
            problems.push_back("checker after the next post: " + finding);
        }
    }
    const std::optional<MailSnapshot> later = mail_at(path, problem);
    if (!later) {
        problems.push_back("after the next post the area does not open: " + problem);
        return problems;
    }
    int added = 0;
    for (const auto& [key, message] : *later) {
        const auto old = mail->find(key);
        if (old == mail->end()) {
            ++added;
            if (message.text != readable_text(cut().type, "next")) {
                problems.push_back("the next post reads " + describe(message));
            }
        } else if (!same_but_dates(old->second, message)) {
            problems.push_back("the next post changed message " + std::to_string(key));
        }
    }
    const std::size_t purged = mail->size() + added - later->size();
    if (added != 1 || (purged != 0 && (cut().limit == 0 || later->size() > cut().limit))) {
        problems.push_back("the next post added " + std::to_string(added) + " and removed " +
                           std::to_string(purged) + " messages");
    }
    return problems;
}

void PowerCutRuns::run_all_cuts() {
    const std::uint32_t seeds = run_size("RELIABILITY_POWER_CUT_SEEDS", 2);
    if (!fresh()) {
        ASSERT_NO_FATAL_FAILURE(build(base_));
        std::string problem;
        const std::optional<MailSnapshot> mail = mail_at(base_, problem);
        ASSERT_TRUE(mail) << problem;
        before_ = *mail;
    }
    // A run without a cut: the changes of each step, and the area after each.
    const std::string probe = dir_.file("probe");
    copy(probe);
    std::uint64_t changes_of_change = 0;
    std::uint64_t changes_of_both = 0;
    MailSnapshot after_change;
    MailSnapshot after_both;
    {
        PowerCut counting(0);
        ASSERT_EQ(change(probe), 0);
        changes_of_change = counting.changes();
        std::string problem;
        const std::optional<MailSnapshot> mail = mail_at(probe, problem);
        ASSERT_TRUE(mail) << problem;
        after_change = *mail;
        ASSERT_EQ(post_on(road(), probe, "later"), 0);
        changes_of_both = counting.changes();
        const std::optional<MailSnapshot> both = mail_at(probe, problem);
        ASSERT_TRUE(both) << problem;
        after_both = *both;
    }
    ASSERT_FALSE(same_mail(before_, after_change));  // the change changes a message

    std::uint64_t runs = 0;
    std::uint64_t failed = 0;
    for (std::uint64_t nth = 1; nth <= changes_of_both + 1; ++nth) {
        const Phase phase = nth <= changes_of_change ? Phase{"the change", &before_, &after_change}
                            : nth <= changes_of_both
                                ? Phase{"the post after it", &after_change, &after_both}
                                : Phase{"", &after_both, nullptr};
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            const std::string path = dir_.file("cut");
            const std::vector<std::string> problems =
                run(path, nth <= changes_of_both ? nth : 0, seed, phase);
            remove(path);
            ++runs;
            if (problems.empty()) {
                continue;
            }
            if (++failed <= printed_failures) {
                std::string line;
                for (const std::string& problem : problems) {
                    line += (line.empty() ? "" : "; ") + problem;
                }
                const std::string moment = phase.newer == nullptr
                                               ? "after both returned"
                                               : "before change " + std::to_string(nth) + " of " +
                                                     std::to_string(changes_of_both) + " (during " +
                                                     phase.during + ")";
                ADD_FAILURE() << "cut " << moment << ", seed " << seed << ": " << line;
            }
        }
    }
    EXPECT_EQ(failed, 0u) << failed << " of " << runs << " runs failed";
    std::cout << "RELIABILITY powercuts runs=" << runs << " lost=" << lost_
              << " blocked=" << blocked_ << " failed=" << failed << " case=" << cut().name
              << (road().locked ? "Locked" : "Unlocked") << "\n";
}

TEST_P(PowerCutRuns, NothingAcknowledgedIsLost) {
    run_all_cuts();
}

const std::vector<std::string> three = {"one", "two", "three"};
// Longer than a sector, so that its write can be torn.
const std::string long_text = std::string(700, 'L') + std::string(700, 'M');

INSTANTIATE_TEST_SUITE_P(
    Squish, PowerCutRuns,
    ::testing::Combine(
        ::testing::Values(
            CutCase{"FreshBase", type_squish, {}, {}, 0, Change::post, 0, "first"},
            CutCase{"ExistingBase", type_squish, three, {}, 0, Change::post, 0, "four"},
            CutCase{"LongMessage", type_squish, three, {}, 0, Change::post, 0, long_text},
            CutCase{"FreeFrame", type_squish, three, {1}, 0, Change::post, 0, "on"},
            CutCase{"MiddleOfTheFreeChain",
                    type_squish,
                    {"o", "two", "threethree", "four", "fivefivefive", "six"},
                    {1, 2, 3},
                    0,
                    Change::post,
                    0,
                    "threethre"},
            CutCase{"AtTheLimit", type_squish, three, {}, 3, Change::post, 0, "four"},
            CutCase{"Kill", type_squish, three, {}, 0, Change::kill, 2, ""},
            CutCase{"KillTheFirst", type_squish, three, {}, 0, Change::kill, 1, ""},
            CutCase{"ReplaceInPlace", type_squish, three, {}, 0, Change::replace, 2, "TWO"},
            CutCase{"ReplaceLonger",
                    type_squish,
                    three,
                    {},
                    0,
                    Change::replace,
                    2,
                    "the second message, written anew and longer"},
            CutCase{"ReplaceTheLast", type_squish, three, {}, 0, Change::replace, 3, long_text}),
        ::testing::Bool()),
    road_name<CutCase>);

INSTANTIATE_TEST_SUITE_P(
    Msg, PowerCutRuns,
    ::testing::Combine(
        ::testing::Values(CutCase{"FreshArea", 0, {}, {}, 0, Change::post, 0, "first"},
                          CutCase{"ExistingArea", 0, three, {}, 0, Change::post, 0, "four"},
                          CutCase{"LongMessage", 0, three, {}, 0, Change::post, 0, long_text},
                          CutCase{"Kill", 0, three, {}, 0, Change::kill, 2, ""},
                          CutCase{"Replace",
                                  0,
                                  three,
                                  {},
                                  0,
                                  Change::replace,
                                  2,
                                  "the second message, written anew"}),
        ::testing::Values(false)),
    road_name<CutCase>);

}  // namespace
}  // namespace msgbase::testing
