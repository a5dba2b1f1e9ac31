// Damaged bases: every operation gives an error or refuses safely, never hangs, never
// crashes, and writes nothing outside the base's two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

// Five messages "one" to "five" whose second and fourth are killed afterwards: messages
// one, three, five and a free chain of two frames.
class SquishDamage : public SquishTest {
  protected:
    // Every test starts from this closed base, so its patches change the files while no area is
    // open. Message numbers shift after the kills: "three" becomes message 2 and "five" message 3,
    // while their frames stay where they were.
    void SetUp() override {
        SquishTest::SetUp();
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        // The offsets are taken before the kills, since a killed message loses its index entry and
        // the freed frames could no longer be found through the index.
        const auto index = file_index(base);
        for (int i = 0; i < 5; ++i) {
            frames[i] = index[i].frame_offset;
        }
        // Killing 4 before 2 keeps the numbers simple: the other way round, "four" would already
        // have moved to number 3.
        ASSERT_EQ(area->ops->kill_message(area, 4), 0);
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        // Tests that patch the chain rely on this order: the frame freed first, that of "four", is
        // the head, and that of "two" follows it as the tail.
        ASSERT_EQ(file_header(base).free_head, frames[3]);
    }

    // Runs after each test, so an operation that leaves any extra file in the directory, or
    // removes one of the two, fails the test that did it.
    void TearDown() override {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"mail.sqd", "mail.sqi"}));
    }

    // Opens the damaged base, runs the steps and closes it again.
    template <typename Steps>
    void with_area(Steps steps) {
        AreaHandle* area = open(area_open_existing);
        ASSERT_NE(area, nullptr);
        // A failed ASSERT inside the steps returns from the lambda alone, so the area is still
        // closed below.
        steps(area);
        EXPECT_EQ(area->ops->close_area(area), 0);
    }

    // The operation runs while the arguments are evaluated, so last_error() is read after it.
    // Calls that return a handle can't go through here; the tests check those by hand and clear
    // the error first.
    static void expect_error(std::uint16_t error, int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(last_error(), error);
    }

    std::uint32_t frames[5] = {};  // the frames of "one" to "five" as first written
};

TEST_F(SquishDamage, AMessageFrameWithAWrongSignature) {
    patch_u32(sqd(), frames[2], 0x12345678);  // "three", now message 2
    with_area([&](AreaHandle* area) {
        set_last_error(error_none);
        EXPECT_EQ(area->ops->open_message(area, open_read, 2), nullptr);
        EXPECT_EQ(last_error(), error_file);
        EXPECT_EQ(text_of(area, 1), "one");
        set_last_error(error_none);
        // Reading message 1 set the position, so msg_next leads to the damaged message 2.
        EXPECT_EQ(area->ops->open_message(area, open_read, msg_next), nullptr);
        EXPECT_EQ(last_error(), error_file);
        expect_error(error_file, area->ops->kill_message(area, 2));
        expect_error(error_file, replace_message(area, 2, "over it"));
        EXPECT_EQ(text_of(area, 3), "five");
        EXPECT_EQ(add_message(area, "six"), 0);  // goes after the tail, which is whole
        EXPECT_EQ(text_of(area, 4), "six");
    });
}

// The frame headers of a base as a text, to compare a base before and after: the space of
// free frames may hold other bytes afterwards.
std::string frame_headers(const std::string& path, const std::uint32_t (&frames)[5]) {
    const std::string data = read_file(path + ".sqd");
    // Takes the 256 bytes of the base header and 28 bytes from each of the five frames, 396 in
    // all. Each offset must lie within the file, or substr throws.
    std::string headers = data.substr(0, 256);
    for (const std::uint32_t frame : frames) {
        headers += data.substr(frame, 28);
    }
    return headers;
}

TEST_F(SquishDamage, ATailWithAWrongSignatureRefusesNewMessages) {
    patch_u32(sqd(), frames[4], 0x12345678);
    const std::string headers = frame_headers(base, frames);
    const std::string index = read_file(sqi());
    with_area([&](AreaHandle* area) {
        expect_error(error_file, add_message(area, "six"));
        // The same refusal must hold with the area locked, and the count stays at 3 after both
        // attempts.
        ASSERT_EQ(area->ops->lock_area(area), 0);
        expect_error(error_file, add_message(area, "six"));
        ASSERT_EQ(area->ops->unlock_area(area), 0);
        EXPECT_EQ(area->message_count, 3u);
    });
    EXPECT_EQ(frame_headers(base, frames), headers);
    EXPECT_EQ(read_file(sqi()), index);
}

TEST_F(SquishDamage, AFreeChainThatLoopsIsGivenUp) {
    patch_u32(sqd(), frames[1] + 4, frames[3]);  // the free tail leads back to the head
    with_area([&](AreaHandle* area) {
        const std::uint32_t end = file_header(base).end_offset;
        // The text is too long for either freed frame, so the search passes both and meets the
        // loop instead of stopping at a fit.
        EXPECT_EQ(add_message(area, std::string(500, 'x')), 0);
        EXPECT_EQ(file_header(base).message_tail, end);
        EXPECT_EQ(text_of(area, 4), std::string(500, 'x'));
    });
}

TEST_F(SquishDamage, AFreeChainLeadingOutOfTheFileIsGivenUp) {
    // 90000 lies past the end of this small file and 100 inside the 256-byte base header.
    // 0xFFFFFFF0 is so high that adding a 28-byte frame header in 32 bits wraps round to 12, which
    // would look like an offset within the file.
    for (const std::uint32_t wrong : {90000u, 100u, 0xFFFFFFF0u}) {
        patch_u32(sqd(), 112, wrong);  // free_head
        with_area([&](AreaHandle* area) {
            // Read before the add, which moves the end: the new frame must start exactly where the
            // file's frames ended.
            const std::uint32_t end = file_header(base).end_offset;
            EXPECT_EQ(add_message(area, "x"), 0) << wrong;
            EXPECT_EQ(file_header(base).message_tail, end);
        });
    }
}

TEST_F(SquishDamage, AFreeFrameClaimingMoreThanTheFileIsPassedOver) {
    // The claimed size would fit any message, so a search comparing sizes alone would take this
    // frame. The new message goes to the end, not even into the freed frame of "two" that follows
    // in the chain.
    patch_u32(sqd(), frames[3] + 12, 0x7FFFFFFF);  // capacity of the free head
    with_area([&](AreaHandle* area) {
        const std::uint32_t end = file_header(base).end_offset;
        EXPECT_EQ(add_message(area, "x"), 0);
        EXPECT_EQ(file_header(base).message_tail, end);
    });
}

TEST_F(SquishDamage, AMessageLinkPastTheEndOfTheFile) {
    patch_u32(sqd(), frames[2] + 4, 90000);  // "three" leads nowhere
    with_area([&](AreaHandle* area) {
        EXPECT_EQ(text_of(area, 2), "three");
        set_last_error(error_none);
        // Stepping on from message 2 follows the link stored in its frame, so it fails although
        // the index still knows message 3.
        EXPECT_EQ(area->ops->open_message(area, open_read, msg_next), nullptr);
        EXPECT_EQ(last_error(), error_file);
    });
    with_area([&](AreaHandle* area) {
        EXPECT_EQ(text_of(area, 3), "five");  // the index still leads there
    });
}

TEST_F(SquishDamage, AnIndexEntryAtAFreeFrame) {
    // Index entries are 12 bytes and begin with the frame offset, so byte 12 is where the entry of
    // message 2 starts.
    patch_u32(sqi(), 12, frames[1]);  // message 2 at the free frame of "two"
    const std::string data = read_file(sqd());
    with_area([&](AreaHandle* area) {
        // The open succeeds, because the offset leads to a real frame; it is reading, writing,
        // killing and replacing that must each refuse a free one.
        MessageHandle* message = area->ops->open_message(area, open_read, 2);
        ASSERT_NE(message, nullptr);
        char text[16];
        set_last_error(error_none);
        EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 16, text, 0, nullptr), -1);
        EXPECT_EQ(last_error(), error_file);
        const MessageHeader header = make_header("x");
        expect_error(error_file,
                     area->ops->write_message(message, 0, &header, "x", 1, 1, 0, nullptr));
        EXPECT_EQ(area->ops->close_message(message), 0);
        expect_error(error_file, area->ops->kill_message(area, 2));
        expect_error(error_file, replace_message(area, 2, "over it"));
    });
    EXPECT_EQ(read_file(sqd()), data);
}

TEST_F(SquishDamage, AnIndexEntryOutsideTheFrames) {
    for (const std::uint32_t wrong : {90000u, 100u}) {
        patch_u32(sqi(), 12, wrong);
        with_area([&](AreaHandle* area) {
            set_last_error(error_none);
            // Unlike an entry that leads to a free frame, an offset where no frame can be already
            // fails at the open.
            EXPECT_EQ(area->ops->open_message(area, open_read, 2), nullptr) << wrong;
            EXPECT_EQ(last_error(), error_file);
            expect_error(error_file, area->ops->kill_message(area, 2));
            expect_error(error_file, replace_message(area, 2, "over it"));
        });
    }
}

TEST_F(SquishDamage, AFrameClaimingMoreTextThanItHolds) {
    // Both lengths are huge but differ by just 240, so subtracting one from the other would give a
    // believable size. The message still opens and reads as empty, with neither buffer's 16 bytes
    // filled from beyond the frame.
    patch_u32(sqd(), frames[0] + 16, 0xFFFFFFF0);  // used_length of "one"
    patch_u32(sqd(), frames[0] + 20, 0xFFFFFF00);  // control_length of "one"
    with_area([&](AreaHandle* area) {
        MessageHandle* message = area->ops->open_message(area, open_read, 1);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(area->ops->get_text_length(message), 0u);
        char text[16];
        char control[16];
        EXPECT_EQ(area->ops->read_message(message, nullptr, 0, 16, text, 16, control), 0);
        EXPECT_EQ(area->ops->close_message(message), 0);
    });
}

TEST_F(SquishDamage, AMessageCountBeyondTheIndex) {
    patch_u32(sqd(), 4, 4000);
    patch_u32(sqd(), 8, 4000);
    with_area([&](AreaHandle* area) {
        // The index holds three entries, and the lookup must still find uid 5, that of "five", at
        // number 3 despite the claimed 4000.
        EXPECT_EQ(area->ops->uid_to_number(area, 5, uid_exact), 3u);
        // 3000 is within the claimed count, so a check against the count alone would let it
        // through to an entry that does not exist. The locked area below must refuse it as well.
        expect_error(error_file, area->ops->kill_message(area, 3000));
        ASSERT_EQ(area->ops->lock_area(area), 0);
        expect_error(error_file, area->ops->kill_message(area, 3000));
        EXPECT_EQ(area->ops->open_message(area, open_read, 3000), nullptr);
        ASSERT_EQ(area->ops->unlock_area(area), 0);
    });
}

}  // namespace
}  // namespace msgbase::testing
