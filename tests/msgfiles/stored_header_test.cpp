/*
 * Checks how a message header becomes the 190 bytes stored ahead of a message's text, and how
 * those bytes are read back. Most tests go through encoded(), which converts a MessageHeader with
 * to_stored_header and lays the result out with encode_stored_header; the bytes are then compared
 * whole or at fixed offsets. Decoding starts from raw bytes and is checked by encoding again,
 * without the MessageHeader step. The date text is tested on its own and as the fallback for an
 * empty fts_date.
 */
#include "msgbase/msgfiles/stored_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/msgfiles/fixtures.h"

namespace msgbase::msgfiles {
namespace {

using testing::raw_header;
using testing::RawHeader;

// The string is built with an explicit length because the fields hold NULs. The array starts
// uninitialised, so encode_stored_header has to write each of the 190 bytes, padding included, for
// a comparison to hold.
std::string encoded(const MessageHeader& header) {
    std::uint8_t bytes[190];
    encode_stored_header(to_stored_header(header), StoredBytes(bytes));
    return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

TEST(StoredHeader, EveryByteAsTheLayoutSays) {
    MessageHeader header = testing::sample_header();
    header.origin.point = 5;
    header.destination.point = 9;  // travels in a TOPT line, not in the header
    header.origin.zone = 3;        // zones travel in the INTL line
    // Has no counterpart among the expected fields, so a value here must leave the stored bytes
    // alone.
    header.utc_offset = 120;

    RawHeader expected;
    expected.from_user = "Joe Sender";
    expected.to_user = "Ann Receiver";
    expected.subject = "Hello there";
    expected.date_text = "02 Mar 93  14:07:22";
    // The origin's point occupies two fields: times_read holds the point itself and cost its
    // 16-bit complement, 0xFFFF - 5 = 0xFFFA.
    expected.times_read = 5;
    expected.cost = 0xFFFA;
    expected.orig_net = 5;
    expected.orig_node = 6;
    expected.dest_net = 7;
    expected.dest_node = 8;
    expected.written_date = 0x1A62;
    expected.written_time = 0x70EB;
    expected.arrived_date = 0x1A63;
    expected.arrived_time = 0x7100;
    expected.reply_to = 0x0012;
    expected.attribute = 0x0301;
    expected.next_reply = 0x0034;
    EXPECT_EQ(encoded(header), raw_header(expected));
}

TEST(StoredHeader, DecodeReadsWhatEncodeWrote) {
    RawHeader fields;
    fields.from_user = std::string(36, 'F');  // a full field without its NUL
    fields.to_user = "To";
    fields.subject = "Subject";
    fields.date_text = "01 Jan 80  00:00:00";
    // The numbers 1 to 13 all differ, so two fields swapped by the decoder cannot go unnoticed.
    fields.times_read = 1;
    fields.dest_node = 2;
    fields.orig_node = 3;
    fields.cost = 4;
    fields.orig_net = 5;
    fields.dest_net = 6;
    fields.written_date = 7;
    fields.written_time = 8;
    fields.arrived_date = 9;
    fields.arrived_time = 10;
    fields.reply_to = 11;
    fields.attribute = 12;
    fields.next_reply = 13;
    const std::string bytes = raw_header(fields);

    const StoredHeader stored = decode_stored_header(
        ConstStoredBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), 190));
    // Compared by length, as the full field has no NUL at which EXPECT_STREQ could stop.
    EXPECT_EQ(std::string(stored.from_user, 36), fields.from_user);
    EXPECT_STREQ(stored.to_user, "To");
    EXPECT_STREQ(stored.subject, "Subject");
    EXPECT_EQ(stored.times_read, 1);
    EXPECT_EQ(stored.dest_node, 2);
    EXPECT_EQ(stored.orig_node, 3);
    EXPECT_EQ(stored.cost, 4);
    EXPECT_EQ(stored.orig_net, 5);
    EXPECT_EQ(stored.dest_net, 6);
    EXPECT_EQ(stored.date_written.date, 7);
    EXPECT_EQ(stored.date_written.time, 8);
    EXPECT_EQ(stored.date_arrived.date, 9);
    EXPECT_EQ(stored.date_arrived.time, 10);
    EXPECT_EQ(stored.reply_to, 11);
    EXPECT_EQ(stored.attribute, 12);
    EXPECT_EQ(stored.next_reply, 13);

    // Encoding a StoredHeader keeps the full 36-character name. The cut to 35 characters and a NUL
    // therefore belongs to to_stored_header, which this test does not call.
    std::uint8_t again[190];
    encode_stored_header(stored, StoredBytes(again));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), 190), bytes);
}

TEST(StoredHeader, TextsAreCutToTheirFields) {
    MessageHeader header{};
    std::memset(header.from_name, 'A', sizeof header.from_name);  // no NUL at all
    // With its NUL this name fills the 36 bytes exactly and must lose nothing.
    std::strcpy(header.to_name, std::string(35, 'B').c_str());
    std::memset(header.subject, 'C', sizeof header.subject);
    std::strcpy(header.fts_date, "A date text of 19 c");

    const std::string bytes = encoded(header);
    EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'A') + '\0');
    EXPECT_EQ(bytes.substr(36, 36), std::string(35, 'B') + '\0');
    EXPECT_EQ(bytes.substr(72, 72), std::string(71, 'C') + '\0');
    EXPECT_EQ(bytes.substr(144, 20), std::string("A date text of 19 c") + '\0');
}

TEST(StoredHeader, NoPointLeavesTimesReadAndCostZero) {
    MessageHeader header = testing::sample_header();
    // Point 0 means no point: cost stays 0 instead of becoming the complement 0xFFFF.
    header.origin.point = 0;
    const std::string bytes = encoded(header);
    EXPECT_EQ(testing::u16_at(bytes, 164), 0);
    EXPECT_EQ(testing::u16_at(bytes, 170), 0);
}

TEST(StoredHeader, PointThreeGivesItsComplementAsCost) {
    MessageHeader header = testing::sample_header();
    header.origin.point = 3;
    const std::string bytes = encoded(header);
    EXPECT_EQ(testing::u16_at(bytes, 164), 3);
    EXPECT_EQ(testing::u16_at(bytes, 170), 0xFFFC);
}

TEST(StoredHeader, DateTextFromTheStamp) {
    struct Case {
        std::uint16_t date, time;
        const char* text;
    };
    // A date packs year - 1980, month and day into 7, 4 and 5 bits; a time packs hour, minute and
    // half the seconds into 5, 6 and 5. So 0x1A62 is 13, 3, 2 (02 Mar 93) and 0x70EB is 14, 7, 11
    // (14:07:22). Months outside 1 to 12 read Jan, while minutes and seconds out of range are
    // printed as they are.
    const Case cases[] = {
        {0x1A62, 0x70EB, "02 Mar 93  14:07:22"},
        {0x1A65, 0x70EB, "05 Mar 93  14:07:22"},
        {0, 0, "01 Jan 80  00:00:00"},                          // day 0 reads 1, month 0 January
        {0x2B9F, 0xBF7D, "31 Dec 01  23:59:58"},                // 2001
        {0xFFFF, 0xFFFF, "31 Jan 07  31:63:62"},                // month 15, every bit set
        {(20 << 9) | (13 << 5) | 4, 0, "04 Jan 00  00:00:00"},  // month 13
    };
    for (const Case& c : cases) {
        char text[20];
        // The text takes 19 characters, so the NUL must land in the last byte; the fill ensures
        // that it was written and not just found there.
        std::memset(text, '#', sizeof text);
        format_date_text({c.date, c.time}, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(StoredHeader, EmptyFtsDateIsMadeFromWritten) {
    MessageHeader header{};
    header.written = {0x1A62, 0x70EB};
    EXPECT_EQ(encoded(header).substr(144, 20), std::string("02 Mar 93  14:07:22") + '\0');
}

}  // namespace
}  // namespace msgbase::msgfiles
