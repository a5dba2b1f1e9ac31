/*
 * Checks when closing an area writes its high-water mark to 1.msg, and when it must leave that
 * file alone. The tests set a mark through the operations table, close the area and read the file
 * back from disk. The mark lies in the reply field at offset 184, and the sender name tells a
 * high-water message from mail. Mail in message 1 wins over the mark, and the close still
 * succeeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// 18 bytes, which leaves 18 NULs in a 36-byte name field. Each \xff ends where it should because
// neither R nor | is a hex digit.
const std::string sender = "-=|\xffRirovoRodo\xff|=-";

TEST(MsgHighWater, CloseWritesTheHighWaterMessage) {
    TempDir dir;
    use_default_zone(2);
    write_sized(dir.file("5.msg"), 190);
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, type_echo);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->set_high_water(area, 5), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);

    const std::string file = read_file(dir.file("1.msg"));
    // 190 bytes of header and 177 of text. The closing line checked below starts at 346 and takes
    // the last 21 bytes, its NUL included.
    ASSERT_EQ(file.size(), 367u);
    EXPECT_EQ(file.substr(0, 36), sender + std::string(36 - sender.size(), '\0'));
    EXPECT_EQ(file.substr(36, 36), sender + std::string(36 - sender.size(), '\0'));
    EXPECT_EQ(file.substr(72, 17), std::string("High wadda' mark") + '\0');
    EXPECT_EQ(u16_at(file, 184), 5);
    EXPECT_EQ(u16_at(file, 186), 0x010D);
    EXPECT_EQ(file.substr(190, 8), "NOECHO\r\r");
    EXPECT_EQ(file.substr(346), std::string("(Frimp was here!)\r\r\r") + '\0');
}

TEST(MsgHighWater, WrittenAgainByASecondCloseAfterMessagesWereOpen) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, type_echo);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    area->ops->set_high_water(area, 9);
    // The refused close has already written the mark, and the area stays usable. The file is
    // removed next, so that finding it again proves the second close wrote it anew.
    EXPECT_EQ(area->ops->close_area(area), -1);
    EXPECT_EQ(last_error(), error_messages_open);
    ASSERT_EQ(read_file(dir.file("1.msg")).size(), 367u);
    std::remove(dir.file("1.msg").c_str());

    area->ops->close_message(message);
    EXPECT_EQ(area->ops->close_area(area), 0);
    const std::string file = read_file(dir.file("1.msg"));
    EXPECT_EQ(file.size(), 367u);
    EXPECT_EQ(u16_at(file, 184), 9);
}

TEST(MsgHighWater, OrdinaryMailInMessageOneIsKept) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(post(area, "mail for the sysop"), 0);
    const std::string mail = read_file(dir.file("1.msg"));
    ASSERT_EQ(area->ops->set_high_water(area, 1), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(dir.file("1.msg")), mail);
}

TEST(MsgHighWater, MessageOneWrittenByAnotherProcessSinceTheScanIsKept) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    RawHeader mail;
    mail.from_user = "Someone";
    // Made after open_area scanned the directory, so the area's list knows no message 1. The close
    // has to look at the disk to keep this mail.
    write_file(dir.file("1.msg"), raw_header(mail) + "text");
    area->ops->set_high_water(area, 3);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(dir.file("1.msg")), raw_header(mail) + "text");
}

TEST(MsgHighWater, OldHighWaterMessageIsReplaced) {
    TempDir dir;
    RawHeader old;
    old.from_user = sender;
    old.reply_to = 2;
    // 590 bytes in all, longer than the new file. A size of 367 afterwards shows that no tail of
    // the old text is left.
    write_file(dir.file("1.msg"), raw_header(old) + std::string(400, 'o'));
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    area->ops->set_high_water(area, 3);
    EXPECT_EQ(area->ops->close_area(area), 0);
    const std::string file = read_file(dir.file("1.msg"));
    EXPECT_EQ(file.size(), 367u);
    EXPECT_EQ(u16_at(file, 184), 3);
}

TEST(MsgHighWater, NothingWrittenWithoutAChange) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, type_echo);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_FALSE(path_exists(dir.file("1.msg")));
}

}  // namespace
}  // namespace msgbase::testing
