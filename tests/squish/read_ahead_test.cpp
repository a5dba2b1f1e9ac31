// Walking the message chain: a few large reads instead of two per message, what a walk sees
// when this handle or another one changes the base, and links that do not check out.
#include <gtest/gtest.h>

#include <string>

#include "tests/squish/squish_fixture.h"
#include "tests/support/platform_layer.h"

namespace msgbase::testing {
namespace {

constexpr int message_total = 200;

// A clock that moves only when a test moves it, and a count of positioned reads.
class StillClock final : public PlatformLayer {
  public:
    int reads = 0;
    std::int64_t now = 1000;

  private:
    std::int64_t read_at(int handle, void* buffer, std::size_t count,
                         std::uint64_t offset) override {
        ++reads;
        return below().read_at(handle, buffer, count, offset);
    }
    std::int64_t monotonic_milliseconds() override { return now; }
    std::int64_t coarse_milliseconds() override { return now; }
};

// "text N" followed by dots, so that a message takes about 500 bytes of the file and the
// base takes more than one read-ahead block.
std::string text_for(int number) {
    return "text " + std::to_string(number) + std::string(200, '.');
}

// A base of message_total messages, read by `reader`, changed by `reader` or by `writer`
// (another handle on the same files: to the reader it is another process).
class SquishWalk : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        make_base("mail");
    }
    void TearDown() override { close_areas(); }

    // A new base of message_total messages under `name`, opened by the reader.
    void make_base(const std::string& name) {
        close_areas();
        base = dir.file(name);
        AreaHandle* made = open();
        ASSERT_NE(made, nullptr);
        ASSERT_EQ(made->ops->lock_area(made), 0);
        for (int i = 1; i <= message_total; ++i) {
            ASSERT_EQ(add_message(made, text_for(i)), 0);
        }
        ASSERT_EQ(made->ops->unlock_area(made), 0);
        ASSERT_EQ(made->ops->close_area(made), 0);
        reader = open(area_open_existing);
        ASSERT_NE(reader, nullptr);
    }
    void close_areas() {
        for (AreaHandle** area : {&reader, &writer}) {
            if (*area != nullptr) {
                EXPECT_EQ((*area)->ops->close_area(*area), 0);
                *area = nullptr;
            }
        }
    }

    // Opens with open_read, reads header, control information and text, closes. The text,
    // or "open failed: N" / "read failed: N" with last_error.
    std::string read(std::uint32_t number) {
        MessageHandle* message = reader->ops->open_message(reader, open_read, number);
        if (message == nullptr) {
            return "open failed: " + std::to_string(last_error());
        }
        MessageHeader header{};
        char control[16] = {};
        std::string text(4096, '\0');
        const std::int32_t got =
            reader->ops->read_message(message, &header, 0, static_cast<std::uint32_t>(text.size()),
                                      text.data(), sizeof control, control);
        reader->ops->close_message(message);
        if (got < 0) {
            return "read failed: " + std::to_string(last_error());
        }
        text.resize(static_cast<std::size_t>(got));
        return text;
    }

    std::uint32_t frame_of(int number) { return file_index(base)[number - 1].frame_offset; }

    StillClock clock;
    AreaHandle* reader = nullptr;
    AreaHandle* writer = nullptr;
};

TEST_F(SquishWalk, AWalkReadsTheFileInBlocksNotMessageByMessage) {
    clock.reads = 0;
    for (int i = 1; i <= message_total; ++i) {
        ASSERT_EQ(read(msg_next), text_for(i)) << "message " << i;
    }
    EXPECT_EQ(read(msg_next), "open failed: " + std::to_string(error_no_entry));
    // 200 messages of ~500 bytes lie in two blocks; two reads per message was the old cost.
    EXPECT_LE(clock.reads, message_total / 20) << clock.reads << " reads";
}

TEST_F(SquishWalk, AWalkBackwardsReadsEveryMessageToo) {
    ASSERT_EQ(read(message_total), text_for(message_total));
    for (int i = message_total - 1; i >= 1; --i) {
        ASSERT_EQ(read(msg_previous), text_for(i)) << "message " << i;
    }
}

struct Change {
    const char* name;
    void (*change)(AreaHandle* area);
    const char* expected;  // the start of message 4's text afterwards
};

void rewrite_in_place(AreaHandle* area) {
    MessageHandle* message = area->ops->open_message(area, open_read_write, 4);
    ASSERT_NE(message, nullptr);
    const std::string text = "TEXT 4";
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, text.data(),
                                       static_cast<std::uint32_t>(text.size()), 0, 0, nullptr),
              0);
    ASSERT_EQ(area->ops->close_message(message), 0);
}

void kill_the_next(AreaHandle* area) {
    ASSERT_EQ(area->ops->kill_message(area, 4), 0);
}

void replace_the_next(AreaHandle* area) {
    ASSERT_EQ(replace_message(area, 4, "replaced"), 0);
}

const Change changes[] = {
    {"a rewrite in place through an opened handle", rewrite_in_place, "TEXT 4"},
    {"a kill", kill_the_next, "text 5"},
    {"a replacement", replace_the_next, "replaced"},
};

// Each change is made through the reader's own handle while it stands on message 3 with the
// next messages read ahead; the clock stands still, so nothing ages out.
TEST_F(SquishWalk, ChangesThroughTheReadersOwnHandleAreSeenAtOnce) {
    for (const Change& own : changes) {
        SCOPED_TRACE(own.name);
        make_base("case" + std::to_string(&own - changes));
        ASSERT_EQ(read(3), text_for(3));
        ASSERT_EQ(read(msg_next), text_for(4));
        ASSERT_EQ(read(msg_previous), text_for(3));
        own.change(reader);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(read(4).substr(0, std::string(own.expected).size()), own.expected);
    }
}

// A message written piece by piece through a created handle, while a walk reaches it: the
// walk keeps no bytes that the open handle may still write over.
TEST_F(SquishWalk, AMessageBeingWrittenIsReadAsTheFileHoldsIt) {
    ASSERT_EQ(reader->ops->kill_message(reader, 100), 0);  // its frame takes the new message
    MessageHandle* created = reader->ops->open_message(reader, open_create, 0);
    ASSERT_NE(created, nullptr);
    const MessageHeader header = make_header("Sysop");
    ASSERT_EQ(reader->ops->write_message(created, 0, &header, "first", 5, 10, 0, nullptr), 0);
    ASSERT_EQ(read(message_total - 2), text_for(message_total - 1));
    ASSERT_EQ(read(msg_next), text_for(message_total));
    ASSERT_EQ(read(msg_next).substr(0, 5), "first");  // message 200, in the middle of the file
    ASSERT_EQ(reader->ops->write_message(created, 1, nullptr, "-more", 5, 10, 0, nullptr), 0);
    EXPECT_EQ(read(msg_current), "first-more");
    ASSERT_EQ(reader->ops->close_message(created), 0);
}

// Another process changes the message after the reader's current one; once what the reader
// read ahead has aged, its next step gives the message the file holds now.
TEST_F(SquishWalk, AnotherProcessesChangeIsSeenOnceTheBytesReadAheadAgeOut) {
    for (const Change& other : changes) {
        SCOPED_TRACE(other.name);
        make_base("case" + std::to_string(&other - changes));
        writer = open(area_open_existing);
        ASSERT_NE(writer, nullptr);
        ASSERT_EQ(read(2), text_for(2));
        ASSERT_EQ(read(msg_next), text_for(3));
        other.change(writer);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        clock.now += 60'000;
        EXPECT_EQ(read(msg_next).substr(0, std::string(other.expected).size()), other.expected);
        EXPECT_EQ(read(msg_next), text_for(5 + (other.change == kill_the_next ? 1 : 0)));
    }
}

// The uids a walk asks, one per message, come from a block of the index read at once.
TEST_F(SquishWalk, AWalksUidsAreReadFromTheIndexInBlocks) {
    clock.reads = 0;
    for (int i = 1; i <= message_total; ++i) {
        ASSERT_EQ(read(msg_next), text_for(i)) << "message " << i;
        ASSERT_EQ(reader->ops->number_to_uid(reader, reader->current_number),
                  static_cast<std::uint32_t>(i));
    }
    // Two blocks of the data file and one of the index; a read per uid was the old cost.
    EXPECT_LE(clock.reads, message_total / 20) << clock.reads << " reads";
}

// Uids kept from the index stand for the file only briefly; the reader's own kill, and
// another process's once the block has aged, shift the numbers after it.
TEST_F(SquishWalk, UidsFollowAKillAtOnceOrOnceTheIndexKeptAges) {
    writer = open(area_open_existing);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(reader->ops->number_to_uid(reader, 5), 5u);
    ASSERT_EQ(writer->ops->kill_message(writer, 3), 0);
    EXPECT_EQ(reader->ops->number_to_uid(reader, 5), 5u);  // as the index stood a moment ago
    clock.now += 60'000;
    EXPECT_EQ(reader->ops->number_to_uid(reader, 5), 6u);
    ASSERT_EQ(reader->ops->kill_message(reader, 3), 0);
    EXPECT_EQ(reader->ops->number_to_uid(reader, 5), 7u);
}

// The uid of the message a walk stands on is that message's own, though the index block kept
// from before another process's kill names another frame at its number.
TEST_F(SquishWalk, TheUidOfTheWalksMessageIsItsOwnThoughTheIndexKeptIsOlder) {
    writer = open(area_open_existing);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(reader->ops->number_to_uid(reader, 4), 4u);
    ASSERT_EQ(writer->ops->kill_message(writer, 3), 0);
    for (const int expected : {1, 2, 4, 5}) {
        ASSERT_EQ(read(msg_next), text_for(expected));
    }
    EXPECT_EQ(reader->current_number, 4u);
    EXPECT_EQ(reader->ops->number_to_uid(reader, 4), 5u);
}

// lock_area takes the file's header in: from then on the reader reads the file as it is, even
// before what it read ahead has aged.
TEST_F(SquishWalk, TakingTheLockShowsTheFileAsItIsNow) {
    writer = open(area_open_existing);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(read(2), text_for(2));
    ASSERT_EQ(read(msg_next), text_for(3));
    rewrite_in_place(writer);
    ASSERT_EQ(reader->ops->lock_area(reader), 0);
    EXPECT_EQ(read(4), "TEXT 4" + text_for(4).substr(6));
    EXPECT_EQ(reader->ops->unlock_area(reader), 0);
}

// Links that contradict each other are damage: the step fails instead of handing out a
// frame the chain does not lead to.
TEST_F(SquishWalk, AStepToAFrameThatDoesNotLinkBackFails) {
    const struct {
        const char* name;
        std::size_t field;
        int value_of;  // the frame of this message; 0: the value 0x12345678
    } cases[] = {
        {"its previous link names another message", 8, 2},
        {"its previous link is 0", 8, -1},
        {"its signature is wrong", 0, 0},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        make_base("case" + std::to_string(&broken - cases));
        ASSERT_EQ(reader->ops->close_area(reader), 0);
        const std::uint32_t value = broken.value_of > 0    ? frame_of(broken.value_of)
                                    : broken.value_of == 0 ? 0x12345678u
                                                           : 0u;
        patch_u32(sqd(), frame_of(5) + broken.field, value);
        reader = open(area_open_existing);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(read(4), text_for(4));
        EXPECT_EQ(read(msg_next), "open failed: " + std::to_string(error_file));
        EXPECT_EQ(reader->current_number, 4u);
    }
}

}  // namespace
}  // namespace msgbase::testing
