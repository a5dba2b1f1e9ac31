/*
 * Tests how messages are opened and read: how the numbers and msg_next, msg_previous and
 * msg_current move current_number, what read_message gives for offsets, counts and absent or small
 * buffers, and how bad handles are refused. The fixture writes ten messages, then closes and
 * reopens the area, so a test starts before the first message. Tests that need a changed file
 * close the area first, and either reopen it or set it to null, because the teardown closes
 * whatever area still points to.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

// An area of ten messages "text 1" to "text 10".
class SquishRead : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        area = open();
        ASSERT_NE(area, nullptr);
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(add_message(area, "text " + std::to_string(i)), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        // A fresh handle has no current message. The tests count on that: their first msg_next
        // must give message 1.
        area = open();
        ASSERT_NE(area, nullptr);
    }
    void TearDown() override {
        if (area != nullptr) {
            EXPECT_EQ(area->ops->close_area(area), 0);
        }
    }

    // Opens, reads the whole text and closes; "" when the open fails.
    std::string read(std::uint32_t number) {
        MessageHandle* message = area->ops->open_message(area, open_read, number);
        if (message == nullptr) {
            return "";
        }
        // Zeroed, and larger than the longest text here, so the result ends in a NUL whatever the
        // read stores. The count of 0 in the read asks for the text up to its end.
        char text[64] = {};
        area->ops->read_message(message, nullptr, 0, 0, text, 0, nullptr);
        area->ops->close_message(message);
        return text;
    }

    AreaHandle* area = nullptr;
};

TEST_F(SquishRead, StepsAlongTheChainFromBeforeTheFirstMessage) {
    EXPECT_EQ(read(msg_next), "text 1");
    EXPECT_EQ(area->current_number, 1u);
    EXPECT_EQ(read(msg_current), "text 1");
    EXPECT_EQ(read(msg_next), "text 2");
    EXPECT_EQ(read(3), "text 3");  // current + 1 steps forward too
    EXPECT_EQ(read(msg_previous), "text 2");
    EXPECT_EQ(area->current_number, 2u);
}

// The current number is 0 after an open, so 1 is current + 1 and must give what msg_next gives.
TEST_F(SquishRead, NumberOneRightAfterOpenIsAStepForward) {
    EXPECT_EQ(read(1), "text 1");
    EXPECT_EQ(area->current_number, 1u);
}

TEST_F(SquishRead, NoCurrentMessageBeforeTheFirst) {
    // Clears the code left by earlier calls, so that the check below can only pass on an error set
    // by this open.
    set_last_error(error_none);
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_current), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(area->ops->open_message(area, open_read, 0), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
}

// Stepping back from message 1 fails but still moves the current number to 0. The next msg_next
// therefore gives message 1 again, not message 2.
TEST_F(SquishRead, PreviousFromTheFirstRewinds) {
    EXPECT_EQ(read(1), "text 1");
    set_last_error(error_none);
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_previous), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(area->current_number, 0u);
    EXPECT_EQ(read(msg_next), "text 1");
}

// Unlike the step back from the first message, a failed step past the end leaves the current
// number where it was, at 10.
TEST_F(SquishRead, NextFromTheLastFails) {
    EXPECT_EQ(read(10), "text 10");
    set_last_error(error_none);
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_next), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(area->current_number, 10u);
}

// From 0 to 3 and from 3 to 7 are jumps, while 8 is 7 + 1 and so a step. Number 11 is past the ten
// messages: it fails and the current number stays 8.
TEST_F(SquishRead, AJumpGoesThroughTheIndexAndTheNextStepFollowsTheChain) {
    EXPECT_EQ(read(3), "text 3");
    EXPECT_EQ(read(7), "text 7");
    EXPECT_EQ(area->current_number, 7u);
    EXPECT_EQ(read(8), "text 8");
    EXPECT_EQ(area->current_number, 8u);
    EXPECT_EQ(area->ops->open_message(area, open_read, 11), nullptr);
    EXPECT_EQ(area->current_number, 8u);
}

// A chain whose links lead back to the current frame contradicts itself.
TEST_F(SquishRead, AStepThatLeadsBackToTheCurrentFrameIsABadArgument) {
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The index is an array from 0, so entry 1 belongs to message 2.
    const std::uint32_t second = file_index(base)[1].frame_offset;
    patch_u32(sqd(), second + 4, second);  // message 2's next_offset: itself
    area = open();
    ASSERT_NE(area, nullptr);
    // From 0, number 2 is a jump, so the patched link is not followed yet. The msg_next below is
    // the first to use it, and it leads from message 2 to message 2.
    EXPECT_EQ(read(2), "text 2");
    set_last_error(error_none);
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_next), nullptr);
    EXPECT_EQ(last_error(), error_bad_argument);
}

TEST_F(SquishRead, CountsAndOffsets) {
    MessageHandle* message = area->ops->open_message(area, open_read, 10);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->get_text_length(message), 7u);
    struct Case {
        std::uint32_t offset, count;
        std::string text;
    };
    // The text has 7 characters. Count 0 means up to the end, so 5/0 gives "10"; a count too large
    // is cut, so 2/100 gives the 5 characters left. An offset at the end (7) or past it (50) gives
    // 0 characters and is no error.
    for (const Case& c : {Case{0, 0, "text 10"}, Case{5, 0, "10"}, Case{2, 100, "xt 10"},
                          Case{1, 3, "ext"}, Case{7, 0, ""}, Case{50, 4, ""}}) {
        char text[64] = {};
        const std::int32_t got =
            area->ops->read_message(message, nullptr, c.offset, c.count, text, 0, nullptr);
        EXPECT_EQ(got, static_cast<std::int32_t>(c.text.size())) << c.offset << "/" << c.count;
        EXPECT_EQ(std::string(text), c.text);
    }
    char text[64] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 2, 3, text, 0, nullptr), 3);
    // A read leaves the position behind the last character read: offset 2 plus 3 characters is 5.
    EXPECT_EQ(area->ops->get_position(message), 5u);
    EXPECT_EQ(area->ops->set_position(message, 1), 0);
    EXPECT_EQ(area->ops->get_position(message), 1u);
    ASSERT_EQ(area->ops->close_message(message), 0);
}

// A message reached by a step of a walk is read from the bytes the step read (the walk's
// road); one reached through the index by the pieces of each read. Every kind of read gives
// the same on both: result, text, control information, header and position after it.
TEST_F(SquishRead, AStepsMessageReadsAsOneOpenedThroughTheIndex) {
    Posting posting;
    posting.text = "the text of the eleventh message";
    posting.control = "\x01MSGID: 1:2/3 abcd\x01PID: test";
    ASSERT_EQ(add_posting(area, posting), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The lambda below opens its own handles, and null keeps the teardown from closing this one
    // again.
    area = nullptr;
    struct Read {
        bool header;
        std::uint32_t offset, count;
        bool text;
        std::uint32_t control_room;
    };
    // The text has 32 characters: offset 32 is its very end, 31 with count 1 its last character,
    // 60 lies past it, and 2 with count 100 is cut to 30. Control room 5 or 7 is too small for the
    // control information, 64 holds all of it.
    const Read reads[] = {
        {true, 0, 0, false, 0},   {true, 0, 0, true, 0},   {false, 4, 8, true, 0},
        {true, 0, 0, false, 64},  {false, 0, 0, false, 5}, {true, 2, 100, true, 7},
        {false, 60, 4, true, 64}, {true, 32, 0, true, 0},  {false, 31, 1, true, 0},
    };
    for (const Read& r : reads) {
        struct Result {
            std::int32_t got;
            std::string text, control, to, subject;
            std::uint32_t position;
        };
        const auto read_by = [&](bool step) {
            AreaHandle* walked = open();
            MessageHandle* message = nullptr;
            // Stepping takes eleven opens with msg_next, from before the first message to message
            // 11, closing each message before the next open. Otherwise a single open of number 11
            // jumps there from 0.
            for (std::uint32_t n = 0; step ? n < 11 : n < 1; ++n) {
                if (message != nullptr) {
                    walked->ops->close_message(message);
                }
                message = walked->ops->open_message(walked, open_read, step ? msg_next : 11);
            }
            Result result{};
            if (message != nullptr) {
                MessageHeader header{};
                char text[64];
                char control[64];
                // The whole buffers are compared later, not just the text returned, so a byte
                // stored past the end on one road only shows up as a difference to the '#' fill.
                std::memset(text, '#', sizeof text);
                std::memset(control, '#', sizeof control);
                result.got =
                    walked->ops->read_message(message, r.header ? &header : nullptr, r.offset,
                                              r.count, r.text ? text : nullptr, r.control_room,
                                              r.control_room != 0 ? control : nullptr);
                result.text.assign(text, sizeof text);
                result.control.assign(control, sizeof control);
                result.to = header.to_name;
                result.subject = header.subject;
                result.position = walked->ops->get_position(message);
                walked->ops->close_message(message);
            }
            walked->ops->close_area(walked);
            return result;
        };
        const Result stepped = read_by(true);
        const Result jumped = read_by(false);
        SCOPED_TRACE(::testing::Message()
                     << "header " << r.header << ", offset " << r.offset << ", count " << r.count
                     << ", control " << r.control_room);
        EXPECT_EQ(stepped.got, jumped.got);
        EXPECT_EQ(stepped.text, jumped.text);
        EXPECT_EQ(stepped.control, jumped.control);
        EXPECT_EQ(stepped.to, jumped.to);
        EXPECT_EQ(stepped.subject, jumped.subject);
        EXPECT_EQ(stepped.position, jumped.position);
        // Two roads that agree could both be wrong, so the text is also held against what was
        // posted. In the table, offset 0 with a text buffer comes with count 0, which asks for the
        // whole text.
        if (r.text && r.offset == 0) {
            EXPECT_EQ(stepped.text.substr(0, posting.text.size()), posting.text);
        }
        EXPECT_GE(stepped.got, 0);
    }
}

TEST_F(SquishRead, AHeaderAloneGivesNoText) {
    MessageHandle* message = area->ops->open_message(area, open_read, 4);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    // Count 0 would mean the whole text, but without a text buffer the result is 0 and only the
    // header is filled.
    EXPECT_EQ(area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(header.to_name, "Sysop");
    EXPECT_STREQ(header.subject, "Subject");
    ASSERT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishRead, ASmallControlBufferGetsTheFirstBytesOnly) {
    Posting posting;
    posting.text = "body";
    posting.control = "\x01MSGID: 1:2/3 abcd";
    ASSERT_EQ(add_posting(area, posting), 0);
    MessageHandle* message = area->ops->open_message(area, open_read, 11);
    ASSERT_NE(message, nullptr);
    // The length is one more than the 18 characters posted.
    EXPECT_EQ(area->ops->get_control_length(message), posting.control.size() + 1);
    char control[8];
    std::memset(control, '#', sizeof control);
    char text[8] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 1, 0, text, 6, control), 3);
    // Room for 6 bytes takes \x01 and "MSGID". The last two bytes keep their fill, so no NUL is
    // added after a cut.
    EXPECT_EQ(std::string(control, 8), "\x01MSGID##");
    EXPECT_STREQ(text, "ody");
    ASSERT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishRead, StoredTextFieldsAreMadeSafe) {
    MessageHeader header = make_header("Tab\there");
    std::memset(header.from_name, 'F', sizeof header.from_name);  // 36 characters, no NUL
    std::memset(header.fts_date, '9', sizeof header.fts_date);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "x", 1, 1, 0, nullptr), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    message = area->ops->open_message(area, open_read, 11);
    ASSERT_NE(message, nullptr);
    MessageHeader read{};
    EXPECT_EQ(area->ops->read_message(message, &read, 0, 0, nullptr, 0, nullptr), 0);
    // The tab comes back as a space. A name stored without a NUL loses its last character to one,
    // so 36 characters are read as 35.
    EXPECT_STREQ(read.to_name, "Tab here");
    EXPECT_EQ(std::string(read.from_name), std::string(35, 'F'));
    EXPECT_EQ(std::string(read.fts_date), std::string(19, '9'));
    ASSERT_EQ(area->ops->close_message(message), 0);
}

// Before anything is written, a created message refuses a read with -1 and has text length 0, yet
// it can still be closed without an error.
TEST_F(SquishRead, ACreatedMessageHasNothingToRead) {
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    char text[8];
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 8, text, 0, nullptr), -1);
    EXPECT_EQ(area->ops->get_text_length(message), 0u);
    ASSERT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishRead, BadHandles) {
    MessageHandle* message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    const std::uint32_t id = message->id;
    // With its id cleared the handle is no longer accepted. The id is kept and put back below,
    // because close_message needs a valid handle to succeed.
    message->id = 0;
    // The position is unsigned, so failure is told by the largest value, the same bits as -1.
    EXPECT_EQ(area->ops->get_position(message), 0xFFFFFFFFu);
    EXPECT_EQ(area->ops->set_position(message, 0), -1);
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
    message->id = id;
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->ops->open_message(nullptr, open_read, 1), nullptr);
}

}  // namespace
}  // namespace msgbase::testing
