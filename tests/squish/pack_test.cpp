/*
 * Checks that pack_squish_base rewrites a base without its free frames, and how openers treat the
 * packed pair of files that a pack keeps beside the base while it works. The fixture leaves three
 * live messages and free frames between them, and pack() runs the pack and keeps its outcome in
 * members. The later tests do not interrupt a pack: they save the bytes from before and after a
 * finished one and write them back in the mix that a cut at a given stage would leave. They then
 * open the area for writing or only for reading, since a writer settles the pair and a reader
 * leaves it alone.
 */
#include "msgbase/squish/pack.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "msgbase/squish/squish.h"
#include "support/platform.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/lock_wait.h"

namespace msgbase::testing {
namespace {

// Five messages of which the second and the fourth are killed: two free frames.
class SquishPack : public SquishTest {
  protected:
    // After the first kill the list is one, three, four, five, so killing number 3 removes "four".
    // The limits 40, 2 and 7 all differ, so that a pack that lost or swapped one would show.
    void SetUp() override {
        SquishTest::SetUp();
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five"}) {
            ASSERT_EQ(add_posting(area, {.to = "Sysop", .text = text, .control = "\x01MSGID: 1"}),
                      0);
        }
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        ASSERT_EQ(area->ops->kill_message(area, 3), 0);
        set_limits(area, 40, 2, 7);
        ASSERT_EQ(area->ops->close_area(area), 0);
        before = file_header(base);
        // Without a free frame the pack would have nothing to drop, and the size checks would
        // prove nothing.
        ASSERT_NE(before.free_head, 0u);
        for (const SquishIndexEntry& entry : file_index(base)) {
            uids.push_back(entry.uid);
        }
        // Keeps the uids of the three live messages only, which are the first three entries of the
        // index.
        uids.resize(3);
    }

    // The success flag and the problem text go into packed and problem, so the returned result
    // says something only once packed has been checked. Every call overwrites both members.
    PackResult pack() {
        PackResult result;
        packed = pack_squish_base(base.c_str(), result, problem);
        return result;
    }

    SquishBaseHeader before{};
    std::vector<std::uint32_t> uids;
    bool packed = false;
    std::string problem;
};

TEST_F(SquishPack, RewritesTheBaseWithoutFreeFramesKeepingMessagesUidsAndLimits) {
    const PackResult result = pack();
    ASSERT_TRUE(packed) << problem;
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "three", "five"}));
    const SquishBaseHeader after = file_header(base);
    EXPECT_EQ(after.free_head, 0u);
    EXPECT_EQ(after.free_tail, 0u);
    EXPECT_EQ(after.message_count, 3u);
    // The next uid is carried over and not worked out from the messages left, so a killed
    // message's uid is not given out again.
    EXPECT_EQ(after.next_uid, before.next_uid);
    EXPECT_EQ(after.message_limit, 40u);
    EXPECT_EQ(after.purge_skip, 2u);
    EXPECT_EQ(after.extra_limit, 7u);
    const std::vector<SquishIndexEntry> index = file_index(base);
    ASSERT_EQ(index.size(), 3u);
    for (std::size_t place = 0; place < index.size(); ++place) {
        EXPECT_EQ(index[place].uid, uids[place]);
    }
    // Nothing but the header and three frames of exactly their used length.
    std::uint64_t frames = 0;
    // A frame takes a 28-byte header and its used length. With the 256 bytes of the base header
    // these must add up to the whole file, so any slack left in a frame or between frames fails
    // the size check.
    for (const SquishIndexEntry& entry : index) {
        frames += 28 + file_frame(base, entry.frame_offset).used_length;
    }
    EXPECT_EQ(read_file(sqd()).size(), 256 + frames);
    EXPECT_EQ(result.messages, 3u);
    // Both sizes in the result count the data file and the index together.
    EXPECT_EQ(result.bytes_after, read_file(sqd()).size() + read_file(sqi()).size());
    EXPECT_LT(result.bytes_after, result.bytes_before);
    EXPECT_FALSE(path_exists(packed_data_path(base)));
    EXPECT_FALSE(path_exists(packed_index_path(base)));

    // A post after the pack has to append, as no free frame is left, and link itself to the last
    // packed frame. This shows that the new header and chain can be written to as well as read.
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "six"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "three", "five", "six"}));
}

TEST_F(SquishPack, AnEmptyBasePacksToItsHeader) {
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    for (int left = 3; left > 0; --left) {
        // Each kill renumbers the rest, so number 1 is the next live message every time.
        ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
    pack();
    ASSERT_TRUE(packed) << problem;
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(read_file(sqd()).size(), 256u);
    EXPECT_EQ(read_file(sqi()), "");
}

TEST_F(SquishPack, RefusesADamagedBaseAndChangesNothing) {
    // Byte 16 is the uid of the second entry: 12 bytes for the first entry, then 4 into the next.
    patch_u32(sqi(), 16, 1);  // the second uid no longer rises
    // Both files are read after the patch, so the comparison below is with the damaged bytes: a
    // refused pack must not mend them either.
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    pack();
    EXPECT_FALSE(packed);
    EXPECT_NE(problem.find("msgbase repair"), std::string::npos) << problem;
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(read_file(sqi()), index);
    EXPECT_FALSE(path_exists(packed_data_path(base)));
    EXPECT_FALSE(path_exists(packed_index_path(base)));
}

// The lock is taken on byte 0 through a separate file handle, as another program using the base
// would hold it. The shortened wait keeps the test quick, and the holder never lets go during it,
// so the pack has to give up.
TEST_F(SquishPack, WaitsForTheByteLockAndGivesUpUnchanged) {
    const std::string data = read_file(sqd());
    const Platform& os = posix_platform();
    const int holder = os.open_file(sqd().c_str(), file_read_write);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(os.lock_range(holder, 0, 1), 0);
    {
        const ScopedLockWait short_wait(30);
        pack();
    }
    EXPECT_FALSE(packed);
    EXPECT_NE(problem.find("lock"), std::string::npos) << problem;
    EXPECT_EQ(read_file(sqd()), data);
    os.close_file(holder);
}

// A packed pair left whole by a cut pack is copied over the base by the next opener that
// may write; one left unfinished is removed, and the base stays as it was.
TEST_F(SquishPack, TheNextWriterSettlesWhatACutPackLeft) {
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    // The order of the two operands matters: pack() must run before packed is read, and &&
    // guarantees that. The other way round, the test would see the false from before the call.
    ASSERT_TRUE(pack().messages == 3 && packed) << problem;
    const std::string packed_data = read_file(sqd());
    const std::string packed_index = read_file(sqi());

    // The old base with a whole pair beside it is the state just before the first byte is copied
    // back.
    write_file(sqd(), data);
    write_file(sqi(), index);
    write_file(packed_data_path(base), packed_data);
    write_file(packed_index_path(base), packed_index);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()), packed_data);
    EXPECT_EQ(read_file(sqi()), packed_index);
    EXPECT_FALSE(path_exists(packed_data_path(base)));
    EXPECT_FALSE(path_exists(packed_index_path(base)));

    write_file(sqd(), data);
    write_file(sqi(), index);
    // Zeros in place of the pair's 256-byte header mark it as unfinished, since a pack writes that
    // header after the frames. The frames and the index are whole, so only the header can make the
    // opener drop the pair.
    write_file(packed_data_path(base), std::string(256, '\0') + packed_data.substr(256));
    write_file(packed_index_path(base), packed_index);
    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The base keeps its old bytes, free frames included: an unfinished pair is thrown away and
    // the pack is not taken up again.
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_FALSE(path_exists(packed_data_path(base)));
    EXPECT_FALSE(path_exists(packed_index_path(base)));
}

// While the pack copies its whole pair over the base, the base's data file is part packed and
// part old; a reader reads the pair instead, and writes nothing, until the pair is gone.
TEST_F(SquishPack, AReaderDuringTheCopyBackReadsThePackedPair) {
    const std::string data = read_file(sqd());
    ASSERT_TRUE(pack().messages == 3 && packed) << problem;
    const std::string packed_data = read_file(sqd());
    const std::string packed_index = read_file(sqi());
    const std::vector<std::string> packed_texts = {"one", "three", "five"};

    // The first half of the packed length comes from the new file and everything after it from the
    // old one. The index is already the packed one from the finished pack, so the torn data file
    // is what the reader must avoid.
    const std::size_t copied = packed_data.size() / 2;
    write_file(sqd(), packed_data.substr(0, copied) + data.substr(copied));
    write_file(packed_data_path(base), packed_data);
    write_file(packed_index_path(base), packed_index);
    AreaHandle* area = open(area_read_only);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_EQ(texts_of(area), packed_texts);
    // The pack removes the pair meanwhile: the open handle reads on from what it opened.
    ASSERT_EQ(std::remove(packed_data_path(base).c_str()), 0);
    ASSERT_EQ(std::remove(packed_index_path(base).c_str()), 0);
    EXPECT_EQ(texts_of(area), packed_texts);
    ASSERT_EQ(area->ops->close_area(area), 0);

    // The copy is now complete and the pair is gone, so a new reader finds the same messages in
    // the base itself.
    write_file(sqd(), packed_data);
    area = open(area_read_only);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(texts_of(area), packed_texts);
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// A pair that is not whole yet (a pack before it wrote the pair's header) leaves the base
// untouched: the reader reads the base.
TEST_F(SquishPack, AReaderIgnoresAPairThatIsNotWhole) {
    const std::string data = read_file(sqd());
    ASSERT_TRUE(pack().messages == 3 && packed) << problem;
    const std::string packed_data = read_file(sqd());
    write_file(sqd(), data);
    write_file(packed_data_path(base), std::string(256, '\0') + packed_data.substr(256));
    write_file(packed_index_path(base), read_file(sqi()));
    AreaHandle* area = open(area_read_only);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(texts_of(area), (std::vector<std::string>{"one", "three", "five"}));
    ASSERT_EQ(area->ops->close_area(area), 0);
    // The reader leaves the unfinished pair on disk; removing it is left to an opener that may
    // write.
    EXPECT_TRUE(path_exists(packed_data_path(base)));
}

}  // namespace
}  // namespace msgbase::testing
