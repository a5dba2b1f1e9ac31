/*
 * Checks what killing a message does to the open area and to the stored base, reading frames,
 * index and base header back from the files. An unlocked kill is expected in the files at once;
 * under a lock the index and base header change only at the unlock or the close. The five-message
 * fixture closes the area and checks the whole base after a test, unless the test set area to null
 * because it damaged the base on purpose.
 */
#include <gtest/gtest.h>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

using SquishKill = SquishTest;

// An area of five messages, checked whole when the test ends.
class SquishKillFive : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
    }
    // The check follows the close, so it judges the files as the last save left them. A null area
    // skips both, for a test that has closed the area itself and leaves damage behind.
    void TearDown() override {
        if (area != nullptr) {
            EXPECT_EQ(area->ops->close_area(area), 0);
            EXPECT_BASE_WHOLE(base);
        }
    }
    // Opening also makes the message current, which the tests of current_number rely on; the
    // caller closes the handle.
    MessageHandle* open_message(std::uint32_t number) {
        return area->ops->open_message(area, open_read, number);
    }
    AreaHandle* area = nullptr;
};

TEST_F(SquishKillFive, KillingMovesTheLaterMessagesDown) {
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    EXPECT_EQ(area->message_count, 4u);
    EXPECT_EQ(area->highest_number, 4u);
    EXPECT_EQ(texts_of(area), (std::vector<std::string>{"one", "two", "four", "five"}));
    // Numbers shift but a uid stays with its message: number 3 is now "four", which was added
    // fourth and still has uid 4.
    EXPECT_EQ(area->ops->number_to_uid(area, 3), 4u);
}

TEST_F(SquishKillFive, AnUnlockedKillWritesIndexAndHeaderAtOnce) {
    const std::size_t index_length = read_file(sqi()).size();
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(file_header(base).message_count, 4u);
    EXPECT_EQ(read_file(sqi()).size(), index_length);  // the index file keeps its length
    // The entries after the killed one moved down by one place, so the fifth is the vacated one
    // and is zeroed.
    EXPECT_EQ(file_index(base)[4].frame_offset, 0u);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishKillFive, ALockedKillTouchesOnlyFramesAndTheHeldIndex) {
    ASSERT_EQ(area->ops->lock_area(area), 0);
    const std::string index = read_file(sqi());
    const SquishBaseHeader header = file_header(base);
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    EXPECT_EQ(read_file(sqi()), index);
    EXPECT_EQ(file_header(base), header);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(file_header(base).message_count, 4u);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishKillFive, AReleasedFrameJoinsTheFreeChainAtItsTail) {
    // The offsets are taken first because each kill moves the later index entries.
    const std::uint32_t second = file_index(base)[1].frame_offset;
    const std::uint32_t fourth = file_index(base)[3].frame_offset;
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    // After the first kill the order is one, three, four, five, which makes this number 3.
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);  // "four"
    const SquishBaseHeader header = file_header(base);
    EXPECT_EQ(header.free_head, second);
    EXPECT_EQ(header.free_tail, fourth);
    EXPECT_EQ(file_frame(base, second).next_offset, fourth);
    EXPECT_EQ(file_frame(base, fourth).prev_offset, second);
    EXPECT_EQ(file_frame(base, fourth).kind, kind_free);
}

TEST_F(SquishKillFive, KillingBeforeTheCurrentMessageRenumbersIt) {
    MessageHandle* message = open_message(5);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    // Number 5 lay after the killed 3, so it drops by one and still names "five".
    EXPECT_EQ(area->current_number, 4u);
    message = area->ops->open_message(area, open_read, msg_current);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(text_of(area, 4), "five");
}

TEST_F(SquishKillFive, KillingTheCurrentMessageMakesTheOneBeforeItCurrent) {
    MessageHandle* message = open_message(3);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    // Stepping back to 2 makes msg_next give number 3, the message that followed the killed one;
    // staying at 3 would skip "four".
    EXPECT_EQ(area->current_number, 2u);
    message = area->ops->open_message(area, open_read, msg_next);
    ASSERT_NE(message, nullptr);
    char text[8] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 7, text, 0, nullptr), 4);
    EXPECT_STREQ(text, "four");
    EXPECT_EQ(area->current_number, 3u);
    ASSERT_EQ(area->ops->close_message(message), 0);
}

TEST_F(SquishKillFive, KillingTheFirstMessageWhileCurrentRewinds) {
    MessageHandle* message = open_message(1);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    // 0 stands for no current message: msg_current then finds nothing, while msg_next starts at
    // number 1.
    EXPECT_EQ(area->current_number, 0u);
    set_last_error(error_none);
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_current), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    message = area->ops->open_message(area, open_read, msg_next);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->current_number, 1u);
    char text[8] = {};
    EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 7, text, 0, nullptr), 3);
    EXPECT_STREQ(text, "two");
    ASSERT_EQ(area->ops->close_message(message), 0);
}

// A kill takes its frame off the chain only at the save, which puts it after the free
// chain's tail: a tail that is no free frame is refused at once, nothing written, so that no
// save is left that could never finish.
TEST_F(SquishKillFive, AFreeChainTailThatIsNoFreeFrameIsRefused) {
    const std::uint32_t message = file_index(base)[0].frame_offset;
    ASSERT_EQ(area->ops->close_area(area), 0);
    // Head and tail both name the frame of "one", a live message, so the header claims a free
    // chain that holds no free frame.
    patch_u32(sqd(), squish::base_header_at::free_head, message);
    patch_u32(sqd(), squish::base_header_at::free_tail, message);
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    // Both passes can use the same files because a refused kill leaves them byte for byte as they
    // were.
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        AreaHandle* damaged = open();
        ASSERT_NE(damaged, nullptr);
        if (locked) {
            ASSERT_EQ(damaged->ops->lock_area(damaged), 0);
        }
        set_last_error(error_none);
        EXPECT_EQ(damaged->ops->kill_message(damaged, 3), -1);
        EXPECT_EQ(last_error(), error_file);
        EXPECT_EQ(damaged->ops->close_area(damaged), 0);
        EXPECT_EQ(read_file(sqd()), data);
        EXPECT_EQ(read_file(sqi()), index);
    }
    area = nullptr;  // damaged on purpose
}

// A frame beside the killed one that holds no message is damage the save leaves as it is:
// the kill is saved and the area closes.
TEST_F(SquishKillFive, AKillBesideADamagedFrameIsSavedAndTheAreaCloses) {
    const std::uint32_t fourth = file_index(base)[3].frame_offset;
    ASSERT_EQ(area->ops->close_area(area), 0);
    patch_u32(sqd(), fourth, 0);  // no frame signature
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        AreaHandle* damaged = open();
        ASSERT_NE(damaged, nullptr);
        if (locked) {
            ASSERT_EQ(damaged->ops->lock_area(damaged), 0);
        }
        // The first pass kills "three", next to the damaged "four". That makes "four" number 3, so
        // the locked pass kills "two", number 2, to have it as a neighbour again.
        EXPECT_EQ(damaged->ops->kill_message(damaged, locked ? 2 : 3), 0);
        // The locked pass has no unlock, so this close is what saves its kill; the count of 3
        // below depends on it.
        EXPECT_EQ(damaged->ops->close_area(damaged), 0);
    }
    EXPECT_EQ(file_header(base).message_count, 3u);
    area = nullptr;  // damaged on purpose
}

TEST_F(SquishKillFive, NumberOneIsTheHeadOfTheChainWhateverTheIndexSays) {
    const std::uint32_t first = file_index(base)[0].frame_offset;
    const std::uint32_t second = file_index(base)[1].frame_offset;
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The first index entry now names the frame of "two"; a kill that trusted it would free the
    // wrong message.
    patch_u32(sqi(), 0, second);
    area = open();
    ASSERT_NE(area, nullptr);
    // The false entry goes with the killed number, so the fixture's check at the end still finds
    // the base whole.
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    EXPECT_EQ(file_frame(base, first).kind, kind_free);
    EXPECT_EQ(file_frame(base, second).kind, kind_message);
    EXPECT_EQ(file_header(base).message_head, second);
}

TEST_F(SquishKillFive, NumbersWithoutAMessageAreRefused) {
    const std::string data = read_file(sqd());
    // Just below the range, just above it, and the largest value, where adding one would wrap to
    // 0.
    for (const std::uint32_t number : {0u, 6u, 0xFFFFFFFFu}) {
        set_last_error(error_none);
        EXPECT_EQ(area->ops->kill_message(area, number), -1) << number;
        EXPECT_EQ(last_error(), error_file);
    }
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(area->message_count, 5u);
}

TEST_F(SquishKill, TheOnlyMessage) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "alone"), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const SquishBaseHeader header = file_header(base);
    EXPECT_EQ(header.message_head, 0u);
    EXPECT_EQ(header.message_tail, 0u);
    EXPECT_EQ(header.message_count, 0u);
    // The first frame begins at 256, right after the 256-byte base header, and as the sole free
    // frame it is both head and tail.
    EXPECT_EQ(header.free_head, 256u);
    EXPECT_EQ(header.free_tail, 256u);
    const SquishFrameHeader frame = file_frame(base, 256);
    EXPECT_EQ(frame.kind, kind_free);
    EXPECT_EQ(frame.next_offset, 0u);
    EXPECT_EQ(frame.prev_offset, 0u);
    // The index keeps its one 12-byte entry, zeroed, rather than shrinking to nothing.
    EXPECT_EQ(read_file(sqi()), std::string(12, '\0'));
    EXPECT_BASE_WHOLE(base);
}

// The stored base header, after an unlocked kill and after a locked one and its unlock.
TEST_F(SquishKill, KillingTheLastMessageEndsTheChainAtTheOneBefore) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        // Read before the kill, while entry 2 still gives the frame of "three".
        const std::vector<SquishIndexEntry> index = file_index(base);
        if (locked) {
            ASSERT_EQ(area->ops->lock_area(area), 0);
        }
        ASSERT_EQ(area->ops->kill_message(area, 3), 0);
        if (locked) {
            ASSERT_EQ(area->ops->unlock_area(area), 0);
        }
        const SquishBaseHeader header = file_header(base);
        EXPECT_EQ(header.message_tail, index[1].frame_offset);
        EXPECT_EQ(header.message_head, index[0].frame_offset);
        EXPECT_EQ(header.message_count, 2u);
        EXPECT_EQ(file_frame(base, index[1].frame_offset).next_offset, 0u);
        EXPECT_EQ(file_frame(base, index[2].frame_offset).kind, kind_free);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "two"}));
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishKill, NothingToKillInAnEmptyArea) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    const std::string data = read_file(sqd());
    set_last_error(error_none);
    EXPECT_EQ(area->ops->kill_message(area, 1), -1);
    EXPECT_EQ(last_error(), error_file);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()), data);
    // No message was ever added, so the index has no entry, not even a zeroed one as after a kill.
    EXPECT_EQ(read_file(sqi()), "");
}

}  // namespace
}  // namespace msgbase::testing
