/*
 * Checks how a Squish area turns message numbers, which count from 1 along the index, into uids
 * and back, with the area unlocked and locked. Tests post messages through an area handle, close
 * it, patch uids or next_uid straight into the files, and reopen to get tables that posting alone
 * would not give. The answers are then held against fixed cases or against first_fit, a plain scan
 * that states the rule. The high water mark is tested here too, because it is kept as a uid and
 * looked up as a number on each reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

using SquishNumbers = SquishTest;

// Killing number 1 moves "two" down to number 1 while it keeps uid 2. Number 0 and a number past
// the last message both give uid 0, which stands for no message.
TEST_F(SquishNumbers, UidsOfNumbers) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    ASSERT_EQ(add_message(area, "two"), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    EXPECT_EQ(area->ops->number_to_uid(area, 1), 2u);
    EXPECT_EQ(area->ops->number_to_uid(area, 0), 0u);
    EXPECT_EQ(area->ops->number_to_uid(area, 2), 0u);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "three"), 0);
    // The held copy answers before the index file has the entry.
    EXPECT_EQ(area->ops->number_to_uid(area, 2), 3u);
    EXPECT_EQ(area->ops->uid_to_number(area, 3, uid_exact), 2u);
    // The area is still locked here: close_area has to succeed without an unlock_area before it.
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// Messages with uids 10, 11 and 13.
class SquishUidTable : public SquishTest {
  protected:
    // The base is closed before next_uid is patched and opened again after, so that the new handle
    // starts from the patched header. The four posts then take uids 10 to 13, and killing number 3
    // takes out 12, which leaves a gap between numbers 2 and 3.
    void SetUp() override {
        SquishTest::SetUp();
        area = open();
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->close_area(area), 0);
        patch_u32(sqd(), 20, 10);  // next_uid
        area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"ten", "eleven", "twelve", "thirteen"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when a failed open has left area
        // null.
        if (area != nullptr) {
            EXPECT_EQ(area->ops->close_area(area), 0);
        }
    }
    AreaHandle* area = nullptr;
};

// Uid 12 falls in the gap: exactly it gives 0, at or above gives number 3 (uid 13), at or below
// gives number 2 (uid 11). Uids 9 and 14 try both ends of the table. Uid 0 finds nothing even with
// uid_at_or_above, although every uid there is larger.
TEST_F(SquishUidTable, NumbersOfUids) {
    struct Case {
        std::uint32_t uid;
        std::uint16_t mode;
        std::uint32_t number;
    };
    const Case cases[] = {
        {12, uid_exact, 0},      {12, uid_at_or_above, 3}, {12, uid_at_or_below, 2},
        {9, uid_at_or_below, 0}, {14, uid_at_or_above, 0}, {14, uid_at_or_below, 3},
        {11, uid_exact, 2},      {10, uid_at_or_below, 1}, {9, uid_at_or_above, 1},
        {0, uid_at_or_above, 0},
    };
    // The unlocked pass has to come first, because the lock taken in the second stays until
    // TearDown closes the area.
    for (const bool locked : {false, true}) {
        if (locked) {
            ASSERT_EQ(area->ops->lock_area(area), 0);
        }
        for (const Case& c : cases) {
            EXPECT_EQ(area->ops->uid_to_number(area, c.uid, c.mode), c.number)
                << c.uid << " mode " << c.mode << (locked ? " locked" : "");
        }
    }
}

// An index of any size is searched whole: here the entries of 100,000 more messages follow
// the area's own (the frames they name do not matter to a search, only that the data file
// has room for them).
TEST_F(SquishUidTable, AnIndexOfAHundredThousandEntriesIsSearched) {
    // The mark is set on number 2, uid 11, before the index grows, so that its lookup later has to
    // find that uid in the large table.
    ASSERT_EQ(area->ops->set_high_water(area, 2), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    // Cutting the index to the three live entries makes the first one appended number 4. Uid 100
    // is therefore number 4, and an appended uid is always its number plus 96: 50000 is number
    // 49904 and 100099 is number 100003.
    std::string index = read_file(sqi()).substr(0, 3 * squish_index_entry_size);
    for (std::uint32_t uid = 100; uid < 100100; ++uid) {
        std::array<std::uint8_t, squish_index_entry_size> entry{};
        encode_index_entry({256, uid, 0}, entry);
        index.append(entry.begin(), entry.end());
    }
    write_file(sqi(), index);
    // Room in the data file for the frames those entries could name: no base names more.
    const std::string data = read_file(sqd());
    write_file(sqd(), data + std::string(100003 * 28, '\0'));
    // The count has to agree with the index: 3 entries of the area's own and 100,000 appended.
    patch_u32(sqd(), 4, 100003);  // message_count
    area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->uid_to_number(area, 11, uid_exact), 2u);
    EXPECT_EQ(area->ops->uid_to_number(area, 100099, uid_exact), 100003u);
    EXPECT_EQ(area->ops->uid_to_number(area, 50000, uid_at_or_below), 49904u);
    EXPECT_EQ(area->ops->get_high_water(area), 2u);
    // The same lookups again under the lock, where the held copy of the index answers.
    ASSERT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->ops->uid_to_number(area, 100099, uid_exact), 100003u);
    EXPECT_EQ(area->ops->number_to_uid(area, 100003), 100099u);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    patch_u32(sqd(), 4, 3);  // whole again for the fixture's close
}

// The rule: the first entry from the start of the index that fits.
std::uint32_t first_fit(const std::vector<std::uint32_t>& uids, std::uint32_t uid,
                        std::uint16_t mode) {
    for (std::size_t i = 0; i < uids.size(); ++i) {
        // An equal uid fits in every mode, and a larger one only with uid_at_or_above. In {1, 2,
        // 50, 3, 4, 5}, uid 4 at or above gives number 3, since 50 comes before the 4 itself.
        if (uids[i] == uid || (mode == uid_at_or_above && uids[i] > uid)) {
            return static_cast<std::uint32_t>(i + 1);
        }
        // A smaller uid fits only where the next entry passes the wanted one or there is no next
        // entry. In {1, 2, 50, 3, 4, 5}, uid 4 at or below stops at number 2, because 50 follows
        // the 2. An entry with uid 0 never fits as the smaller one: in {3, 0, 7}, uid 5 at or
        // below gives 0.
        if (mode == uid_at_or_below && uids[i] != 0 && uids[i] < uid &&
            (i + 1 == uids.size() || uids[i + 1] > uid)) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

// Asks the handle and not the index file, so that under a lock the list includes changes the file
// does not have yet.
std::vector<std::uint32_t> uids_of(AreaHandle* area) {
    std::vector<std::uint32_t> uids;
    for (std::uint32_t number = 1; number <= area->message_count; ++number) {
        uids.push_back(area->ops->number_to_uid(area, number));
    }
    return uids;
}

// Compares every uid from 1 to two past the largest, in all three modes, with the scan; for {10,
// 11, 13} that is 1 to 15. Uid 0 is left out because first_fit would answer 1 for it at or above,
// while the area answers 0.
void expect_first_fits(AreaHandle* area, const std::string& where) {
    const std::vector<std::uint32_t> uids = uids_of(area);
    const std::uint32_t top = uids.empty() ? 1 : *std::max_element(uids.begin(), uids.end()) + 2;
    for (std::uint32_t uid = 1; uid <= top; ++uid) {
        for (const std::uint16_t mode : {uid_exact, uid_at_or_above, uid_at_or_below}) {
            EXPECT_EQ(area->ops->uid_to_number(area, uid, mode), first_fit(uids, uid, mode))
                << where << ": uid " << uid << " mode " << mode;
        }
    }
}

// Uids in any order, as a damaged index may hold them, give the answers of the rule.
TEST_F(SquishNumbers, UidsInAnyOrderGiveTheFirstEntryThatFits) {
    // Rising tables stand beside ones with a repeated uid, a falling order, zeros, and a single
    // uid out of place at the start, middle or end. In the unordered ones a search by halving
    // alone could miss the first entry that fits.
    const std::vector<std::vector<std::uint32_t>> tables = {
        {10, 11, 13},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        {5, 5, 7},
        {13, 11, 10},
        {0, 4, 9},
        {3, 0, 7},
        {1, 2, 50, 3, 4, 5},
        {9, 2, 3, 4, 5, 6, 7},
        {1, 2, 3, 4, 5, 6, 100, 7, 8},
        {2, 4, 6, 8, 10, 3},
        {7},
        {0},
    };
    for (const std::vector<std::uint32_t>& table : tables) {
        // area_create has to give an empty base for each table, or messages of the table before
        // would still be counted.
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (std::size_t i = 0; i < table.size(); ++i) {
            ASSERT_EQ(add_message(area, std::string("m").append(std::to_string(i))), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        for (std::size_t i = 0; i < table.size(); ++i) {
            // An index entry takes 12 bytes with the uid at byte 4, so the third uid is at byte
            // 28.
            patch_u32(sqi(), i * 12 + 4, table[i]);
        }
        area = open(area_open_existing);
        ASSERT_NE(area, nullptr);
        // Makes sure the patched uids are what the handle sees before any search is judged by
        // them.
        ASSERT_EQ(uids_of(area), table);
        const std::string where = ::testing::PrintToString(table);
        expect_first_fits(area, where + " unlocked");
        ASSERT_EQ(area->ops->lock_area(area), 0);
        expect_first_fits(area, where + " locked");
        ASSERT_EQ(area->ops->close_area(area), 0);
    }
}

// A held index whose order a post, a replacement or a kill changes is searched as it is now.
TEST_F(SquishNumbers, UidsFollowTheChangesOfAHeldIndex) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->close_area(area), 0);
    patch_u32(sqd(), 20, 10);  // next_uid
    area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    for (const char* text : {"ten", "eleven", "twelve"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    expect_first_fits(area, "rising");
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    patch_u32(sqd(), 20, 5);  // next_uid below the uids there
    area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    // Searching before the post matters: anything the handle learned about a rising order must not
    // outlive the post that breaks it.
    expect_first_fits(area, "before the post");
    // The post takes uid 5 and lands after 12. Uid 7 at or below, which found nothing before, now
    // gives number 4.
    ASSERT_EQ(add_message(area, "five"), 0);
    EXPECT_EQ(uids_of(area), (std::vector<std::uint32_t>{10, 11, 12, 5}));
    expect_first_fits(area, "after a post with a lower uid");
    ASSERT_EQ(replace_message(area, 2, "eleven again"), 0);
    expect_first_fits(area, "after a replacement");
    // Number 4 is the message with uid 5, so the table rises again. Number 2 still has uid 11,
    // which shows that the replacement kept it.
    ASSERT_EQ(area->ops->kill_message(area, 4), 0);
    EXPECT_EQ(uids_of(area), (std::vector<std::uint32_t>{10, 11, 12}));
    expect_first_fits(area, "after the kill");
    ASSERT_EQ(add_message(area, "six"), 0);
    expect_first_fits(area, "after a second low post");
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// The mark is uid 5. Killing number 2 moves that message to number 4; killing number 4 then
// removes the message itself, and the mark falls back to the nearest uid below, 4, at number 3.
// The stored uid stays 5 through all of this and through a close and reopening.
TEST_F(SquishNumbers, HighWaterFollowsItsMessage) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->get_high_water(area), 0u);
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(add_message(area, std::string("m").append(std::to_string(i))), 0);
    }
    ASSERT_EQ(area->ops->set_high_water(area, 5), 0);
    EXPECT_EQ(area->high_water, 5u);  // kept as the uid
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(area->ops->get_high_water(area), 4u);
    ASSERT_EQ(area->ops->kill_message(area, 4), 0);
    EXPECT_EQ(area->ops->get_high_water(area), 3u);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_header(base).high_water_uid, 5u);

    area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->get_high_water(area), 3u);
    // Number 0 and a number past the last message both clear the mark, and both count as success.
    for (const std::uint32_t number : {0u, 99u}) {
        ASSERT_EQ(area->ops->set_high_water(area, number), 0);
        EXPECT_EQ(area->high_water, 0u);
        EXPECT_EQ(area->ops->get_high_water(area), 0u);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
}

TEST_F(SquishNumbers, BadHandles) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // The table of operations is copied first, because the handle that leads to it is not to be
    // used after close_area.
    const AreaOps ops = *area->ops;
    ASSERT_EQ(area->ops->close_area(area), 0);
    // Here an error has a value of its own, since 0 already means that no message has that number.
    EXPECT_EQ(ops.number_to_uid(nullptr, 1), 0xFFFFFFFFu);
    EXPECT_EQ(last_error(), error_bad_handle);
    EXPECT_EQ(ops.uid_to_number(nullptr, 1, uid_exact), 0u);
    EXPECT_EQ(ops.get_high_water(nullptr), 0u);
    EXPECT_EQ(ops.set_high_water(nullptr, 1), -1);
    EXPECT_EQ(ops.kill_message(nullptr, 1), -1);
    EXPECT_EQ(ops.lock_area(nullptr), -1);
    EXPECT_EQ(ops.unlock_area(nullptr), -1);
    EXPECT_EQ(ops.close_area(nullptr), -1);
    EXPECT_EQ(ops.write_message(nullptr, 0, nullptr, nullptr, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(ops.close_message(nullptr), -1);
}

}  // namespace
}  // namespace msgbase::testing
