/*
 * Checks how an area maps uids to numbers, deletes messages and keeps its high-water mark in
 * memory. Most tests start from messages 2, 5 and 9, whose gaps make the nearest-number searches
 * and the changes of the highest number visible. The mark is unknown until message 1 has been
 * read; from then on the value in memory counts, and the file is written at the close when the
 * mark has changed. Several tests set an unrelated error first, so that an error left alone can be
 * told from one that was set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using ::testing::ElementsAre;

const std::string sender = "-=|\xffRirovoRodo\xff|=-";

// The default makes 190 + 177 = 367 bytes, the size the library itself writes. Tests that expect
// no write pass 500 for a file of 690 bytes, which a rewrite would shorten.
std::string high_water_file(std::uint16_t mark, std::size_t extra = 177) {
    RawHeader header;
    header.from_user = sender;
    header.to_user = sender;
    header.reply_to = mark;
    return raw_header(header) + std::string(extra, '\r');
}

class MsgNumbers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"2.msg", "5.msg", "9.msg"}) {
            write_sized(dir.file(name), 200);
        }
    }
    AreaHandle* open(std::uint16_t type = 0) {
        AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, type);
        EXPECT_NE(area, nullptr);
        return area;
    }
    TempDir dir;
};

TEST_F(MsgNumbers, UidToNumberByMode) {
    AreaHandle* area = open();
    struct Case {
        std::uint32_t uid;
        std::uint16_t mode;
        std::uint32_t number;
    };
    // With 2, 5 and 9 listed, uid 6 has no exact match, 9 above it and 5 below it. Nothing lies
    // above 10 or below 1, and the unknown mode 7 finds nothing. 0x10005 is cut to its low 16 bits
    // and so finds 5.
    const Case cases[] = {
        {5, uid_exact, 5},
        {5, uid_at_or_above, 5},
        {5, uid_at_or_below, 5},
        {6, uid_exact, 0},
        {6, uid_at_or_above, 9},
        {6, uid_at_or_below, 5},
        {10, uid_at_or_above, 0},
        {10, uid_at_or_below, 9},
        {1, uid_at_or_below, 0},
        {1, uid_at_or_above, 2},
        {6, 7, 0},
        {0x10005, uid_exact, 5},
    };
    for (const Case& c : cases) {
        // An error from the case before could otherwise pass for this one's, since both success
        // and failure must set it.
        set_last_error(error_file);
        EXPECT_EQ(area->ops->uid_to_number(area, c.uid, c.mode), c.number)
            << c.uid << " mode " << c.mode;
        EXPECT_EQ(last_error(), c.number != 0 ? error_none : error_no_entry);
    }
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, UidIsTheNumber) {
    AreaHandle* area = open();
    // Number 7 is not listed, yet it comes back unchanged: this direction does not look the number
    // up.
    EXPECT_EQ(area->ops->number_to_uid(area, 7), 7u);
    EXPECT_EQ(area->ops->number_to_uid(area, 5), 5u);
    EXPECT_EQ(last_error(), error_none);
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, KillTakesTheMessageAndLowersTheHighest) {
    AreaHandle* area = open();
    area->current_number = 9;
    EXPECT_EQ(area->ops->kill_message(area, 9), 0);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_FALSE(path_exists(dir.file("9.msg")));
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->highest_number, 5u);
    // The current number stays on the deleted message. It is a position for the next step and need
    // not name a message.
    EXPECT_EQ(area->current_number, 9u);
    EXPECT_THAT(listed_numbers(area), ElementsAre(2u, 5u));

    EXPECT_EQ(area->ops->kill_message(area, 9), -1);
    EXPECT_EQ(last_error(), error_no_entry);
    // Unlike uid_to_number, the kill does not cut the number to 16 bits. Cut, it would be 5 and
    // would delete the wrong message.
    EXPECT_EQ(area->ops->kill_message(area, 65536 + 5), -1);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_TRUE(path_exists(dir.file("5.msg")));

    // Deleting below the highest leaves the highest at 5. Deleting 5 as well empties the list, and
    // the highest becomes 0.
    EXPECT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(area->highest_number, 5u);
    EXPECT_EQ(area->ops->kill_message(area, 5), 0);
    EXPECT_EQ(area->highest_number, 0u);
    EXPECT_EQ(area->message_count, 0u);
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, KillWhoseFileCannotBeDeletedChangesNothing) {
    AreaHandle* area = open();
    {
        // The block ends the planned fault before the list is walked, so the walk runs on the
        // ordinary platform.
        FaultPlatform faults;
        faults.plan({Call::remove_file});
        EXPECT_EQ(area->ops->kill_message(area, 5), -1);
        EXPECT_EQ(last_error(), error_no_entry);
    }
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_THAT(listed_numbers(area), ElementsAre(2u, 5u, 9u));
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, KillBelowTheMarkLowersIt) {
    write_file(dir.file("1.msg"), high_water_file(8));
    AreaHandle* area = open(type_echo);
    EXPECT_EQ(area->ops->kill_message(area, 9), 0);
    // The mark is known here although the test has not called get_high_water.
    EXPECT_EQ(area->high_water, 8u);
    EXPECT_EQ(area->ops->kill_message(area, 5), 0);
    // One below the deleted number: killing 5 under a mark of 8 gives 4. Message 9 lay above the
    // mark and did not move it.
    EXPECT_EQ(area->high_water, 4u);
    EXPECT_EQ(area->ops->close_area(area), 0);
    const std::string file = read_file(dir.file("1.msg"));
    EXPECT_EQ(file.size(), 367u);
    EXPECT_EQ(u16_at(file, 184), 4);
}

TEST_F(MsgNumbers, KillAboveTheMarkWritesNothing) {
    // 690 bytes, so that even a rewrite with the same mark would show in the comparison.
    const std::string mark = high_water_file(8, 500);
    write_file(dir.file("1.msg"), mark);
    AreaHandle* area = open(type_echo);
    EXPECT_EQ(area->ops->kill_message(area, 9), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(dir.file("1.msg")), mark);
}

TEST_F(MsgNumbers, HighWaterIsReadOnceFromMessageOne) {
    write_file(dir.file("1.msg"), high_water_file(6));
    AreaHandle* area = open(type_echo);
    area->current_number = 5;
    EXPECT_EQ(area->ops->get_high_water(area), 6u);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_EQ(area->current_number, 5u);
    // With the file gone, the second answer can come only from memory.
    std::remove(dir.file("1.msg").c_str());
    set_last_error(error_file);
    EXPECT_EQ(area->ops->get_high_water(area), 6u);
    EXPECT_EQ(last_error(), error_file);  // a known mark leaves the error alone
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, MissingMessageOneIsLookedForAgain) {
    AreaHandle* area = open(type_echo);
    EXPECT_EQ(area->ops->get_high_water(area), 0u);
    EXPECT_EQ(last_error(), error_no_entry);
    // All bits set means the mark is still unknown, so the next call looks for message 1 again.
    // The 0 returned above is not kept.
    EXPECT_EQ(area->high_water, 0xFFFFFFFFu);

    MessageHandle* message = area->ops->open_message(area, open_create, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    std::strcpy(header.from_name, sender.c_str());
    header.reply_to = 3;
    ASSERT_EQ(area->ops->write_message(message, 0, &header, nullptr, 0, 0, 0, nullptr), 0);
    // The message gets its file at the close, so the mark can be read only after this.
    area->ops->close_message(message);
    EXPECT_EQ(area->ops->get_high_water(area), 3u);
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, MessageOneFromAnotherSenderGivesNoMark) {
    RawHeader mail;
    mail.from_user = "Sysop";
    mail.reply_to = 6;
    write_file(dir.file("1.msg"), raw_header(mail) + "Hello");
    AreaHandle* area = open();
    EXPECT_EQ(area->ops->get_high_water(area), 0u);
    // Mail in message 1 is a valid answer and no error, unlike a missing file, and it settles the
    // mark at 0.
    EXPECT_EQ(last_error(), error_none);
    write_file(dir.file("1.msg"), high_water_file(6));
    EXPECT_EQ(area->ops->get_high_water(area), 0u);  // the mark is known now: 0
    area->ops->close_area(area);
}

TEST_F(MsgNumbers, SettingTheSameMarkWritesNothing) {
    const std::string mark = high_water_file(6, 500);
    write_file(dir.file("1.msg"), mark);
    AreaHandle* area = open(type_echo);
    ASSERT_EQ(area->ops->get_high_water(area), 6u);
    set_last_error(error_file);
    EXPECT_EQ(area->ops->set_high_water(area, 6), 0);
    EXPECT_EQ(last_error(), error_file);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(dir.file("1.msg")), mark);
}

TEST_F(MsgNumbers, BadHandlesAreRefused) {
    AreaHandle* area = open();
    // Copied before the close, so that the calls below do not reach the table through a closed
    // handle.
    const AreaOps ops = *area->ops;
    area->ops->close_area(area);
    AreaHandle stale{};
    EXPECT_EQ(ops.kill_message(&stale, 2), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
    // Calls that return a number or uid report a bad handle with all bits set, since 0 already
    // means that none was found. The others return -1.
    EXPECT_EQ(ops.number_to_uid(nullptr, 2), 0xFFFFFFFFu);
    EXPECT_EQ(ops.uid_to_number(&stale, 2, uid_exact), 0xFFFFFFFFu);
    EXPECT_EQ(ops.get_high_water(&stale), 0xFFFFFFFFu);
    EXPECT_EQ(ops.set_high_water(nullptr, 2), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
}

TEST_F(MsgNumbers, ValidateAreaTellsWhetherTheDirectoryExists) {
    EXPECT_EQ(validate_area(0, dir.path().c_str()), 1);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_EQ(validate_area(type_echo, dir.file("missing").c_str()), 0);
    // An existing path is not enough: a regular file is no area directory.
    EXPECT_EQ(validate_area(0, dir.file("2.msg").c_str()), 0);
    EXPECT_EQ(validate_area(0, ""), 0);
}

}  // namespace
}  // namespace msgbase::testing
