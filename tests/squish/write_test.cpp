/*
 * Writes messages through an area's operations and checks what reaches the .sqd and .sqi files:
 * where a frame is placed, both chains, the index and the base header. Tests post, replace or
 * kill, then compare decoded records or raw bytes and ask the checker about the whole. A frame
 * takes 28 bytes of header and a capacity of 238 plus control information and reserved text, and
 * the first one starts at 256. Posts outside a lock reach the files at once; posts under one are
 * complete there only after unlock_area or close_area.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "msgbase/squish/gathered_writes.h"
#include "msgbase/squish/squish.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"

namespace msgbase::testing {
namespace {

using SquishWrite = SquishTest;

std::string slice(const std::string& bytes, std::size_t at, std::size_t length) {
    return bytes.substr(at, length);
}

TEST_F(SquishWrite, TheFirstMessageOfANewBase) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    MessageHeader header = make_header("Sysop", "Questionnaire");
    // The received attribute shows up in the index as the top bit of the name hash, checked below.
    header.attributes |= attr_received;
    const std::string control = "\x01MSGID: 1:2/3 4";
    ASSERT_EQ(
        area->ops->write_message(message, 0, &header, "Hello", 5, 5,
                                 static_cast<std::uint32_t>(control.size() + 1), control.c_str()),
        0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(area->highest_number, 1u);
    ASSERT_EQ(area->ops->close_area(area), 0);

    // Control information counts with its NUL, 15 characters + 1 = 16. The capacity is then 238 +
    // 16 + 5 = 259, and the frames end at 256 + 28 + 259 = 543.
    const std::uint32_t c = static_cast<std::uint32_t>(control.size() + 1);
    const SquishBaseHeader stored = file_header(base);
    EXPECT_EQ(stored.message_head, 256u);
    EXPECT_EQ(stored.message_tail, 256u);
    EXPECT_EQ(stored.end_offset, 256u + 28 + 238 + c + 5);
    EXPECT_EQ(stored.next_uid, 2u);
    EXPECT_EQ(stored.message_count, 1u);
    EXPECT_EQ(stored.highest_number, 1u);
    const SquishFrameHeader frame = file_frame(base, 256);
    EXPECT_EQ(frame.frame_id, squish_frame_id);
    EXPECT_EQ(frame.next_offset, 0u);
    EXPECT_EQ(frame.prev_offset, 0u);
    EXPECT_EQ(frame.capacity, 238 + c + 5);
    EXPECT_EQ(frame.used_length, 238 + c + 5);
    EXPECT_EQ(frame.control_length, c);
    EXPECT_EQ(frame.kind, kind_message);
    const auto index = file_index(base);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].frame_offset, 256u);
    EXPECT_EQ(index[0].uid, 1u);
    // The hash does not depend on case: the message went to "Sysop" and the test hashes "sysop".
    EXPECT_EQ(index[0].name_hash, compute_name_hash("sysop") | 0x80000000u);

    const std::string data = read_file(sqd());
    std::array<std::uint8_t, 238> expected{};
    encode_message_header(header, expected);
    // The message header starts at 256 + 28 = 284, the control information at 284 + 238 = 522, and
    // the text follows it with nothing in between.
    EXPECT_EQ(slice(data, 284, 238), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(slice(data, 522, c), control + '\0');
    EXPECT_EQ(slice(data, 522 + c, 5), "Hello");
    EXPECT_EQ(data.size(), stored.end_offset);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, ASecondMessageIsLinkedAfterTheFirst) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "first"), 0);
    // Read while the area is open: the unlocked post has already stored the base header, and its
    // end_offset, 256 + 28 + 243 = 527, is where the next frame goes.
    const std::uint32_t second = file_header(base).end_offset;
    ASSERT_EQ(add_message(area, "second"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_frame(base, 256).next_offset, second);
    EXPECT_EQ(file_frame(base, second).prev_offset, 256u);
    EXPECT_EQ(file_header(base).message_tail, second);
    EXPECT_EQ(file_index(base)[1].uid, 2u);
    EXPECT_BASE_WHOLE(base);
}

// Entries that a cut save left past the last message (several posts under one lock whose
// index reached the file before the header) are zeroed by the next post, on either road.
TEST_F(SquishWrite, ThePostAfterACutSaveZerosTheEntriesLeftPastIt) {
    // Opening with area_create starts each round from an empty base, so that the two roads do not
    // see each other's files.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(add_message(area, "first"), 0);
        ASSERT_EQ(add_message(area, "second"), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        std::string stray;
        // After two posts the next uid is 3, so these look like the entries of three further
        // posts. The third message overwrites the first of them; the other two have to be zeroed,
        // since the checker accepts only zeros past the last message.
        for (std::uint32_t uid = 3; uid <= 5; ++uid) {
            std::array<std::uint8_t, squish_index_entry_size> entry{};
            encode_index_entry({file_header(base).end_offset + 40 * uid, uid, 0x1234}, entry);
            stray.append(entry.begin(), entry.end());
        }
        write_file(sqi(), read_file(sqi()) + stray);
        ASSERT_NE(problems_of(base), std::vector<std::string>{});

        area = open(area_open_existing);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(locked ? area->ops->lock_area(area) : 0, 0);
        ASSERT_EQ(add_message(area, "third"), 0);
        ASSERT_EQ(locked ? area->ops->unlock_area(area) : 0, 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_BASE_WHOLE(base);
        EXPECT_EQ(texts_at(base), (std::vector<std::string>{"first", "second", "third"}));
    }
}

TEST_F(SquishWrite, ControlInformationKeepsItsNulOnlyWhenPassedLonger) {
    const std::string control =
        "\x01"
        "PID: abcdefghijklmn";  // 20 characters
    ASSERT_EQ(control.size(), 20u);
    // The length passed is an upper bound. At 100 the control information ends with the string's
    // NUL, 21 bytes, and nothing behind the NUL is copied; at 20 the NUL lies outside the length
    // and is not stored.
    for (const std::uint32_t passed : {100u, 20u}) {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        MessageHandle* message = area->ops->open_message(area, open_create, 0);
        const MessageHeader header = make_header("Sysop");
        ASSERT_EQ(area->ops->write_message(message, 0, &header, "T", 1, 1, passed, control.c_str()),
                  0);
        EXPECT_EQ(area->ops->close_message(message), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        const std::uint32_t stored = passed == 100 ? 21 : 20;
        EXPECT_EQ(file_frame(base, 256).control_length, stored);
        const std::string data = read_file(sqd());
        // Reads one byte more than the control information to see that the text follows at once.
        // The expected NUL needs the explicit length 2, as a plain literal would end at it.
        EXPECT_EQ(slice(data, 522, stored + 1),
                  control + (passed == 100 ? std::string("\0T", 2) : "T"))
            << passed;
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishWrite, TextBeyondTheTotalLengthIsDropped) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    Posting posting;
    posting.text = "0123456789";
    // Reserves 6 bytes for a text of 10, and the write still returns 0. The frame is sized by
    // total_length, 238 + 6 = 244, and "6789" is left out.
    posting.total_length = 6;
    ASSERT_EQ(add_posting(area, posting), 0);
    EXPECT_EQ(text_of(area, 1), "012345");
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_frame(base, 256).used_length, 238u + 6);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, AppendsFillTheReservedText) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    const MessageHeader header = make_header("Sysop");
    // Reserves 30 bytes and fills 10 of them. Only this first write gives the total; the appends
    // pass 0 for it.
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "aaaaaaaaaa", 10, 30, 0, nullptr), 0);
    EXPECT_EQ(area->ops->write_message(message, 1, nullptr, "bbbbbbbbbb", 10, 0, 0, nullptr), 0);
    EXPECT_EQ(area->ops->write_message(message, 1, nullptr, "cccccccccc", 10, 0, 0, nullptr), 0);
    // The reserved text is full by now: the append returns 0 but stores nothing, and the file
    // still ends at 256 + 28 + 238 + 30 = 552.
    EXPECT_EQ(area->ops->write_message(message, 1, nullptr, "dddddddddd", 10, 0, 0, nullptr), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(text_of(area, 1), "aaaaaaaaaabbbbbbbbbbcccccccccc");
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()).size(), 256u + 28 + 238 + 30);
    EXPECT_BASE_WHOLE(base);
}

// A frame reused for a shorter text: the closing NUL ends the reserved text, the bytes
// between keep what the frame held.
TEST_F(SquishWrite, ClosingAShortTextWritesANulAtItsEnd) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, std::string(30, 'x')), 0);
    ASSERT_EQ(add_message(area, "keeps the first frame from the end"), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    const MessageHeader header = make_header("Sysop");
    // The post needs 238 + 30 = 268 bytes, the capacity of the killed frame, so it takes that
    // frame with its 30 old characters still in place.
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "0123456789", 10, 30, 0, nullptr), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::string data = read_file(sqd());
    // 10 new bytes, 19 old ones, and the NUL in the last of the 30 reserved bytes.
    EXPECT_EQ(slice(data, 256 + 28 + 238, 30),
              "0123456789" + std::string(19, 'x') + std::string(1, '\0'));
    EXPECT_BASE_WHOLE(base);
}

// A new message has no text to append to and no old header to keep, so its first write needs
// append 0 and a header. A refused write must change nothing in the data file, and the handle
// still closes without an error.
TEST_F(SquishWrite, AFirstWriteMustPlaceTheMessage) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    const std::string data = read_file(sqd());
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    const MessageHeader header = make_header("Sysop");
    set_last_error(error_none);
    EXPECT_EQ(area->ops->write_message(message, 1, &header, "append", 6, 6, 0, nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_argument);
    EXPECT_EQ(area->ops->write_message(message, 0, nullptr, "no header", 9, 9, 0, nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_argument);
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()), data);
}

struct FreeFrame {
    std::uint32_t offset;
    std::uint32_t capacity;
};

// Two messages, the first killed: its frame is free and the second keeps it from the end.
FreeFrame free_first_frame(AreaHandle* area, std::size_t text_length) {
    // EXPECT and not ASSERT, because ASSERT cannot leave a function that returns a value. The
    // offset 256 holds only for an empty base, where the first post makes the first frame.
    EXPECT_EQ(add_message(area, std::string(text_length, 'o')), 0);
    EXPECT_EQ(add_message(area, "second"), 0);
    EXPECT_EQ(area->ops->kill_message(area, 1), 0);
    return {256, static_cast<std::uint32_t>(238 + text_length)};
}

TEST_F(SquishWrite, AFreeFrameThatFitsIsReusedWhole) {
    // With a slack of 100 the frame holds 378 bytes and the post uses 278. The capacity stays 378:
    // the rest is not split off as a free frame, as the empty free chain shows.
    for (const std::size_t slack : {0u, 100u}) {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        const FreeFrame free = free_first_frame(area, 40 + slack);
        const std::uint32_t end = file_header(base).end_offset;
        ASSERT_EQ(add_message(area, std::string(40, 'n')), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        const SquishFrameHeader frame = file_frame(base, free.offset);
        EXPECT_EQ(frame.kind, kind_message);
        EXPECT_EQ(frame.capacity, free.capacity) << slack;
        EXPECT_EQ(frame.used_length, 238u + 40) << slack;
        EXPECT_EQ(file_header(base).end_offset, end);
        EXPECT_EQ(file_header(base).free_head, 0u);
        EXPECT_EQ(file_header(base).free_tail, 0u);
        EXPECT_EQ(texts_at(base), (std::vector<std::string>{"second", std::string(40, 'n')}));
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishWrite, FreeFramesThatTouchAreJoined) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, std::string(50, 'a')), 0);
    ASSERT_EQ(add_message(area, std::string(60, 'b')), 0);
    ASSERT_EQ(add_message(area, "keeps them from the end"), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    // Number 1 again: after the first kill the message of 60 characters has moved down to it.
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    // The capacities are 288 and 298. Joining also gains the second frame's header, so the space
    // is 288 + 28 + 298 = 614 bytes and holds a text of 614 - 238 = 376, which neither frame could
    // take alone.
    const std::uint32_t a = 238 + 50;
    const std::uint32_t b = 238 + 60;
    const std::uint32_t end = file_header(base).end_offset;
    // The largest text the joined space holds.
    const std::string text(a + 28 + b - 238, 'j');
    ASSERT_EQ(add_message(area, text), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const SquishFrameHeader frame = file_frame(base, 256);
    EXPECT_EQ(frame.capacity, a + 28 + b);
    EXPECT_EQ(frame.kind, kind_message);
    EXPECT_EQ(file_header(base).end_offset, end);
    EXPECT_EQ(file_header(base).free_head, 0u);
    EXPECT_EQ(file_header(base).free_tail, 0u);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"keeps them from the end", text}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, AFreeFrameTooSmallEvenJoinedIsPassedOver) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // The freed frame holds 248 bytes and the post needs 249. Its neighbour is a message, so there
    // is nothing to join it with and the post goes to the end.
    const FreeFrame free = free_first_frame(area, 10);
    const std::uint32_t end = file_header(base).end_offset;
    ASSERT_EQ(add_message(area, std::string(11, 'n')), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_frame(base, free.offset).kind, kind_free);
    EXPECT_EQ(file_header(base).message_tail, end);
    EXPECT_BASE_WHOLE(base);
}

// The free chain as the data file links it, from free_head on: every frame free and linked
// back to the one before it, the last one free_tail.
std::vector<std::uint32_t> free_chain_at(const std::string& path) {
    const SquishBaseHeader header = file_header(path);
    std::vector<std::uint32_t> chain;
    std::uint32_t previous = 0;
    // The bound ends the walk when links form a loop: there cannot be more frames than end_offset
    // / 28, since each has at least its header.
    for (std::uint32_t at = header.free_head;
         at != 0 && chain.size() < header.end_offset / squish_frame_header_size;) {
        const SquishFrameHeader frame = file_frame(path, at);
        EXPECT_EQ(frame.kind, kind_free) << at;
        EXPECT_EQ(frame.prev_offset, previous) << at;
        chain.push_back(at);
        previous = at;
        at = frame.next_offset;
    }
    // Covers an empty chain too, where previous is still 0 and free_tail has to be 0 as well.
    EXPECT_EQ(header.free_tail, previous);
    return chain;
}

// First fit passes over touching free frames that are too small even joined, to a frame
// further on: they stay on the free chain, linked as they were, and only that frame leaves.
TEST_F(SquishWrite, TouchingFramesPassedOverStayOnTheFreeChain) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<std::uint32_t> killed;   // by number, in this order
        std::vector<std::size_t> stay_free;  // the texts whose frames stay free, in chain order
    };
    // Texts 0 and 1 lie side by side: joined, their frames hold 248 + 28 + 248 = 524 bytes.
    // The post needs 238 + 300 = 538; the frame of text 3 holds 638.
    const std::string a(10, 'a'), b(10, 'b'), c(400, 'c'), d(10, 'd');
    // The numbers shift with each kill. In the first case 1 and 1 free texts 0 and 1, which leaves
    // k1, c, k2, and 2 then frees c. The second case goes on with 3, which is d in k1, k2, d, k3,
    // so that the frame taken has a free frame before and after it in the chain.
    const Case cases[] = {
        {"the frame taken is the free tail", {a, b, "k1", c, "k2"}, {1, 1, 2}, {0, 1}},
        {"a free frame follows the frame taken",
         {a, b, "k1", c, "k2", d, "k3"},
         {1, 1, 2, 3},
         {0, 1, 5}},
    };
    const std::string posted(300, 'n');
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (const std::string& text : t.texts) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        std::vector<std::uint32_t> frames;
        // Noted before the kills, while the index still lists the texts in their order, so that
        // frames[i] is the frame of text i.
        for (const SquishIndexEntry& entry : file_index(base)) {
            frames.push_back(entry.frame_offset);
        }
        // Makes sure that the first two frames touch; otherwise the case would not test joining.
        ASSERT_EQ(frames[0] + 28 + 238 + a.size(), frames[1]);
        std::vector<std::string> texts = t.texts;
        for (const std::uint32_t number : t.killed) {
            ASSERT_EQ(area->ops->kill_message(area, number), 0);
            texts.erase(texts.begin() + (number - 1));
        }
        const std::uint32_t end = file_header(base).end_offset;
        ASSERT_EQ(add_message(area, posted), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);

        std::vector<std::uint32_t> stay_free;
        for (const std::size_t text : t.stay_free) {
            stay_free.push_back(frames[text]);
        }
        // The chain must hold the frames at their old offsets and in their old order: a join that
        // turns out too small must leave no trace.
        EXPECT_EQ(free_chain_at(base), stay_free);
        const SquishFrameHeader taken = file_frame(base, frames[3]);
        EXPECT_EQ(taken.kind, kind_message);
        EXPECT_EQ(taken.capacity, 238u + c.size());
        EXPECT_EQ(taken.used_length, 238u + posted.size());
        EXPECT_EQ(file_header(base).message_tail, frames[3]);
        EXPECT_EQ(file_header(base).end_offset, end);
        texts.push_back(posted);
        EXPECT_EQ(texts_at(base), texts);
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishWrite, AFreeFrameThatEndsTheFramesIsReused) {
    for (const std::size_t length : {40u, 25u}) {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(add_message(area, "first"), 0);
        ASSERT_EQ(add_message(area, std::string(40, 'l')), 0);
        const std::uint32_t last = file_index(base)[1].frame_offset;
        // Killing the last message leaves end_offset where it was: the frame at 527 is now free
        // and ends at 527 + 28 + 278 = 833. Its reuse must neither lengthen nor shorten the file,
        // also when the new text is shorter.
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        const std::uint32_t end = file_header(base).end_offset;
        ASSERT_EQ(last + 28 + 238 + 40, end);
        ASSERT_EQ(add_message(area, std::string(length, 'n')), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        const SquishFrameHeader frame = file_frame(base, last);
        EXPECT_EQ(frame.kind, kind_message) << length;
        EXPECT_EQ(frame.capacity, 238u + 40) << length;
        EXPECT_EQ(file_header(base).message_tail, last) << length;
        EXPECT_EQ(file_header(base).free_head, 0u) << length;
        EXPECT_EQ(file_header(base).end_offset, end) << length;
        EXPECT_EQ(read_file(sqd()).size(), end) << length;
        EXPECT_EQ(texts_at(base), (std::vector<std::string>{"first", std::string(length, 'n')}));
        EXPECT_BASE_WHOLE(base);
    }
}

// The reserved word of a frame header is another program's: a reused frame keeps it.
TEST_F(SquishWrite, AReusedFrameKeepsItsReservedWord) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    const FreeFrame free = free_first_frame(area, 40);
    ASSERT_EQ(area->ops->close_area(area), 0);
    // Patched while the area is closed, so that the next open finds the word on disk.
    patch_u16(sqd(), free.offset + frame_header_at::reserved, 0xBEEF);
    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, std::string(40, 'n')), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const SquishFrameHeader frame = file_frame(base, free.offset);
    EXPECT_EQ(frame.kind, kind_message);
    EXPECT_EQ(frame.reserved, 0xBEEF);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"second", std::string(40, 'n')}));
    EXPECT_BASE_WHOLE(base);
}

// A frame made at the end starts with a reserved word of 0, whatever bytes a cut writer left
// past the end of the frames.
TEST_F(SquishWrite, ANewFrameAtTheEndHasAZeroReservedWord) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "first"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::uint32_t end = file_header(base).end_offset;
    std::array<std::uint8_t, squish_frame_header_size> stale{};
    // A well-formed frame header with a reserved word of 0xBEEF, laid just where the next frame
    // starts. end_offset is not moved, so it belongs to no frame. A post that kept the word found
    // there, as it must in a reused frame, would carry 0xBEEF over.
    encode_frame_header({squish_frame_id, 0, 0, 300, 300, 0, kind_free, 0xBEEF}, stale);
    write_file(sqd(), read_file(sqd()) + std::string(stale.begin(), stale.end()));
    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "second"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_header(base).message_tail, end);
    const SquishFrameHeader frame = file_frame(base, end);
    EXPECT_EQ(frame.kind, kind_message);
    EXPECT_EQ(frame.reserved, 0u);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"first", "second"}));
    EXPECT_BASE_WHOLE(base);
}

std::vector<std::uint32_t> uids_at(const std::string& path) {
    std::vector<std::uint32_t> uids;
    const SquishBaseHeader header = file_header(path);
    const auto index = file_index(path);
    // Stops at message_count, because the index file can hold zeroed entries past it, and at the
    // end of the index should that be shorter.
    for (std::uint32_t i = 0; i < header.message_count && i < index.size(); ++i) {
        uids.push_back(index[i].uid);
    }
    return uids;
}

TEST_F(SquishWrite, APurgeKeepsTheAreaWithinItsLimit) {
    struct Case {
        std::uint32_t skip;
        std::vector<std::uint32_t> uids;
    };
    // Three messages are stored and the limit is 3, so the fourth post has to kill one. Skip 0
    // kills the first and leaves uids 2, 3 and 4; skip 1 spares the first, kills the second and
    // leaves 1, 3 and 4.
    for (const Case& c : {Case{0, {2, 3, 4}}, Case{1, {1, 3, 4}}}) {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        set_limits(area, 3, c.skip, keep_limit);
        ASSERT_EQ(add_message(area, "four"), 0);
        EXPECT_EQ(area->message_count, 3u);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(uids_at(base), c.uids) << c.skip;
        EXPECT_BASE_WHOLE(base);
    }
}

// The search starts where the free chain began before the purge: frames the purge freed
// into an empty chain are not used yet.
TEST_F(SquishWrite, AMessageAfterAPurgeIntoAnEmptyFreeChainGoesToTheEnd) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    set_limits(area, 3, 0, keep_limit);
    const std::uint32_t end = file_header(base).end_offset;
    ASSERT_EQ(add_message(area, "own"), 0);  // fits the frame of "one" exactly
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The post needs 241 bytes and the purged frame at 256 holds 241, so only the starting point
    // of the search keeps the post from it. The frame stays on the free chain for later posts.
    EXPECT_EQ(file_header(base).message_tail, end);
    EXPECT_EQ(file_header(base).free_head, 256u);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"two", "three", "own"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, AReplacementKeepsNumberAndUidAndNeverPurges) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    // The area is now at its limit, where a new post would kill the first message. A replacement
    // adds no message and must kill none.
    set_limits(area, 3, 0, keep_limit);
    const std::uint32_t old_frame = file_index(base)[1].frame_offset;
    const std::uint32_t next_uid = file_header(base).next_uid;
    // The new text needs 238 + 23 = 261 bytes. No frame is free yet, so the copy goes to the end,
    // and the old frame then becomes the head of the free chain.
    ASSERT_EQ(replace_message(area, 2, "two, longer than before", "Someone"), 0);
    EXPECT_EQ(area->message_count, 3u);
    ASSERT_EQ(area->ops->close_area(area), 0);

    const auto index = file_index(base);
    EXPECT_EQ(index[1].uid, 2u);
    EXPECT_NE(index[1].frame_offset, old_frame);
    EXPECT_EQ(index[1].name_hash, compute_name_hash("Someone"));
    EXPECT_EQ(file_frame(base, old_frame).kind, kind_free);
    EXPECT_EQ(file_header(base).free_head, old_frame);
    // The replacement uses up a uid although the message keeps uid 2.
    EXPECT_EQ(file_header(base).next_uid, next_uid + 1);
    EXPECT_EQ(file_header(base).message_count, 3u);
    EXPECT_EQ(texts_at(base),
              (std::vector<std::string>{"one", "two, longer than before", "three"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, AReplacementOfTheLastMessageMovesTheTail) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    ASSERT_EQ(add_message(area, "two"), 0);
    // The next post links after message_tail. Were that still the old frame of "two", now free,
    // the new message would hang on a frame outside the message chain.
    ASSERT_EQ(replace_message(area, 2, "two again"), 0);
    ASSERT_EQ(add_message(area, "three"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "two again", "three"}));
    EXPECT_BASE_WHOLE(base);
}

// The new copy may come from the free chain's last frame while the old copy goes to it.
TEST_F(SquishWrite, AReplacementIntoTheLastFreeFrame) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, std::string(100, 'a')), 0);  // freed first
    ASSERT_EQ(add_message(area, "b"), 0);
    ASSERT_EQ(add_message(area, std::string(80, 'c')), 0);  // freed last: the free tail
    ASSERT_EQ(add_message(area, "d"), 0);
    ASSERT_EQ(add_message(area, "e"), 0);
    // The two kills free the frames of the 100 and the 80 characters, with capacities 338 and 318:
    // after the first kill "b" is number 1 and the text of 80 is number 2.
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    ASSERT_EQ(replace_message(area, 2, std::string(120, 'D')), 0);  // fits only a's frame
    ASSERT_EQ(replace_message(area, 3, std::string(70, 'E')), 0);   // fits c's frame
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base),
              (std::vector<std::string>{"b", std::string(120, 'D'), std::string(70, 'E')}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, AReplacementWithoutAHeaderKeepsTheOldOne) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one", "Keeper"), 0);
    MessageHandle* message = area->ops->open_message(area, open_create, 1);
    ASSERT_NE(message, nullptr);
    // A null header is allowed here because message 1 has a stored header to keep; the first write
    // of a new message is refused without one.
    ASSERT_EQ(area->ops->write_message(message, 0, nullptr, "new text", 8, 8, 0, nullptr), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(to_name_of(area, 1), "Keeper");
    EXPECT_EQ(text_of(area, 1), "new text");
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, ASecondWriteWithoutAppendPlacesTheMessageAgain) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    const MessageHeader header = make_header("Sysop");
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "draft", 5, 5, 0, nullptr), 0);
    // Append 0 on a message that this handle has already placed stores it anew with its own
    // length, 10 in place of 5. It must take the place of the draft and not count as a second
    // message.
    ASSERT_EQ(area->ops->write_message(message, 0, &header, "final copy", 10, 10, 0, nullptr), 0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(texts_of(area), std::vector<std::string>{"final copy"});
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishWrite, WritingAnOpenedMessageRewritesItInPlace) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "original text", "First"), 0);
    const auto index = file_index(base);
    const std::string before = read_file(sqd());
    MessageHandle* message = area->ops->open_message(area, open_read_write, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header = make_header("Second");
    // The stored lengths rule: the text has 13 bytes, so " and more" is cut off, and the message
    // was stored without control information, so the 5 bytes passed have no place in the frame.
    EXPECT_EQ(
        area->ops->write_message(message, 0, &header, "ORIGINAL TEXT and more", 22, 0, 5, "\x01X"),
        0);
    ASSERT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(to_name_of(area, 1), "Second");
    EXPECT_EQ(text_of(area, 1), "ORIGINAL TEXT");
    EXPECT_EQ(area->message_count, 1u);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()).size(), before.size());
    // The index entry is left alone: its hash is still that of "First" while the message header
    // now says "Second".
    EXPECT_EQ(file_index(base)[0].name_hash, index[0].name_hash);
    EXPECT_EQ(file_index(base)[0].frame_offset, index[0].frame_offset);
}

TEST_F(SquishWrite, ALockedWriteStaysInMemoryUntilUnlock) {
    ASSERT_EQ(post_like_tool(base, "first"), 0);
    const std::string index = read_file(sqi());
    const SquishBaseHeader header = file_header(base);
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "second"), 0);
    // Index and base header are what must stay unchanged on disk until unlock_area; the frames are
    // not compared here.
    EXPECT_EQ(read_file(sqi()), index);
    EXPECT_EQ(file_header(base), header);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"first", "second"}));
    EXPECT_BASE_WHOLE(base);
}

// Locked posts in a row link each new message after the last one without reading it back;
// whatever else changed the last frames in between must be seen by the next post.
TEST_F(SquishWrite, LockedPostsLinkAfterATailChangedInBetween) {
    struct Case {
        const char* name;
        std::function<void(AreaHandle*)> between;
        std::vector<std::string> texts;  // after the last post, "four"
    };
    // Wraps a change so that another handle makes it. The lock is given up first, so that the
    // other handle can write, and taken again afterwards. What the area knew of its last frame may
    // be out of date by then.
    const auto in_other_handle = [this](const std::function<void(AreaHandle*)>& change) {
        return [this, change](AreaHandle* area) {
            ASSERT_EQ(area->ops->unlock_area(area), 0);
            AreaHandle* other = open(area_open_existing);
            ASSERT_NE(other, nullptr);
            change(other);
            ASSERT_EQ(other->ops->close_area(other), 0);
            ASSERT_EQ(area->ops->lock_area(area), 0);
        };
    };
    const auto kill = [](std::uint32_t number) {
        return [number](AreaHandle* area) { ASSERT_EQ(area->ops->kill_message(area, number), 0); };
    };
    const auto fails_at_write = [](std::uint64_t nth) {
        return [nth](AreaHandle* area) {
            // The text alone is one byte over the bound, so the post has to write to the file
            // while the lock is held, where the planned fault can hit it.
            const std::string too_long(GatheredWrites::bound + 1, 'L');
            FaultPlatform faults;
            faults.plan({Call::write_at, nth, Fault::error});
            EXPECT_NE(add_message(area, too_long), 0);
            // One fault shows that the planned write was reached, so the post did not fail earlier
            // for another reason.
            EXPECT_EQ(faults.faults(), 1u);
        };
    };
    const Case cases[] = {
        {"nothing", [](AreaHandle*) {}, {"one", "two", "three", "four"}},
        {"kill before the tail", kill(2), {"one", "three", "four"}},
        {"kill the tail", kill(3), {"one", "two", "four"}},
        {"replace before the tail",
         [](AreaHandle* area) { ASSERT_EQ(replace_message(area, 2, "TWO"), 0); },
         {"one", "TWO", "three", "four"}},
        {"replace the tail",
         [](AreaHandle* area) { ASSERT_EQ(replace_message(area, 3, "THREE"), 0); },
         {"one", "two", "THREE", "four"}},
        {"another handle kills before the tail",
         in_other_handle(kill(2)),
         {"one", "three", "four"}},
        {"another handle posts",
         in_other_handle([](AreaHandle* other) { ASSERT_EQ(add_message(other, "other"), 0); }),
         {"one", "two", "three", "other", "four"}},
        // A frame too long to gather writes out the gathered frames and the link to it
        // (the first write), then goes to the file itself (the second).
        {"a post fails as the gathered link is written and is undone",
         fails_at_write(1),
         {"one", "two", "three", "four"}},
        {"a post fails at its own frame after the link and is undone",
         fails_at_write(2),
         {"one", "two", "three", "four"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->lock_area(area), 0);
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        c.between(area);
        ASSERT_EQ(add_message(area, "four"), 0);
        // No unlock_area comes before this, so close_area itself has to store what was posted
        // under the lock.
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_BASE_WHOLE(base);
        EXPECT_EQ(texts_at(base), c.texts);
    }
}

// Every byte of a small base made the posting tool's way: three posts (the third reserving
// more text than it writes), a kill, and a post under the same lock, which goes to the end:
// the killed message's frame is freed only at unlock, once the index no longer names it.
TEST_F(SquishWrite, ASmallBaseHoldsExactlyItsRecords) {
    AreaHandle* area = open(area_create);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    // A total of 0 means the size of the text. "third" reserves 8 bytes for 5, so three NULs must
    // follow it in the file.
    for (const auto& [text, total] :
         {std::pair<std::string, std::uint32_t>{"first message", 0}, {"second", 0}, {"third", 8}}) {
        // The control literal is split because A is a hexadecimal digit and would otherwise be
        // read as part of the escape before it.
        ASSERT_EQ(add_posting(area, {.text = text,
                                     .control = "\x01"
                                                "A",
                                     .total_length = total}),
                  0);
    }
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    ASSERT_EQ(add_posting(area, {.text = "4th",
                                 .control = "\x01"
                                            "A"}),
              0);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);

    // need = 238 + 3 control bytes + the text reserved; each frame follows the one before.
    const std::uint32_t f1 = 256, f2 = f1 + 28 + 254, f3 = f2 + 28 + 247, f4 = f3 + 28 + 249,
                        end = f4 + 28 + 244;
    // With 13, 6, 8 and 3 bytes of text reserved, the frames start at 256, 538, 813 and 1090 and
    // end at 1362. The zero fill stands for whatever no record covers, so a stray byte anywhere
    // fails the comparison.
    std::string data(end, '\0');
    const auto put = [&data](std::uint32_t at, const auto& bytes) {
        std::copy(bytes.begin(), bytes.end(), data.begin() + at);
    };
    SquishBaseHeader header{};
    header.header_length = 256;
    header.message_count = 3;
    header.highest_number = 3;
    // Four posts used uids 1 to 4 and the kill gives none back, while the two counts are of the
    // messages that remain.
    header.next_uid = 5;
    std::strncpy(header.base_name, base.c_str(), sizeof header.base_name - 1);
    header.message_head = f1;
    header.message_tail = f4;
    header.free_head = f2;
    header.free_tail = f2;
    header.end_offset = end;
    header.frame_header_length = 28;
    std::array<std::uint8_t, 256> header_bytes{};
    encode_base_header(header, header_bytes);
    put(0, header_bytes);
    // Lays down one expected frame: frame header, message header, then the control information and
    // the text. The constant 3 is control_length: 0x01, A and the NUL.
    const auto frame = [&](std::uint32_t at, std::uint32_t next, std::uint32_t prev,
                           std::uint32_t capacity, std::uint32_t used, const std::string& text,
                           std::uint16_t kind = kind_message) {
        std::array<std::uint8_t, 28> frame_bytes{};
        encode_frame_header({squish_frame_id, next, prev, capacity, used, 3, kind, 0}, frame_bytes);
        put(at, frame_bytes);
        std::array<std::uint8_t, 238> message{};
        encode_message_header(make_header("Sysop"), message);
        put(at + 28, message);
        // The explicit length 3 keeps the NUL, at which a plain literal would end.
        put(at + 28 + 238, std::string("\x01"
                                       "A\0",
                                       3) +
                               text);
    };
    // The message chain passes over the killed frame: f1 links on to f3, and f3 back to f1.
    frame(f1, f3, 0, 254, 254, "first message");
    // The only free frame has no neighbours in its chain, so both links are 0; its lengths are
    // still those of the killed message.
    frame(f2, 0, 0, 247, 247, "second", kind_free);  // its bytes stay
    frame(f3, f4, f1, 249, 249, std::string("third\0\0\0", 8));
    frame(f4, 0, f3, 244, 244, "4th");
    EXPECT_EQ(read_file(sqd()), data);

    std::string index;
    const std::uint32_t hash = index_name_hash(make_header("Sysop"));
    // Uid 2 went with the killed message. The comparison of the whole file also shows that no
    // fourth entry is left behind: it holds 3 * 12 = 36 bytes.
    for (const auto& [offset, uid] : {std::pair{f1, 1u}, {f3, 3u}, {f4, 4u}}) {
        std::array<std::uint8_t, 12> entry{};
        encode_index_entry({offset, uid, hash}, entry);
        index.append(entry.begin(), entry.end());
    }
    EXPECT_EQ(read_file(sqi()), index);
}

TEST_F(SquishWrite, OpenCreateRefusesNumbersPastTheLastMessage) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    // With one message stored, 2 is the first number past the end; 0 would make a new message and
    // 1 would replace the one there.
    for (const std::uint32_t number : {2u, 0x80000000u, msg_current}) {
        // Cleared so that error_no_entry can only come from the call below.
        set_last_error(error_none);
        EXPECT_EQ(area->ops->open_message(area, open_create, number), nullptr) << number;
        EXPECT_EQ(last_error(), error_no_entry);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
}

}  // namespace
}  // namespace msgbase::testing
