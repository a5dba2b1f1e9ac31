/*
 * Checks which number a new message gets, when its file appears, and how existing messages are
 * found and opened. A create reserves a number in the area's list at once, but the text goes to a
 * draft that takes its numbered name at close_message, provided a write succeeded. Most tests
 * therefore look at the directory both before and after the close. Other writers are played by
 * files made after the scan, or by a platform layer that acts in the middle of a close. Numbers
 * end at 65535, and running out is a file error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "support/platform.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/fault_platform.h"
#include "tests/support/platform_layer.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using ::testing::ElementsAre;

class MsgOpen : public ::testing::Test {
  protected:
    // The example directory: messages 1 and 7, and three files that are no messages.
    void SetUp() override {
        use_default_zone(0);  // the test headers need no address lines
        write_sized(dir.file("1.msg"), 300);
        write_sized(dir.file("7.msg"), 190);
        // Shorter than the 190-byte header, so it is not listed. 0.msg is long enough but 0 is no
        // message number, and NOTES has no number at all.
        write_sized(dir.file("3.msg"), 100);
        write_sized(dir.file("0.msg"), 300);
        write_sized(dir.file("NOTES.msg"), 300);
    }
    AreaHandle* open(std::uint16_t type = 0) {
        return open_area(dir.path().c_str(), area_open_existing, type);
    }
    // Takes the area from the message, so the message must still be open. The header is all zeros
    // and no control text is passed, so with zone 0 the file is 190 bytes of header followed by
    // just this text.
    static int write_text(MessageHandle* message, const std::string& text) {
        const MessageHeader header{};
        const auto length = static_cast<std::uint32_t>(text.size());
        return message->area->ops->write_message(message, 0, &header, text.data(), length, length,
                                                 0, nullptr);
    }
    // Every file of the directory, by name: a draft left behind shows here.
    std::vector<std::string> directory_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
};

// A posted message is written whole before its number names it.
TEST_F(MsgOpen, NewMessageFollowsTheHighestAndAppearsWhenClosed) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_EQ(message->area, area);
    EXPECT_EQ(message->id, message_handle_id);
    EXPECT_EQ(area->current_number, 8u);
    EXPECT_EQ(area->highest_number, 8u);
    // The new message counts from the create on: 1, 7 and the reserved 8. The count can thus be
    // ahead of the files on disk until the close.
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_FALSE(path_exists(dir.file("8.msg")));
    ASSERT_EQ(write_text(message, "hello"), 0);
    EXPECT_FALSE(path_exists(dir.file("8.msg")));
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(read_file(dir.file("8.msg")).substr(190), "hello");
    EXPECT_EQ(directory_files(),
              (std::vector<std::string>{"0.msg", "1.msg", "3.msg", "7.msg", "8.msg", "NOTES.msg"}));
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u, 8u));
    area->ops->close_area(area);
}

// A message closed without a successful write is no message: it leaves no file at all.
TEST_F(MsgOpen, NewMessageNeverWrittenLeavesNothing) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // Both rounds use the same area, so the second also shows that the first gave its number back.
    for (const bool try_write : {false, true}) {
        SCOPED_TRACE(try_write ? "every write failed" : "no write");
        MessageHandle* message = area->ops->open_message(area, open_create, 0);
        ASSERT_NE(message, nullptr);
        if (try_write) {
            FaultPlatform faults;
            // The last argument makes the fault last, so that a retry inside the write cannot
            // succeed. The layer goes out of scope before the close, which then runs without
            // faults.
            faults.plan({Call::write_file, 1, Fault::error, true});
            ASSERT_EQ(write_text(message, "lost"), -1);
        }
        // Dropping an unwritten message counts as success, even after a failed write. The caller
        // learns of the loss from write_message alone.
        EXPECT_EQ(area->ops->close_message(message), 0);
        EXPECT_EQ(directory_files(),
                  (std::vector<std::string>{"0.msg", "1.msg", "3.msg", "7.msg", "NOTES.msg"}));
        EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u));
    }
    area->ops->close_area(area);
}

TEST_F(MsgOpen, MessageMadeByAnotherProcessSinceTheScanIsPassed) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    write_sized(dir.file("8.msg"), 250);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    // 7 + 1 gives 8, which is taken on disk, so the create goes on to 9.
    EXPECT_EQ(area->current_number, 9u);
    // Messages 1, 7, 8 and 9: the passed message is added to the list along with the new one.
    EXPECT_EQ(area->message_count, 4u);
    area->ops->close_message(message);
    EXPECT_EQ(read_file(dir.file("8.msg")), std::string(250, 'x'));
    area->ops->close_area(area);
}

// A writer that has made its file but not yet written its header: the file is too short to
// be listed, and the create must not empty it.
TEST_F(MsgOpen, FileStillBeingWrittenIsNotEmptied) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    write_sized(dir.file("8.msg"), 20);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    // The bare existence of 8.msg is enough to pass the number; the file need not be long enough
    // to be a message.
    EXPECT_EQ(area->current_number, 9u);
    area->ops->close_message(message);
    EXPECT_EQ(read_file(dir.file("8.msg")), std::string(20, 'x'));
    area->ops->close_area(area);
}

// Another writer gives its message the number at path while this one writes its own.
class OtherTakesTheNumber final : public PlatformLayer {
  public:
    explicit OtherTakesTheNumber(const std::string& path) : path_(path) {}

    // Lets a test prove that the race took place. Without it, a close that never linked to this
    // name could pass unnoticed.
    bool made = false;

  private:
    int link_file(const char* existing, const char* new_name) override {
        // Acts once, so a later link to the same name goes straight to the layer below.
        if (!made && path_ == new_name) {
            made = true;
            testing::write_file(new_name, std::string(400, 'r'));  // not the layer's own call
        }
        return below().link_file(existing, new_name);
    }

    std::string path_;
};

TEST_F(MsgOpen, NumberTakenBeforeTheCloseMovesOn) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->current_number, 8u);
    ASSERT_EQ(write_text(message, "mine"), 0);
    {
        // The layer has to be in place before close_message, which links the draft to its number.
        // The link to 8.msg fails and the close tries 9.msg next.
        OtherTakesTheNumber racing(dir.file("8.msg"));
        EXPECT_EQ(area->ops->close_message(message), 0);
        EXPECT_TRUE(racing.made);
    }
    // The number seen at the create was provisional. A caller that needs the final one must read
    // current_number after the close.
    EXPECT_EQ(area->current_number, 9u);
    EXPECT_EQ(area->highest_number, 9u);
    EXPECT_EQ(read_file(dir.file("8.msg")), std::string(400, 'r'));
    EXPECT_EQ(read_file(dir.file("9.msg")).substr(190), "mine");
    EXPECT_EQ(directory_files(), (std::vector<std::string>{"0.msg", "1.msg", "3.msg", "7.msg",
                                                           "8.msg", "9.msg", "NOTES.msg"}));
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u, 8u, 9u));
    area->ops->close_area(area);
}

TEST_F(MsgOpen, NumberTakenUpToTheLimitFailsTheClose) {
    // Makes 65535 the next number and the last one there is. When the rival takes it, the close
    // has nowhere to go and fails.
    write_sized(dir.file("65534.msg"), 190);
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(write_text(message, "mine"), 0);
    {
        OtherTakesTheNumber racing(dir.file("65535.msg"));
        EXPECT_EQ(area->ops->close_message(message), -1);
        EXPECT_EQ(last_error(), error_file);
    }
    EXPECT_EQ(read_file(dir.file("65535.msg")), std::string(400, 'r'));
    // The draft is removed although the close failed, so the text is gone and no stray file stays
    // behind.
    EXPECT_EQ(directory_files(), (std::vector<std::string>{"0.msg", "1.msg", "3.msg", "65534.msg",
                                                           "65535.msg", "7.msg", "NOTES.msg"}));
    area->ops->close_area(area);
}

TEST_F(MsgOpen, ExplicitNumberIsInsertedInOrder) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 4);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->current_number, 4u);
    // 4 lies below the highest, so the highest stays 7, while the current number moves to the new
    // message.
    EXPECT_EQ(area->highest_number, 7u);
    ASSERT_EQ(write_text(message, "four"), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(read_file(dir.file("4.msg")).substr(190), "four");
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 4u, 7u));
    area->ops->close_area(area);
}

// The old message stays whole until the new one is written and takes its place.
TEST_F(MsgOpen, RecreatingAMessageReplacesItWhenClosed) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 7);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(write_text(message, "seven"), 0);
    // The write went to the draft, so the old 190 bytes are still in place. A reader sees either
    // the whole old message or the whole new one.
    EXPECT_EQ(read_file(dir.file("7.msg")), std::string(190, 'x'));
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(read_file(dir.file("7.msg")).substr(190), "seven");
    // Replacing adds no entry: messages 1 and 7 are still two.
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u));
    area->ops->close_area(area);
}

TEST_F(MsgOpen, RecreatingAMessageWithoutWritingLeavesItAsItWas) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 7);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->close_message(message), 0);
    // Without a write there is nothing to put in its place. Opening with open_create is thus no
    // way to empty a message.
    EXPECT_EQ(read_file(dir.file("7.msg")), std::string(190, 'x'));
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u));
    area->ops->close_area(area);
}

TEST_F(MsgOpen, NumberBeyondSixteenBitsIsNotCreated) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // Cut to 16 bits this would be 7 and would replace an existing message, so the number is
    // refused whole.
    EXPECT_EQ(area->ops->open_message(area, open_create, 65536 + 7), nullptr);
    EXPECT_EQ(last_error(), error_file);
    EXPECT_EQ(read_file(dir.file("7.msg")).size(), 190u);
    area->ops->close_area(area);
}

TEST_F(MsgOpen, ExistingMessagesByNumberAndByStep) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    const AreaOps& ops = *area->ops;

    EXPECT_EQ(ops.open_message(area, open_read, 3), nullptr);  // not listed
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(ops.open_message(area, open_read, 0), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(ops.open_message(area, open_read, msg_previous), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    // None of the failed opens moved the current number, so a caller can try a step and stay where
    // it was.
    EXPECT_EQ(area->current_number, 0u);

    MessageHandle* message = ops.open_message(area, open_read, 7);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->current_number, 7u);
    ops.close_message(message);
    // 7 is the last listed message, so there is no next one, and the position stays at 7 for the
    // step back.
    EXPECT_EQ(ops.open_message(area, open_write, msg_next), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(area->current_number, 7u);

    message = ops.open_message(area, open_read_write, msg_previous);
    ASSERT_NE(message, nullptr);
    // The step goes from 7 to 1, the neighbour in the list. 3.msg lies between them on disk but is
    // not listed.
    EXPECT_EQ(area->current_number, 1u);
    ops.close_message(message);
    message = ops.open_message(area, open_read, msg_current);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->current_number, 1u);
    ops.close_message(message);
    ops.close_area(area);
}

TEST_F(MsgOpen, ListedMessageWhoseFileWentIsNoEntry) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // The list still holds 7, so the failure comes from opening the file. It gives the same error
    // as a number that was never listed.
    std::remove(dir.file("7.msg").c_str());
    EXPECT_EQ(area->ops->open_message(area, open_read, 7), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    area->ops->close_area(area);
}

TEST_F(MsgOpen, ModesGiveTheirAccess) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    const AreaOps& ops = *area->ops;
    const MessageHeader header = sample_header();
    struct Case {
        std::uint16_t mode;
        bool writes;
    };
    // The unknown mode 7 is treated as read and write access. Under open_read the message opens,
    // but the write is refused.
    for (const Case& c : {Case{open_read, false}, Case{open_write, true},
                          Case{open_read_write, true}, Case{7, true}}) {
        MessageHandle* message = ops.open_message(area, c.mode, 7);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(ops.write_message(message, 0, &header, nullptr, 0, 0, 0, nullptr) == 0, c.writes)
            << c.mode;
        ops.close_message(message);
    }
    ops.close_area(area);
}

TEST(MsgNumbering, EmptyDirectoryStartsAtOneOrTwoInAnEchoArea) {
    struct Case {
        std::uint16_t type;
        const char* file;
        std::uint32_t number;
    };
    // An echo area keeps message 1 for the high-water message, so its first mail gets 2 even when
    // the directory is empty.
    for (const Case& c : {Case{0, "1.msg", 1}, Case{type_echo, "2.msg", 2}}) {
        TempDir dir;
        AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, c.type);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(post(area, "text"), 0);
        EXPECT_EQ(area->highest_number, c.number);
        EXPECT_EQ(area->current_number, c.number);
        EXPECT_TRUE(path_exists(dir.file(c.file)));
        area->ops->close_area(area);
    }
}

TEST(MsgNumbering, NoNewNumberAboveTheLimit) {
    TempDir dir;
    write_sized(dir.file("65535.msg"), 190);
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->open_message(area, open_create, 0), nullptr);
    EXPECT_EQ(last_error(), error_file);
    // 65535 + 1 cut to 16 bits would be 0, so a wrapped number would show up as this file.
    EXPECT_FALSE(path_exists(dir.file("0.msg")));
    EXPECT_EQ(area->highest_number, 65535u);
    area->ops->close_area(area);
}

TEST(MsgNumbering, LimitReachedAfterPassingMessagesOfOthers) {
    TempDir dir;
    write_sized(dir.file("65534.msg"), 190);
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // Made after the scan, so the area takes 65535 for free and finds it taken when it tries. No
    // higher number is left to pass on to.
    write_sized(dir.file("65535.msg"), 10);  // another writer's, still short
    EXPECT_EQ(area->ops->open_message(area, open_create, 0), nullptr);
    EXPECT_EQ(last_error(), error_file);
    EXPECT_EQ(read_file(dir.file("65535.msg")), std::string(10, 'x'));
    EXPECT_FALSE(path_exists(dir.file("0.msg")));
    area->ops->close_area(area);
}

TEST(MsgOpenFaults, FailedCreateIsFileError) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    {
        FaultPlatform faults;
        faults.plan({Call::open_file});
        EXPECT_EQ(area->ops->open_message(area, open_create, 0), nullptr);
        EXPECT_EQ(last_error(), error_file);
        // The first create has used up the planned fault, so it is planned again for the create
        // with an explicit number.
        faults.plan({Call::open_file});
        EXPECT_EQ(area->ops->open_message(area, open_create, 5), nullptr);
        EXPECT_EQ(last_error(), error_file);
    }
    EXPECT_EQ(area->message_count, 0u);
    // A close is refused while messages are open. Its success, with the count of 0, shows that the
    // failed creates left neither a list entry nor an open message.
    EXPECT_EQ(area->ops->close_area(area), 0);
}

}  // namespace
}  // namespace msgbase::testing
