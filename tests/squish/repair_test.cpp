/*
 * Damages a closed Squish base on disk in known ways and checks that repair_squish_base mends it,
 * reports its changes and loses no message whose frame can still be read. The fixture builds a
 * base for each test and keeps the bytes of both files, so a test can put the whole state back,
 * patch a few bytes and repair again. Results are judged by the checker, by the texts read through
 * the area and by comparing file bytes.
 */
#include "msgbase/squish/repair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/platform.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/lock_wait.h"

namespace msgbase::testing {
namespace {

struct RepairRun {
    bool repaired = false;
    std::vector<std::string> changes;
    std::string problem;
};

// Gathers the reported lines in order, so that two runs can be compared line by line, as the dry
// run test does. When repaired is false, problem says why.
RepairRun repair(const std::string& base, bool dry_run = false) {
    RepairRun run;
    run.repaired = repair_squish_base(
        base.c_str(), dry_run, [&](const std::string& line) { run.changes.push_back(line); },
        run.problem);
    return run;
}

bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Five messages of which the second and the fourth are killed: a message chain of three
// frames (one, three, five) and a free chain of two, all in file order one to five.
class SquishRepair : public SquishTest {
  protected:
    // Frames lie end to end from 256, each with 28 bytes of frame header, 238 of message header
    // and the text. That puts one at 256, two at 525, three at 794, four at 1065 and five at 1335,
    // with the end at 1605.
    void SetUp() override {
        SquishTest::SetUp();
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        // Number 3 is four here: the first kill took two out and moved the later messages down by
        // one.
        ASSERT_EQ(area->ops->kill_message(area, 3), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        const auto index = file_index(base);
        first = index[0].frame_offset;
        middle = index[1].frame_offset;
        last = index[2].frame_offset;
        // Kills append to the free chain, so its head is the frame of two, at 525, and four
        // follows it.
        free = file_header(base).free_head;
        data = read_file(sqd());
        index_bytes = read_file(sqi());
        ASSERT_EQ(texts_at(base), kept);
    }

    const std::vector<std::string> kept{"one", "three", "five"};
    // Frame offsets of the messages kept. A test adds the place of a field in the frame header: 4
    // for next_offset, 8 for prev_offset, 12 for capacity, 16 for used_length, 24 for kind.
    std::uint32_t first = 0;
    std::uint32_t middle = 0;
    std::uint32_t last = 0;
    std::uint32_t free = 0;
    std::string data;
    std::string index_bytes;
};

TEST_F(SquishRepair, AWholeBaseNeedsNoChangeAndIsNotWritten) {
    const RepairRun run = repair(base);
    EXPECT_TRUE(run.repaired) << run.problem;
    EXPECT_EQ(run.changes, std::vector<std::string>{});
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(read_file(sqi()), index_bytes);
}

// Each finding the checker can make, caused once; repair leaves the checker nothing to find,
// keeps every message that still has a readable frame, and a second repair changes nothing.
TEST_F(SquishRepair, MendsEveryFindingOfTheChecker) {
    struct Case {
        std::string finding;  // what the checker reports on the damaged base
        std::function<void()> damage;
        std::vector<std::string> texts;  // the messages after the repair
    };
    const std::string tail_of = std::to_string(last);
    // Patches address stored fields by offset. In .sqd 0 is header_length, 4 message_count, 8
    // highest_number, 20 next_uid, 104 and 108 the head and tail of the message chain, 120
    // end_offset and 130 frame_header_length. An index entry has 12 bytes, so 8 in .sqi is the
    // first entry's name_hash, 12 the second entry's frame_offset and 16 its uid. Where
    // message_count is raised, highest_number goes with it, so that only the length of the chain
    // disagrees.
    const Case cases[] = {
        // I1
        {"cannot open", [&] { std::remove(sqi().c_str()); }, kept},
        // I2
        {"shorter than a base header", [&] { write_file(sqd(), data.substr(0, 200)); }, {}},
        // I3
        {"header_length is 300", [&] { patch_u16(sqd(), 0, 300); }, kept},
        {"frame_header_length is 40", [&] { patch_u16(sqd(), 130, 40); }, kept},
        // I4
        {"differs from highest_number", [&] { patch_u32(sqd(), 8, 5); }, kept},
        // I5
        {"lies inside the base header", [&] { patch_u32(sqd(), 120, 100); }, kept},
        {"past the end of the", [&] { patch_u32(sqd(), 120, 90000); }, kept},
        // I6
        {"disagree about an empty chain", [&] { patch_u32(sqd(), 104, 0); }, kept},
        // I7
        {"does not hold a frame header", [&] { patch_u32(sqd(), first + 4, 90000); }, kept},
        {"has a wrong signature", [&] { patch_u32(sqd(), middle, 0x12345678); }, {"one", "five"}},
        // I8
        {"has prev_offset 0", [&] { patch_u32(sqd(), last + 8, 0); }, kept},
        {"its tail " + tail_of + " links on to", [&] { patch_u32(sqd(), last + 4, free); }, kept},
        {"but the tail is", [&] { patch_u32(sqd(), 108, free); }, kept},
        {"loops back to frame", [&] { patch_u32(sqd(), first + 4, first); }, kept},
        {"longer than the frames that fit", [&] { patch_u32(sqd(), 120, 256 + 28); }, kept},
        // I9: a message frame that says it is none is lost; a free frame that says it is a
        // message is one again, after the chain.
        {"is of kind 5", [&] { patch_u16(sqd(), middle + 24, 5); }, {"one", "five"}},
        {"is of kind 0",
         [&] { patch_u16(sqd(), free + 24, kind_message); },
         {"one", "three", "five", "two"}},
        // I10
        {"message_count is 4 but the message chain holds 3",
         [&] { patch_u32(sqd(), 4, 4), patch_u32(sqd(), 8, 4); }, kept},
        // I11
        {"exceeds capacity", [&] { patch_u32(sqd(), first + 16, 5000); }, {"three", "five"}},
        {"too small for its header", [&] { patch_u32(sqd(), first + 16, 100); }, {"three", "five"}},
        {"its message header cannot be read",
         [&] {
             // Leaves 100 of the 238 bytes of the last message header and moves end_offset to the
             // cut, so that it does not point past the file. Five cannot be kept without its
             // header.
             write_file(sqd(), data.substr(0, last + 28 + 100));
             patch_u32(sqd(), 120, last + 28 + 100);
         },
         {"one", "three"}},
        // I12
        {"belong to no frame",
         [&] {
             write_file(sqd(), data + std::string(40, 'g'));
             // Moving end_offset from 1605 to 1645 puts the 40 added bytes among the frames, where
             // no frame accounts for them.
             patch_u32(sqd(), 120, static_cast<std::uint32_t>(data.size() + 40));
         },
         kept},
        {"overlaps the frame before it", [&] { patch_u32(sqd(), first + 12, 1000); }, kept},
        {"past end_offset",
         [&] { patch_u32(sqd(), 120, static_cast<std::uint32_t>(data.size() - 10)); }, kept},
        // I13
        {"not a multiple of 12", [&] { write_file(sqi(), index_bytes + "abc"); }, kept},
        {"entries for 3", [&] { write_file(sqi(), index_bytes.substr(0, 12)); }, kept},
        {"more than the", [&] { write_file(sqi(), index_bytes + std::string(120000, 'x')); }, kept},
        // I14
        {"not at frame", [&] { patch_u32(sqi(), 12, free); }, kept},
        // I15
        {"past the last message but not zero",
         [&] { write_file(sqi(), index_bytes + std::string(11, '\0') + "x"); }, kept},
        // I16
        {"next_uid is 0", [&] { patch_u32(sqd(), 20, 0); }, kept},
        {"does not follow", [&] { patch_u32(sqi(), 16, 1); }, kept},
        {"is not below next_uid", [&] { patch_u32(sqd(), 20, 3); }, kept},
        // I17
        {"name_hash 77", [&] { patch_u32(sqi(), 8, 77); }, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finding);
        write_file(sqd(), data);
        write_file(sqi(), index_bytes);
        c.damage();
        // One damage may lead to several findings, so the expected one only has to be among them.
        // If it is missing, the case does not cause what it claims and the repair below would
        // prove nothing.
        ASSERT_TRUE(any_contains(problems_of(base), c.finding))
            << ::testing::PrintToString(problems_of(base));
        const RepairRun run = repair(base);
        ASSERT_TRUE(run.repaired) << run.problem;
        EXPECT_FALSE(run.changes.empty());
        EXPECT_BASE_WHOLE(base);
        EXPECT_EQ(texts_at(base), c.texts);
        const RepairRun again = repair(base);
        EXPECT_EQ(again.changes, std::vector<std::string>{});
    }
}

TEST_F(SquishRepair, KeepsTheUidsTheIndexGivesAndNumbersALostPostAboveThem) {
    const std::vector<SquishIndexEntry> before = file_index(base);
    const std::uint32_t next_uid = file_header(base).next_uid;
    // A post cut after its frame and its tail link: the header and index do not count it.
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // The text needs 238 + 3 = 241 bytes, just the capacity of the free frame of two, so the post
    // goes there. With the old header put back, both the message chain and free_head lead to that
    // frame, and the repair has to keep it as a message.
    ASSERT_EQ(add_message(area, "six"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::string posted = read_file(sqd());
    // Joins the old 256-byte base header to the new frames: the disk as it stands when the frames
    // were written and the header was not.
    write_file(sqd(), data.substr(0, 256) + posted.substr(256));
    write_file(sqi(), index_bytes);

    const RepairRun run = repair(base);
    ASSERT_TRUE(run.repaired) << run.problem;
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "three", "five", "six"}));
    const std::vector<SquishIndexEntry> after = file_index(base);
    ASSERT_EQ(file_header(base).message_count, 4u);
    ASSERT_GE(after.size(), 4u);
    for (std::size_t place = 0; place < kept.size(); ++place) {
        EXPECT_EQ(after[place].uid, before[place].uid);
    }
    EXPECT_EQ(after[3].uid, next_uid);
    EXPECT_EQ(file_header(base).next_uid, next_uid + 1);
}

// A post appended at the end and cut after its frame and the tail link to it is taken back;
// a replacement cut before its index reached the disk leaves a new copy past end_offset that
// nothing leads to, which is no second message.
TEST_F(SquishRepair, TakesBackACutPostButNotTheCopyOfACutReplacement) {
    struct Case {
        const char* name;
        std::function<int(AreaHandle*)> write;
        std::vector<std::string> texts;
    };
    // Both writes need more than a free frame holds, so their frames start at the old end. The
    // post needs 238 + 900 = 1138 bytes and the replacement 238 + 9 = 247, while the free frames
    // hold 241 and 242 and do not touch.
    const Case cases[] = {
        {"post",
         [](AreaHandle* area) { return add_message(area, std::string(900, 's')); },
         {"one", "three", "five", std::string(900, 's')}},
        {"replacement", [](AreaHandle* area) { return replace_message(area, 2, "new three"); },
         kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(sqd(), data);
        write_file(sqi(), index_bytes);
        AreaHandle* area = open(area_open_existing);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(c.write(area), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        const std::string written = read_file(sqd());
        ASSERT_GT(written.size(), data.size());  // the frame went to the end
        // Only what the write put past the old end reached the disk.
        write_file(sqd(), data + written.substr(data.size()));
        // The new frame starts at the old file size, 1605, so this restores the link from the old
        // tail to it. The copy of the replacement gets no such link, and the index still names the
        // old frame.
        if (std::string(c.name) == "post") {
            patch_u32(sqd(), last + 4, static_cast<std::uint32_t>(data.size()));
        }
        write_file(sqi(), index_bytes);
        const RepairRun run = repair(base);
        ASSERT_TRUE(run.repaired) << run.problem;
        EXPECT_BASE_WHOLE(base);
        EXPECT_EQ(texts_at(base), c.texts);
    }
}

TEST_F(SquishRepair, ADryRunReportsTheSameChangesAndWritesNothing) {
    patch_u32(sqd(), middle, 0x12345678);
    patch_u32(sqi(), 8, 77);
    const std::string damaged = read_file(sqd());
    const RepairRun dry = repair(base, true);
    ASSERT_TRUE(dry.repaired) << dry.problem;
    EXPECT_TRUE(any_contains(dry.changes, "name_hash"));
    EXPECT_EQ(read_file(sqd()), damaged);
    EXPECT_EQ(file_index(base)[0].name_hash, 77u);
    // Runs on the base the dry run left, so equal lists mean that the dry run announced just what
    // the repair then does.
    const RepairRun real = repair(base);
    EXPECT_EQ(real.changes, dry.changes);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishRepair, WaitsForTheByteLockAndGivesUpUnchanged) {
    patch_u32(sqi(), 8, 77);
    const std::string damaged = read_file(sqi());
    const Platform& os = posix_platform();
    // A second descriptor plays the other program. It shares the process with the repair, so the
    // test relies on a lock that belongs to the descriptor and not to the process; closing the
    // descriptor releases it.
    const int holder = os.open_file(sqd().c_str(), file_read_write);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(os.lock_range(holder, 0, 1), 0);
    {
        const ScopedLockWait short_wait(30);
        const RepairRun run = repair(base);
        EXPECT_FALSE(run.repaired);
        EXPECT_NE(run.problem.find("lock"), std::string::npos) << run.problem;
    }
    EXPECT_EQ(read_file(sqi()), damaged);
    os.close_file(holder);
    EXPECT_TRUE(repair(base).repaired);
    EXPECT_BASE_WHOLE(base);
}

// A missing index can be rebuilt from the frames, but a missing data file leaves nothing to
// rebuild from. The repair must neither create an empty one nor touch the index.
TEST_F(SquishRepair, RefusesABaseWithoutItsDataFile) {
    std::remove(sqd().c_str());
    const RepairRun run = repair(base);
    EXPECT_FALSE(run.repaired);
    EXPECT_NE(run.problem.find("cannot open"), std::string::npos) << run.problem;
    EXPECT_FALSE(path_exists(sqd()));
    EXPECT_EQ(read_file(sqi()), index_bytes);
}

}  // namespace
}  // namespace msgbase::testing
