/*
 * Checks how a stored message turns into a header, control information and text. Most tests put a
 * raw header and a body into 1.msg, open the area and the message through the fixture, and compare
 * what read_message and the length and position calls return. Leading kludge lines are split from
 * the text by the first read at offset 0 or by a length query, and offsets then count text alone,
 * so the order of calls inside a test matters. The fixture holds one area handle, which a test
 * must close before it opens another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// Kludge lines of 18 and 8 bytes, then the text.
const std::string kludged_body =
    "\x01INTL 2:7/8 1:5/6\r"
    "\x01"
    "FMPT 3\r"
    "Hello";

// The fixture owns the area handle and closes it at the end, while message handles belong to the
// test that opened them and are closed by it.
class MsgRead : public ::testing::Test {
  protected:
    void SetUp() override { use_default_zone(1); }

    // Writes message 1 and opens it for reading.
    MessageHandle* open_with(const RawHeader& header, const std::string& body) {
        write_file(dir.file("1.msg"), raw_header(header) + body);
        return open_file();
    }
    // Overwrites the area member without closing what it held, so an area opened earlier has to be
    // closed before this is called.
    MessageHandle* open_file() {
        area = open_area(dir.path().c_str(), area_open_existing, 0);
        EXPECT_NE(area, nullptr);
        MessageHandle* message = area->ops->open_message(area, open_read, 1);
        EXPECT_NE(message, nullptr);
        return message;
    }
    void TearDown() override {
        // Tests that close the area themselves in a loop set the pointer to null, which keeps it
        // from being closed a second time here.
        if (area != nullptr) {
            EXPECT_EQ(area->ops->close_area(area), 0);
        }
    }
    // Reads without a control buffer. Note the order: the buffer comes before its length here, but
    // after it in read_message.
    std::int32_t read(MessageHandle* message, MessageHeader* header, std::uint32_t offset,
                      char* text, std::uint32_t length) {
        return area->ops->read_message(message, header, offset, length, text, 0, nullptr);
    }
    // Reads the header of a message with no body. The message is closed but the area stays open,
    // so a caller that loops must close it and reset the pointer before the next call.
    MessageHeader header_of(const RawHeader& raw) {
        MessageHandle* message = open_with(raw, "");
        MessageHeader header{};
        EXPECT_EQ(read(message, &header, 0, nullptr, 0), 0);
        area->ops->close_message(message);
        return header;
    }

    TempDir dir;
    AreaHandle* area = nullptr;
};

// Addresses and two plausible stamps, so that the stored stamps are used and not the date text.
// For example 0x1A62 is year 13 after 1980, month 3, day 2, and 0x70EB is 14:07 with 11 two-second
// units, which gives 14:07:22.
RawHeader nets() {
    RawHeader raw;
    raw.orig_net = 5;
    raw.orig_node = 6;
    raw.dest_net = 7;
    raw.dest_node = 8;
    raw.written_date = 0x1A62;
    raw.written_time = 0x70EB;
    raw.arrived_date = 0x1A63;
    raw.arrived_time = 0x7100;
    return raw;
}

TEST_F(MsgRead, HeaderFieldsComeFromTheStoredHeader) {
    RawHeader raw = nets();
    raw.from_user = "From";
    raw.to_user = "To";
    raw.subject = "Subject";
    raw.date_text = "02 Mar 93  14:07:22";
    raw.reply_to = 12;
    raw.attribute = 0x0301;
    raw.next_reply = 34;
    const MessageHeader header = header_of(raw);
    EXPECT_STREQ(header.from_name, "From");
    EXPECT_STREQ(header.to_name, "To");
    EXPECT_STREQ(header.subject, "Subject");
    EXPECT_STREQ(header.fts_date, "02 Mar 93  14:07:22");
    // The raw header is given net and node only, so both zones are the default zone set in SetUp.
    EXPECT_EQ(header.origin.zone, 1);
    EXPECT_EQ(header.origin.net, 5);
    EXPECT_EQ(header.origin.node, 6);
    EXPECT_EQ(header.origin.point, 0);
    EXPECT_EQ(header.destination.zone, 1);
    EXPECT_EQ(header.destination.net, 7);
    EXPECT_EQ(header.destination.node, 8);
    EXPECT_EQ(header.written.date, 0x1A62);
    EXPECT_EQ(header.written.time, 0x70EB);
    EXPECT_EQ(header.arrived.date, 0x1A63);
    EXPECT_EQ(header.arrived.time, 0x7100);
    EXPECT_EQ(header.reply_to, 12u);
    EXPECT_EQ(header.attributes, 0x0301u);
    // The one stored reply link fills the first entry of the array, and the next entry reads as
    // zero.
    EXPECT_EQ(header.replies[0], 34u);
    EXPECT_EQ(header.replies[1], 0u);
    EXPECT_EQ(header.utc_offset, 0);
}

TEST_F(MsgRead, ABufferOfMoreThan65535BytesReceivesAtMost65535) {
    const std::string text(70000, 'x');
    MessageHandle* message = open_with(RawHeader{}, text);
    std::vector<char> buffer(65536);
    // One read gives at most 65535 bytes whatever the buffer size, so a caller has to go on from
    // the returned count: the second read at 65535 brings the remaining 4465 of 70000.
    EXPECT_EQ(read(message, nullptr, 0, buffer.data(), 65536), 65535);
    EXPECT_EQ(read(message, nullptr, 65535, buffer.data(), 65536), 70000 - 65535);
    area->ops->close_message(message);
}

// The point is taken from times_read only if cost is its bitwise complement. 5 and 0xFFFA make
// such a pair and give point 5; 5 with cost 0 is an ordinary read count and gives 0; 0 with 0xFFFF
// is a pair too, but its point is 0.
TEST_F(MsgRead, PointNeedsItsComplementInCost) {
    struct Case {
        std::uint16_t times_read, cost, point;
    };
    for (const Case& c : {Case{5, 0xFFFA, 5}, Case{5, 0, 0}, Case{0, 0xFFFF, 0}}) {
        RawHeader raw = nets();
        raw.times_read = c.times_read;
        raw.cost = c.cost;
        EXPECT_EQ(header_of(raw).origin.point, c.point) << c.times_read << "/" << c.cost;
        area->ops->close_area(area);
        area = nullptr;
    }
}

// A stored stamp is kept or replaced as a whole: a bad hour also discards a good date. Each case
// sits at or near a limit, such as minute 59 kept and minute 60 refused.
TEST_F(MsgRead, ImplausibleStampsAreReadFromTheDateText) {
    struct Case {
        std::uint16_t date, time;
        bool kept;
    };
    const Case cases[] = {
        {0, 0, false},                                // day 0
        {(51 << 9) | (3 << 5) | 2, 0, false},         // 2031
        {(13 << 9) | (0 << 5) | 2, 0, true},          // month 0 is not looked at
        {0x1A62, (24 << 11), false},                  // hour 24
        {0x1A62, (23 << 11) | (60 << 5), false},      // minute 60
        {0x1A62, (23 << 11) | (59 << 5) | 31, true},  // seconds are not looked at
    };
    for (const Case& c : cases) {
        RawHeader raw;
        raw.date_text = "05 Jan 92 13:04:06";
        raw.written_date = c.date;
        raw.written_time = c.time;
        const MessageHeader header = header_of(raw);
        // The date text in stamp form: 1992 is year 12 after 1980, and 6 seconds are stored as 3
        // because the unit is two seconds.
        const DosStamp parsed{(12 << 9) | (1 << 5) | 5, (13 << 11) | (4 << 5) | 3};
        const DosStamp expected = c.kept ? DosStamp{c.date, c.time} : parsed;
        EXPECT_EQ(header.written.date, expected.date) << c.date << " " << c.time;
        EXPECT_EQ(header.written.time, expected.time) << c.date << " " << c.time;
        // arrived is all zero: always the parse of the same text
        EXPECT_EQ(header.arrived.date, parsed.date);
        EXPECT_EQ(header.arrived.time, parsed.time);
        EXPECT_STREQ(header.fts_date, "05 Jan 92 13:04:06");
        // header_of opens a new area on each pass, so this one is closed and forgotten first.
        area->ops->close_area(area);
        area = nullptr;
    }
}

TEST_F(MsgRead, EmptyDateTextGivesTheFallbackAndStaysEmpty) {
    const MessageHeader header = header_of(RawHeader{});
    // 0x0021 is year 0, month 1, day 1, so the fallback is midnight on 1 January 1980. It shows
    // only in the stamp, and fts_date is not filled in from it.
    EXPECT_EQ(header.written.date, 0x0021);
    EXPECT_EQ(header.written.time, 0);
    EXPECT_STREQ(header.fts_date, "");
}

// Each field is filled to its full stored width with no NUL, so the last byte gives way to the
// terminator: 36 becomes 35, 72 becomes 71 and 20 becomes 19. The tab and the 0x01 byte turn into
// spaces, so a name cannot carry control characters.
TEST_F(MsgRead, TextFieldsAreEndedAndBlanked) {
    RawHeader raw;
    raw.from_user = std::string("A\tB\x01") + std::string(32, 'C');  // 36 bytes, no NUL
    raw.to_user = std::string(36, 'T');
    raw.subject = std::string(72, 'S');
    raw.date_text = std::string(20, 'D');
    const MessageHeader header = header_of(raw);
    EXPECT_EQ(std::string(header.from_name), "A B " + std::string(31, 'C'));
    EXPECT_EQ(std::string(header.to_name), std::string(35, 'T'));
    EXPECT_EQ(std::string(header.subject), std::string(71, 'S'));
    EXPECT_EQ(std::string(header.fts_date), std::string(19, 'D'));
}

TEST_F(MsgRead, KludgePrefixIsSplitOffIntoControlInformation) {
    MessageHandle* message = open_with(nets(), kludged_body);
    char text[1024];
    EXPECT_EQ(read(message, nullptr, 0, text, sizeof text), 5);
    EXPECT_EQ(std::string(text, 5), "Hello");
    // The prefix takes 26 bytes in the file, but its two line ends are dropped, which leaves 17 +
    // 7 = 24, and the closing NUL counts as well: 25.
    EXPECT_EQ(area->ops->get_control_length(message), 25u);
    EXPECT_EQ(area->ops->get_text_length(message), 5u);
    EXPECT_EQ(area->ops->get_position(message), 5u);

    char control[64];
    // Filled with a visible byte, so the NUL that ends the string below must have been written by
    // the read.
    std::memset(control, '#', sizeof control);
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 0, nullptr, sizeof control, control), 0);
    EXPECT_STREQ(control,
                 "\x01INTL 2:7/8 1:5/6\x01"
                 "FMPT 3");
    area->ops->close_message(message);
}

TEST_F(MsgRead, AddressKludgesAreFoldedIntoTheHeader) {
    MessageHandle* message = open_with(nets(), kludged_body);
    MessageHeader header{};
    char text[1024];
    char control[64];
    std::memset(control, '#', sizeof control);
    EXPECT_EQ(
        area->ops->read_message(message, &header, 0, sizeof text, text, sizeof control, control),
        5);
    // INTL names the destination first and the origin second, so 2:7/8 sets the destination zone
    // to 2 and 1:5/6 the origin zone to 1. FMPT 3 gives the origin point.
    EXPECT_EQ(header.origin.zone, 1);
    EXPECT_EQ(header.destination.zone, 2);
    EXPECT_EQ(header.origin.point, 3);
    // Both lines were used up by the header, so nothing is left to hand out, while the length
    // below still reports the prefix as it was stored.
    EXPECT_STREQ(control, "");
    EXPECT_EQ(area->ops->get_control_length(message), 25u);

    // The kludges went with the first read: a second header keeps the defaults.
    EXPECT_EQ(read(message, &header, 0, nullptr, 0), 0);
    EXPECT_EQ(header.destination.zone, 1);
    EXPECT_EQ(header.origin.point, 0);
    area->ops->close_message(message);
}

// A listing's look: the header without text, whose addresses come from the kludge lines, is
// read together with the start of the body, with one request.
// A listing's message costs one read: its first bytes, read at the open, give the header, the
// kludges and (the file being shorter than them) the text's length.
TEST_F(MsgRead, AHeaderOnlyFirstReadTakesTheKludgesWithTheSameRead) {
    write_file(dir.file("1.msg"), raw_header(nets()) + kludged_body);
    area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // Made after the area is open, so the calls that list the directory are not counted and the
    // numbers below belong to the message alone.
    FaultPlatform counting;
    MessageHandle* message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    EXPECT_EQ(read(message, &header, 0, nullptr, 0), 0);
    EXPECT_EQ(header.origin.zone, 1);
    EXPECT_EQ(header.destination.zone, 2);
    EXPECT_EQ(header.origin.point, 3);
    EXPECT_EQ(area->ops->get_control_length(message), 25u);
    EXPECT_EQ(area->ops->get_text_length(message), 5u);
    EXPECT_EQ(counting.calls(Call::read_at), 1u);
    EXPECT_EQ(counting.calls(Call::seek_file), 0u);
    char text[1024];
    EXPECT_EQ(read(message, nullptr, 0, text, sizeof text), 5);
    EXPECT_EQ(std::string(text, 5), "Hello");
    area->ops->close_message(message);
}

// A first buffer of 100 bytes is not used for finding the prefix: the call returns 0 and leaves
// both buffer and position as they were. A reader that took this 0 for the end of the text would
// miss it all, since the same call made again returns the 5 bytes.
TEST_F(MsgRead, SmallFirstBufferIsLeftAloneUntilThePrefixIsKnown) {
    MessageHandle* message = open_with(nets(), kludged_body);
    char text[100];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(read(message, nullptr, 0, text, sizeof text), 0);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(area->ops->get_position(message), 0u);
    EXPECT_EQ(read(message, nullptr, 0, text, sizeof text), 5);
    EXPECT_EQ(std::string(text, 5), "Hello");
    area->ops->close_message(message);
}

// With no split made, the offset counts from the first byte of the body, kludges included: 31 - 3
// = 28 bytes come back and the position ends at 31.
TEST_F(MsgRead, FirstReadAtAnOffsetDoesNotSplit) {
    MessageHandle* message = open_with(nets(), kludged_body);
    char text[1024];
    EXPECT_EQ(read(message, nullptr, 3, text, sizeof text), 28);
    EXPECT_EQ(std::string(text, 28), kludged_body.substr(3));
    EXPECT_EQ(area->ops->get_position(message), 31u);
    area->ops->close_message(message);
}

TEST_F(MsgRead, TextIsReadByOffset) {
    MessageHandle* message = open_with(nets(), kludged_body + std::string(600, 'z'));
    char text[600];
    // The prefix counts against the first buffer: of 512 bytes read, 26 are kludges, so 486 are
    // returned though more text follows. A short count is therefore not the end of the message.
    EXPECT_EQ(read(message, nullptr, 0, text, 512), 512 - 26);
    // From here offset 0 is the H of Hello, so 5 is the first z and 605 the end of the text.
    EXPECT_EQ(read(message, nullptr, 5, text, sizeof text), 600);
    EXPECT_EQ(std::string(text, 600), std::string(600, 'z'));
    EXPECT_EQ(area->ops->get_position(message), 605u);
    EXPECT_EQ(read(message, nullptr, 605, text, sizeof text), 0);
    // Reading at the end or far beyond it returns 0 and is no error.
    EXPECT_EQ(read(message, nullptr, 5000, text, sizeof text), 0);
    EXPECT_EQ(last_error(), error_none);
    area->ops->close_message(message);
}

TEST_F(MsgRead, ShortControlBufferGetsTheFirstBytesWithoutNul) {
    MessageHandle* message = open_with(nets(), kludged_body);
    char control[16];
    std::memset(control, '#', sizeof control);
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 0, nullptr, 10, control), 0);
    // Ten bytes reach just past the slash and fill the given size. The eleventh is still the
    // filler, so a caller with a short buffer must go by its size and not look for a NUL.
    EXPECT_EQ(std::string(control, 11), "\x01INTL 2:7/#");
    area->ops->close_message(message);
}

// Line ends before the text are taken as prefix even without a kludge. They are dropped from the
// control information, which leaves only its NUL, hence a length of 1.
TEST_F(MsgRead, LineEndsAloneMakeAnEmptyPrefix) {
    MessageHandle* message = open_with(nets(), "\r\rHello");
    EXPECT_EQ(area->ops->get_control_length(message), 1u);
    EXPECT_EQ(area->ops->get_text_length(message), 5u);
    area->ops->close_message(message);
}

TEST_F(MsgRead, PrefixLongerThanTheFirstReadIsCutThere) {
    std::string body;
    while (body.size() < 600) {
        body += "\x01SEEN-BY: 1/2 3 4 5 6 7\r";
    }
    MessageHandle* message = open_with(nets(), body);
    EXPECT_EQ(area->ops->get_text_length(message), body.size() - 512);
    char text[1024];
    const std::int32_t count = read(message, nullptr, 0, text, sizeof text);
    ASSERT_EQ(count, static_cast<std::int32_t>(body.size() - 512));
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(count)), body.substr(512));
    area->ops->close_message(message);
}

TEST_F(MsgRead, TextLengths) {
    struct Case {
        std::size_t body;
        std::uint32_t text, control;
    };
    // A body without kludges has control information of just the NUL, so 1. With no body at all
    // the control length is 0xFFFFFFFF instead, so a caller must test for that value before using
    // it as a buffer size.
    for (const Case& c : {Case{10, 10, 1}, Case{0, 0, 0xFFFFFFFF}}) {
        MessageHandle* message = open_with(nets(), std::string(c.body, 'b'));
        EXPECT_EQ(area->ops->get_text_length(message), c.text);
        EXPECT_EQ(area->ops->get_control_length(message), c.control);
        area->ops->close_message(message);
        area->ops->close_area(area);
        area = nullptr;
    }
}

// The test writes no 1.msg of its own: setting the mark and closing the area puts one there, and
// it is then read like any other message.
TEST_F(MsgRead, HighWaterMessageHoldsItsText) {
    area = open_area(dir.path().c_str(), area_open_existing, type_echo);
    ASSERT_NE(area, nullptr);
    area->ops->set_high_water(area, 3);
    ASSERT_EQ(area->ops->close_area(area), 0);
    MessageHandle* message = open_file();
    EXPECT_EQ(area->ops->get_text_length(message), 177u);
    area->ops->close_message(message);
}

TEST_F(MsgRead, WrittenMessageReadsBack) {
    area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    MessageHeader written = sample_header();
    written.origin = {2, 5, 6, 3};
    written.destination = {1, 7, 8, 4};
    // The literal is split because the A of AREA is a hexadecimal digit and would otherwise become
    // part of the escape before it.
    const char control[] =
        "\x01PID: test\x01"
        "AREA:NET";
    ASSERT_EQ(
        area->ops->write_message(message, 0, &written, "Hello", 5, 5, sizeof control, control), 0);
    // Measured after the write: address and control lines are not text.
    EXPECT_EQ(area->ops->get_text_length(message), 5u);
    area->ops->close_message(message);

    message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    char text[1024];
    char got[64];
    EXPECT_EQ(area->ops->read_message(message, &header, 0, sizeof text, text, sizeof got, got), 5);
    EXPECT_EQ(std::string(text, 5), "Hello");
    // The zones and points come back through the header, and the control buffer holds just the two
    // lines given to the write, so no address line shows up among them.
    EXPECT_STREQ(got, control);
    EXPECT_EQ(header.origin.zone, 2);
    EXPECT_EQ(header.origin.point, 3);
    EXPECT_EQ(header.destination.zone, 1);
    EXPECT_EQ(header.destination.point, 4);
    EXPECT_EQ(header.attributes, 0x0301u);
    EXPECT_EQ(header.reply_to, 0x0012u);
    EXPECT_EQ(header.replies[0], 0x0034u);
    EXPECT_STREQ(header.fts_date, "02 Mar 93  14:07:22");
    area->ops->close_message(message);
}

// The text's length, from the first bytes when the file is shorter than them, else measured:
// the same either way, at both sides of their size.
TEST_F(MsgRead, TextLengthIsTheFilesWhateverItsSize) {
    // A file of 190 bytes is a bare header with a text of 0, and 191 gives 1. At 70000 the length
    // is 69810, so it is not held to the 65535 limit of a single read.
    for (const std::size_t size : {190, 191, 4095, 4096, 4097, 70000}) {
        write_sized(dir.file("1.msg"), size);
        MessageHandle* message = open_file();
        ASSERT_NE(message, nullptr);
        MessageHeader header{};
        EXPECT_EQ(read(message, &header, 0, nullptr, 0), 0) << size;
        EXPECT_EQ(area->ops->get_text_length(message), size - 190) << size;
        area->ops->close_message(message);
        ASSERT_EQ(area->ops->close_area(area), 0);
        area = nullptr;
    }
}

TEST_F(MsgRead, ShortFileHasNoHeader) {
    write_sized(dir.file("1.msg"), 190);
    area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // The file has its full header when the area is opened and loses part of it before the message
    // is.
    write_sized(dir.file("1.msg"), 100);  // cut by another program after the listing
    MessageHandle* message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    // The open still succeeds on the cut file, and the damage shows when a header is asked for.
    // Reading text alone gives 0 bytes, just like an empty body.
    EXPECT_EQ(read(message, &header, 0, nullptr, 0), -1);
    EXPECT_EQ(last_error(), error_file);
    char text[600];
    EXPECT_EQ(read(message, nullptr, 0, text, sizeof text), 0);
    EXPECT_EQ(area->ops->get_text_length(message), 0u);
    area->ops->close_message(message);
}

// A body that is one kludge line without end and without NUL, read into a buffer of exactly
// its size: the split must stay inside the bytes read.
TEST_F(MsgRead, EndlessKludgeLineIsReadWithinItsBytes) {
    const std::string body = "\x01" + std::string(1000, 'A');
    MessageHandle* message = open_with(nets(), body);
    // The block has exactly 1001 bytes with nothing behind it, so a search that ran on for a line
    // end or a NUL would leave the allocation.
    const auto text = std::make_unique<char[]>(body.size());
    EXPECT_EQ(read(message, nullptr, 0, text.get(), static_cast<std::uint32_t>(body.size())), 0);
    // All 1001 bytes are control information, plus one for the NUL, which leaves no text.
    EXPECT_EQ(area->ops->get_control_length(message), 1002u);
    EXPECT_EQ(area->ops->get_text_length(message), 0u);
    area->ops->close_message(message);
}

// A message is read as its file was when it was opened, whole: another program that rewrites
// it meanwhile changes what the next open reads.
TEST_F(MsgRead, AMessageReadsAsItWasWhenOpened) {
    RawHeader first = nets();
    first.subject = "first";
    MessageHandle* message = open_with(first, "first text");
    RawHeader second = nets();
    second.subject = "second";
    write_file(dir.file("1.msg"), raw_header(second) + "second text");
    MessageHeader header{};
    char text[1024];
    // The two texts differ in length, 10 and 11 bytes, so the count alone already tells which
    // version was read.
    EXPECT_EQ(read(message, &header, 0, text, sizeof text), 10);
    EXPECT_STREQ(header.subject, "first");
    EXPECT_EQ(std::string(text, 10), "first text");
    area->ops->close_message(message);
    message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(read(message, &header, 0, text, sizeof text), 11);
    EXPECT_STREQ(header.subject, "second");
    area->ops->close_message(message);
}

// Text past the first bytes read at the open comes from the file: a failed read of it is
// error_file, and the next read is whole again.
TEST_F(MsgRead, FailedTextReadIsFileError) {
    MessageHandle* message = open_with(nets(), kludged_body + std::string(6000, 'x'));
    char text[1024];
    // Put in place after the message is open, so the planned failure meets the text read and not
    // the read made at the open.
    FaultPlatform faults;
    faults.plan({Call::read_at});
    EXPECT_EQ(read(message, nullptr, 5000, text, sizeof text), -1);
    EXPECT_EQ(last_error(), error_file);
    faults.clear_plan();
    // The first read was at an offset, so nothing is split off and 5000 counts from the start of
    // the body. That leaves 6031 - 5000 = 1031 bytes, enough to fill the buffer; with the prefix
    // removed only 1005 would remain.
    EXPECT_EQ(read(message, nullptr, 5000, text, sizeof text), 1024);
    EXPECT_EQ(std::string(text, 1024), std::string(1024, 'x'));
    area->ops->close_message(message);
}

TEST_F(MsgRead, PositionIsKeptAndChecked) {
    MessageHandle* message = open_with(nets(), kludged_body);
    // The position is stored as given, even beyond the 5 bytes of text, and is not compared with
    // the length.
    EXPECT_EQ(area->ops->set_position(message, 77), 0);
    EXPECT_EQ(area->ops->get_position(message), 77u);
    EXPECT_EQ(last_error(), error_none);
    const AreaOps ops = *area->ops;
    area->ops->close_message(message);

    // A handle put together by hand, which open_message never returned.
    MessageHandle stale{area, 0};
    // The return value is 0 for a bad handle as well, so only last_error tells the two apart.
    // get_position answers 0xFFFFFFFF and read_message -1.
    EXPECT_EQ(ops.set_position(&stale, 3), 0);
    EXPECT_EQ(last_error(), error_bad_handle);
    EXPECT_EQ(ops.get_position(&stale), 0xFFFFFFFFu);
    EXPECT_EQ(ops.read_message(nullptr, nullptr, 0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
}

}  // namespace
}  // namespace msgbase::testing
