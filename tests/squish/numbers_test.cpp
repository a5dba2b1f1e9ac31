#include <gtest/gtest.h>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

using SquishNumbers = SquishTest;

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
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// Messages with uids 10, 11 and 13.
class SquishUidTable : public SquishTest {
  protected:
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
        if (area != nullptr) {
            EXPECT_EQ(area->ops->close_area(area), 0);
        }
    }
    AreaHandle* area = nullptr;
};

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

TEST_F(SquishUidTable, AnIndexTooLargeToHoldFindsNothing) {
    ASSERT_EQ(area->ops->set_high_water(area, 2), 0);
    EXPECT_EQ(area->ops->get_high_water(area), 2u);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::string index = read_file(sqi());
    write_file(sqi(), index + std::string(5426 * 12 - index.size(), '\0'));
    area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->uid_to_number(area, 11, uid_exact), 0u);
    EXPECT_EQ(area->ops->get_high_water(area), 0u);
    EXPECT_EQ(area->ops->number_to_uid(area, 2), 11u);  // one entry is read from the file
}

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
    const AreaOps ops = *area->ops;
    ASSERT_EQ(area->ops->close_area(area), 0);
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
