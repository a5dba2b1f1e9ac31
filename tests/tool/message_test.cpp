/*
 * Checks how compose_header builds a full header from the fields given so far and the text of a
 * message. The tests wrap their text with text_of and compare the result with exact values. A
 * sender already given wins over the one in the text; without it the name is read from the text,
 * and an empty recipient or subject gets a default.
 */
#include "tool/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/fault_platform.h"

namespace msgbase {
namespace {

using testing::FaultPlatform;
using testing::local_moment;

// The copy has no bound of its own, so the bytes must fit the array in MessageText. The length,
// not a NUL, marks the end of the text.
MessageText text_of(const std::string& bytes) {
    MessageText text{};
    bytes.copy(text.bytes, bytes.size());
    text.length = static_cast<std::uint32_t>(bytes.size());
    return text;
}

TEST(ComposeHeader, SetsOnlyItsFieldsWithTheStampsOfNow) {
    FaultPlatform clock;
    clock.set_time(local_moment(2024, 3, 5, 10, 15, 59));
    MessageHeader typed{};
    std::strcpy(typed.from_name, "John Smith");
    std::strcpy(typed.to_name, "Boss");
    std::strcpy(typed.subject, "Answers");

    const MessageHeader header = compose_header(typed, text_of("\r\nJane Doe\t"));

    EXPECT_EQ(header.attributes, 0x0001u);
    EXPECT_STREQ(header.from_name, "John Smith");
    EXPECT_STREQ(header.to_name, "Boss");
    EXPECT_STREQ(header.subject, "Answers");
    // The date packs to 5 + 96 + 22528 = 22629. Seconds are stored halved, so 59 becomes 29.
    EXPECT_EQ(header.written.date, 5 + 3 * 32 + (2024 - 1980) * 512);
    EXPECT_EQ(header.written.time, 29 + 15 * 32 + 10 * 2048);
    EXPECT_EQ(header.written.time & 0x1F, 29);
    EXPECT_EQ(header.arrived.date, header.written.date);
    EXPECT_EQ(header.arrived.time, header.written.time);
    for (const NetAddress& address : {header.origin, header.destination}) {
        EXPECT_EQ(address.zone, 0);
        EXPECT_EQ(address.net, 0);
        EXPECT_EQ(address.node, 0);
        EXPECT_EQ(address.point, 0);
    }
    EXPECT_EQ(header.utc_offset, 0);
    EXPECT_EQ(header.reply_to, 0u);
    for (const std::uint32_t reply : header.replies) {
        EXPECT_EQ(reply, 0u);
    }
    EXPECT_EQ(std::string(header.fts_date, sizeof header.fts_date), std::string(20, '\0'));
    // Nothing after the NUL of a text field.
    EXPECT_EQ(std::string(header.to_name, sizeof header.to_name),
              std::string("Boss") + std::string(32, '\0'));
}

TEST(ComposeHeader, DefaultsAndSenderFromTheText) {
    // The two leading bytes are skipped and the name ends at the tab, so "more" stays out of it.
    const MessageHeader header = compose_header(MessageHeader{}, text_of("\r\nJane Doe\tmore"));
    EXPECT_STREQ(header.from_name, "Jane Doe");
    EXPECT_STREQ(header.to_name, "Sysop");
    EXPECT_STREQ(header.subject, "Questionnaire");
    EXPECT_EQ(header.attributes, attr_private);
}

TEST(ComposeHeader, EmptyTextLeavesTheSenderEmpty) {
    const MessageHeader header = compose_header(MessageHeader{}, text_of(""));
    EXPECT_STREQ(header.from_name, "");
    EXPECT_STREQ(header.to_name, "Sysop");
}

TEST(ComposeHeader, SenderFromTheTextKeeps35Characters) {
    // With no tab the name runs to the end of the text, and 35 of its 40 letters are kept.
    const MessageHeader header =
        compose_header(MessageHeader{}, text_of("\r\n" + std::string(40, 'n')));
    EXPECT_EQ(std::string(header.from_name), std::string(35, 'n'));
}

}  // namespace
}  // namespace msgbase
