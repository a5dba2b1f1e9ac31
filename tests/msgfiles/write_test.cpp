/*
 * Checks what writing messages leaves in the numbered .msg files of a directory area. Each test
 * writes through a message handle or the post helper, then compares the file's bytes: a 190-byte
 * header, then address and control lines, then the text. The later tests use FaultPlatform to make
 * platform calls fail or to count them, which shows how errors are reported and when closing a
 * message commits it to disk. Message handles are closed before the fixture closes the area.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// Gives each test an open area in its own temporary directory. The default zone is set before the
// area is opened; addresses in zone 1 then need no INTL line. TearDown runs before the members are
// destroyed, so the area is closed while dir still exists.
class MsgWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        use_default_zone(1);
        area = open_area(dir.path().c_str(), area_open_existing, 0);
        ASSERT_NE(area, nullptr);
    }
    void TearDown() override { EXPECT_EQ(area->ops->close_area(area), 0); }

    // Number 0 asks for a new message, which gets the next free number: 1 in the empty area.
    MessageHandle* create(std::uint32_t number = 0) {
        return area->ops->open_message(area, open_create, number);
    }
    // Passes the whole text in one call, so the total length and the length of this piece are
    // equal. With append 0 the text goes to the start of the body, otherwise to the end of the
    // file; a null header leaves the stored one as it is.
    int write(MessageHandle* message, std::uint16_t append, const MessageHeader* header,
              const std::string& text, const char* control = nullptr) {
        const auto length = static_cast<std::uint32_t>(text.size());
        // The control length counts the closing NUL; without control information it is 0.
        const auto control_length =
            control != nullptr ? static_cast<std::uint32_t>(std::strlen(control) + 1) : 0;
        return area->ops->write_message(message, append, header, text.data(), length, length,
                                        control_length, control);
    }
    // All that follows the stored header, address and control lines included. For a file shorter
    // than 190 bytes substr throws std::out_of_range.
    std::string body(std::uint32_t number) {
        return read_file(dir.file(std::to_string(number) + ".msg")).substr(190);
    }

    TempDir dir;
    AreaHandle* area = nullptr;
};

TEST_F(MsgWrite, PostedMessageIsHeaderIntlLineAndText) {
    const std::string text = "Name: New Caller\r\nCity: Somewhere\r\n";
    ASSERT_EQ(post(area, text), 0);
    const std::string file = read_file(dir.file("1.msg"));
    // 190 bytes of header and 18 of INTL line make 208. The line is there because zone 0 differs
    // from the default zone 1.
    ASSERT_EQ(file.size(), 208u + text.size());
    EXPECT_EQ(file.substr(190, 18), "\x01INTL 0:0/0 0:0/0\r");
    EXPECT_EQ(file.substr(208), text);
    EXPECT_EQ(file.substr(0, 11), std::string("New Caller") + '\0');
    EXPECT_EQ(u16_at(file, 186), attr_private);
}

TEST_F(MsgWrite, ATextLongerThan65535BytesIsStoredWhole) {
    // The length does not fit 16 bits: cut to them, 200002 would become 3394. The 'z' marks the
    // last byte, so a lost or shifted end shows.
    std::string text(200002, 'a');
    text.back() = 'z';
    ASSERT_EQ(post(area, text), 0);
    EXPECT_EQ(read_file(dir.file("1.msg")).substr(208), text);
}

TEST_F(MsgWrite, DefaultZonesAndNoPointsGiveNoAddressLines) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    const MessageHeader header = sample_header();
    // Each \x01 starts a control line that is stored with a closing \r, but the AREA line is
    // stored without its \x01. The literal is split because the A would otherwise be read as a
    // further hex digit of the escape.
    ASSERT_EQ(write(message, 0, &header, "Hello",
                    "\x01PID: test\x01"
                    "AREA:NETMAIL"),
              0);
    EXPECT_EQ(last_error(), error_none);
    area->ops->close_message(message);
    EXPECT_EQ(body(1), "\x01PID: test\rAREA:NETMAIL\rHello");
}

TEST_F(MsgWrite, ZonesAndPointsTravelInAddressLines) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    MessageHeader header = sample_header();
    // The values are zone, net, node and point. INTL names the destination first and leaves the
    // points out; these follow as FMPT for the origin and TOPT for the destination.
    header.origin = {1, 5, 6, 3};
    header.destination = {2, 7, 8, 4};
    ASSERT_EQ(write(message, 0, &header, "Hello"), 0);
    area->ops->close_message(message);
    EXPECT_EQ(body(1),
              "\x01INTL 2:7/8 1:5/6\r"
              "\x01"
              "FMPT 3\r"
              "\x01TOPT 4\rHello");
}

TEST_F(MsgWrite, AddressLinesAreWrittenOncePerHandle) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    MessageHeader header = sample_header();
    header.origin.point = 3;
    ASSERT_EQ(write(message, 0, &header, "First text"), 0);
    header.origin.point = 4;  // the header is rewritten in place, the lines stay
    // "Second" covers the six characters "First " behind the kept FMPT line, and "text" remains
    // after it. The header takes the new point 4 while the line still says 3.
    ASSERT_EQ(write(message, 0, &header, "Second"), 0);
    area->ops->close_message(message);
    const std::string file = read_file(dir.file("1.msg"));
    EXPECT_EQ(u16_at(file, 164), 4);
    EXPECT_EQ(file.substr(190),
              "\x01"
              "FMPT 3\rSecondtext");
}

TEST_F(MsgWrite, AppendingThroughOpenWriteKeepsTheBody) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    const MessageHeader header = sample_header();
    ASSERT_EQ(write(message, 0, &header, "Hello", "\x01PID: x"), 0);
    area->ops->close_message(message);

    message = area->ops->open_message(area, open_write, 1);
    ASSERT_NE(message, nullptr);
    // Without a header only the text is added: nothing of the control string, a lone \x01, may
    // reach the body.
    ASSERT_EQ(write(message, 1, nullptr, ", world", "\x01"), 0);
    area->ops->close_message(message);
    EXPECT_EQ(body(1), "\x01PID: x\rHello, world");
}

TEST_F(MsgWrite, AppendWithHeaderRewritesItAndAddsAtTheEnd) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    MessageHeader header = sample_header();
    ASSERT_EQ(write(message, 0, &header, "Hello"), 0);
    area->ops->close_message(message);

    message = area->ops->open_message(area, open_read_write, 1);
    ASSERT_NE(message, nullptr);
    std::strcpy(header.subject, "Changed");
    // The header goes to the front of the file and the text to its end, both in one call.
    ASSERT_EQ(write(message, 1, &header, " again"), 0);
    area->ops->close_message(message);
    const std::string file = read_file(dir.file("1.msg"));
    EXPECT_EQ(file.substr(72, 8), std::string("Changed") + '\0');
    EXPECT_EQ(file.substr(190), "Hello again");
}

TEST_F(MsgWrite, TextWithoutHeaderGoesAfterTheHeaderAndEmptyTextEndsTheFile) {
    struct Case {
        std::string second_text;
        std::string body;
    };
    std::uint32_t number = 0;
    // With append 0 and no header, writing starts at byte 190. "Short" replaces the "A lon" of the
    // old text and the rest stays, but an empty text cuts the file off right after the header.
    for (const Case& c : {Case{"Short", "Shortg first text"},  // the rest of the old body stays
                          Case{"", ""}}) {
        SCOPED_TRACE(c.second_text);
        MessageHandle* message = create();
        ASSERT_NE(message, nullptr);
        const MessageHeader header = sample_header();
        ASSERT_EQ(write(message, 0, &header, "A long first text"), 0);
        ASSERT_EQ(write(message, 0, nullptr, c.second_text), 0);
        ASSERT_EQ(area->ops->close_message(message), 0);
        EXPECT_EQ(body(++number), c.body);
    }
}

// A write that transfers too little and one that fails for lack of space must give the same error.
// The second attempt uses the same handle, so a failed write leaves it usable. The inner block
// ends the faults before the message is closed.
TEST_F(MsgWrite, ShortHeaderWriteIsDiskFull) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    const MessageHeader header = sample_header();
    {
        FaultPlatform faults;
        faults.plan({Call::write_file, 1, Fault::short_transfer});
        EXPECT_EQ(write(message, 0, &header, "Hello"), -1);
        EXPECT_EQ(last_error(), error_disk_full);
        faults.plan({Call::write_file, 1, Fault::disk_full});
        EXPECT_EQ(write(message, 0, &header, ""), -1);
        EXPECT_EQ(last_error(), error_disk_full);
    }
    area->ops->close_message(message);
}

TEST_F(MsgWrite, ShortTextWriteIsDiskFull) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    const MessageHeader header = sample_header();
    // Stores the header beforehand, so that the first write under the fault is that of the text.
    ASSERT_EQ(write(message, 0, &header, ""), 0);
    {
        FaultPlatform faults;
        faults.plan({Call::write_file, 1, Fault::short_transfer});
        EXPECT_EQ(write(message, 1, nullptr, "Some text"), -1);
        EXPECT_EQ(last_error(), error_disk_full);
    }
    area->ops->close_message(message);
}

TEST_F(MsgWrite, FailedTruncateIsDiskFull) {
    MessageHandle* message = create();
    ASSERT_NE(message, nullptr);
    const MessageHeader header = sample_header();
    ASSERT_EQ(write(message, 0, &header, "text"), 0);
    {
        FaultPlatform faults;
        // The file is cut by way of write_file too, which is why the fault is planned there. Even
        // a general error from the cut is reported as error_disk_full.
        faults.plan({Call::write_file, 1, Fault::error});
        EXPECT_EQ(write(message, 0, nullptr, ""), -1);
        EXPECT_EQ(last_error(), error_disk_full);
    }
    area->ops->close_message(message);
}

// Closing commits the file only if something was written through the handle, and the directory
// only if that handle also created the message, since only then is there a new directory entry to
// keep.
TEST_F(MsgWrite, CloseCommitsWhatWasWritten) {
    struct Case {
        std::uint16_t mode;
        bool write;
        std::uint64_t file_commits, directory_commits;
    };
    ASSERT_EQ(post(area, "first"), 0);
    for (const Case& c : {Case{open_create, true, 1, 1}, Case{open_write, true, 1, 0},
                          Case{open_read_write, false, 0, 0}, Case{open_create, false, 0, 0}}) {
        MessageHandle* message =
            area->ops->open_message(area, c.mode, c.mode == open_create ? 0 : 1);
        ASSERT_NE(message, nullptr);
        const MessageHeader header = sample_header();
        if (c.write) {
            ASSERT_EQ(write(message, 0, &header, "text"), 0);
        }
        // Set up after the write, so the counts cover close_message alone.
        FaultPlatform faults;
        EXPECT_EQ(area->ops->close_message(message), 0);
        EXPECT_EQ(faults.calls(Call::commit_file), c.file_commits);
        EXPECT_EQ(faults.calls(Call::commit_directory), c.directory_commits);
    }
}

TEST_F(MsgWrite, FailedCommitIsReported) {
    for (Call call : {Call::commit_file, Call::commit_directory}) {
        // Each round needs a new message, because the directory is committed only for a created
        // one. The handle is not closed again after the failure, and TearDown still expects the
        // area to close.
        MessageHandle* message = create();
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(write(message, 0, nullptr, "text"), 0);
        FaultPlatform faults;
        faults.plan({call});
        EXPECT_EQ(area->ops->close_message(message), -1);
        EXPECT_EQ(last_error(), error_file);
    }
}

}  // namespace
}  // namespace msgbase::testing
