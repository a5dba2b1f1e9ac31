/*
 * Tests the base checker by breaking a good base in one way at a time and looking for the finding
 * that names the damage. The fixture builds the base through the ordinary area calls and notes
 * where its frames lie; the tests then patch the files directly at those offsets. An untouched
 * base must give no findings, and a hugely oversized index must not give a flood of them.
 */
#include "msgbase/squish/checker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

// Three messages of which the second is killed: a message chain of two frames and a free
// chain of one.
class SquishChecker : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        // The area is closed before the offsets are read, because they are taken from the files
        // and not from the handle.
        ASSERT_EQ(area->ops->close_area(area), 0);
        const auto index = file_index(base);
        // After the kill the index holds two entries, so index[1] belongs to "three"; the frame of
        // "two" is found through free_head.
        first = index[0].frame_offset;
        last = index[1].frame_offset;
        free = file_header(base).free_head;
    }

    // Frame offsets in the data file: the head of the message chain, its tail, and the one frame
    // of the free chain.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t free = 0;
};

// The ground for the damage cases: a finding here would mean that theirs need not come from the
// damage.
TEST_F(SquishChecker, AWholeBaseHasNoProblems) {
    EXPECT_BASE_WHOLE(base);
}

// A case passes when one finding contains the expected words. Others may come with it, since one
// wrong link often upsets several checks.
TEST_F(SquishChecker, FindsEachKindOfDamage) {
    struct Case {
        std::string damage;
        std::function<void()> make;
        std::string reported;
    };
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    // Within a frame the next link is at 4, prev_offset at 8, the used length at 16 and the kind
    // at 24. An index entry takes 12 bytes, with the frame offset at 0, the uid at 4 and the name
    // hash at 8, so index offsets 12 and 16 fall in the second entry. The count case raises
    // message_count and highest_number together, so that the two still agree and only the chain
    // contradicts them.
    const Case cases[] = {
        {"count", [&] { patch_u32(sqd(), 4, 3), patch_u32(sqd(), 8, 3); },
         "message_count is 3 but the message chain holds 2"},
        {"highest", [&] { patch_u32(sqd(), 8, 5); }, "differs from highest_number"},
        {"mirror", [&] { patch_u32(sqd(), last + 8, 0); }, "has prev_offset 0"},
        {"tail", [&] { patch_u32(sqd(), 108, free); }, "but the tail is"},
        {"empty", [&] { patch_u32(sqd(), 104, 0); }, "disagree about an empty chain"},
        {"loop", [&] { patch_u32(sqd(), first + 4, first); }, "loops back to frame"},
        {"past the end", [&] { patch_u32(sqd(), first + 4, 90000); }, "does not hold a frame"},
        {"beyond the tail", [&] { patch_u32(sqd(), last + 4, free); },
         "its tail " + std::to_string(last) + " links on to " + std::to_string(free)},
        {"signature", [&] { patch_u32(sqd(), last, 0x12345678); }, "wrong signature"},
        {"kind", [&] { patch_u16(sqd(), free + 24, kind_message); }, "is of kind 0"},
        {"entry", [&] { patch_u32(sqi(), 12, free); }, "not at frame"},
        {"uid order", [&] { patch_u32(sqi(), 16, 1); }, "does not follow"},
        {"next uid", [&] { patch_u32(sqd(), 20, 3); }, "is not below next_uid"},
        {"used", [&] { patch_u32(sqd(), first + 16, 5000); }, "exceeds capacity"},
        {"short used", [&] { patch_u32(sqd(), first + 16, 100); }, "too small"},
        {"end", [&] { patch_u32(sqd(), 120, 90000); }, "past the end of the"},
        {"gap",
         [&] {
             // The file and end_offset both grow by 40, so they still agree with each other and
             // the only thing wrong is that no frame covers the new bytes.
             write_file(sqd(), data + std::string(40, 'g'));
             patch_u32(sqd(), 120, static_cast<std::uint32_t>(data.size() + 40));
         },
         "belong to no frame"},
        {"overlap", [&] { patch_u32(sqd(), first + 12, 1000); }, "overlaps"},
        {"hash", [&] { patch_u32(sqi(), 8, 77); }, "name_hash 77"},
        {"extra entry", [&] { write_file(sqi(), index + std::string(11, '\0') + "x"); },
         "past the last message but not zero"},
        {"ragged index", [&] { write_file(sqi(), index + "abc"); }, "not a multiple of 12"},
        {"short index", [&] { write_file(sqi(), index.substr(0, 12)); }, "entries for 2"},
        {"short header", [&] { write_file(sqd(), data.substr(0, 200)); }, "shorter than a base"},
        {"no index", [&] { std::remove(sqi().c_str()); }, "cannot open"},
        {"stray index length", [&] { write_file(sqi(), index + std::string(120000, 'x')); },
         "more than the"},
    };
    for (const Case& c : cases) {
        // Both files are written back in full before each case, which also brings back an index
        // that the previous case removed or cut short.
        write_file(sqd(), data);
        write_file(sqi(), index);
        c.make();
        bool found = false;
        const std::vector<std::string> problems = problems_of(base);
        for (const std::string& problem : problems) {
            found = found || problem.find(c.reported) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.damage << ": " << ::testing::PrintToString(problems);
    }
}

// The check costs what the base counts and its data file holds, not what a stray length
// claims: an index of 32 MB of garbage beside a base of three messages gives one finding for
// its length and one for each entry the data file could name, not millions.
TEST_F(SquishChecker, AStrayIndexLengthCostsNoMoreThanTheBaseHolds) {
    // The 33,554,432 added bytes amount to 2,796,202 entries of 12 bytes with 8 left over, so one
    // finding for each entry would run into millions.
    write_file(sqi(), read_file(sqi()) + std::string(32 * 1024 * 1024, 'x'));
    // An upper bound on the frames: what follows the 256-byte base header, divided by the 28 bytes
    // of a frame header. With 280 bytes after the header it would be 10.
    const std::uint64_t frames_fit = (read_file(sqd()).size() - 256) / 28;
    const std::vector<std::string> problems = problems_of(base);
    EXPECT_LE(problems.size(), frames_fit + 2);
    // The lower bound keeps the test from passing on a checker that stops at the wrong length and
    // never looks at the entries.
    EXPECT_GE(problems.size(), 2u);
}

}  // namespace
}  // namespace msgbase::testing
