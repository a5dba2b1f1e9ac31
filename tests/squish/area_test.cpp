/*
 * Drives the calls on a Squish area (create, open, lock, set limits, close) through the handle's
 * function table, then judges them by the bytes left in the data file and the index file. Handles
 * keep a copy of the header in memory, and a locked area also holds its index there, so the tests
 * compare the handle with the files at chosen moments: before the unlock or close that writes, and
 * after it. Two handles on one base stand for two programs sharing it. Failing calls are checked
 * for their error code and for leaving the files as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "msgbase/squish/squish.h"
#include "support/bytes.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/lock_wait.h"

namespace msgbase::testing {
namespace {

using SquishArea = SquishTest;

TEST_F(SquishArea, CreateLaysDownAnEmptyBase) {
    // The echo bit is split off on opening: it ends up in is_echo, while type keeps type_squish
    // alone.
    AreaHandle* area = open_area(base.c_str(), area_create, type_squish | type_echo);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->id, area_handle_id);
    EXPECT_EQ(area->type, type_squish);
    EXPECT_EQ(area->is_echo, 1);
    EXPECT_EQ(area->length, 36);
    EXPECT_EQ(area->header_size, 238);
    EXPECT_EQ(area->message_count, 0u);
    EXPECT_EQ(area->current_number, 0u);
    EXPECT_EQ(area->high_water, 0u);
    EXPECT_EQ(area->locked, 0);

    // The files are read while the area is still open, so the header has to be on disk as soon as
    // the create returns. Offsets are written out as numbers to pin the file layout itself: a
    // field moved in both the reading and the writing code would still fail here.
    const std::string data = read_file(sqd());
    ASSERT_EQ(data.size(), 256u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    EXPECT_EQ(get_u16(bytes + 0), 256);
    EXPECT_EQ(get_u32(bytes + 4), 0u);
    EXPECT_EQ(get_u32(bytes + 20), 1u);  // next_uid
    // Reads up to the first zero byte. The comparison holds only for a path that fits the name
    // field, which LongPathsWork shows to keep 79 characters.
    EXPECT_EQ(std::string(data.c_str() + 24), base);
    EXPECT_EQ(get_u32(bytes + 104), 0u);
    // With no frames yet, end_offset equals the header's own length and the file's size.
    EXPECT_EQ(get_u32(bytes + 120), 256u);  // end_offset
    EXPECT_EQ(get_u16(bytes + 130), 28);
    EXPECT_EQ(read_file(sqi()), "");
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
}

// The first open makes the base and the second must find it. The bytes saved between the two show
// that opening, reading a message and closing change nothing in either file.
TEST_F(SquishArea, OpenOrCreateMakesAMissingBaseAndOpensAnExistingOneAsItIs) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(read_file(sqd()).size(), 256u);
    ASSERT_EQ(add_message(area, "first"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());

    area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(text_of(area, 1), "first");
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(read_file(sqi()), index);
}

// Looking at the file sizes as well as the count matters: a create that only reset the counters
// would leave the old frame behind the 256 header bytes and the old entry in the index.
TEST_F(SquishArea, CreateEmptiesAnExistingBase) {
    ASSERT_EQ(post_like_tool(base, "old"), 0);
    AreaHandle* area = open(area_create);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 0u);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(read_file(sqd()).size(), 256u);
    EXPECT_EQ(read_file(sqi()), "");
}

TEST_F(SquishArea, OpenExistingOfAMissingBaseFailsAndCreatesNothing) {
    // A successful call leaves last_error alone, so the code is cleared first; otherwise one left
    // by an earlier call could pass for the result of this open.
    set_last_error(error_none);
    EXPECT_EQ(open(area_open_existing), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_FALSE(path_exists(sqd()));
    EXPECT_FALSE(path_exists(sqi()));
}

TEST_F(SquishArea, AShortBaseHeaderIsAFileError) {
    write_file(sqd(), std::string(100, '\0'));
    // The index has to exist, even empty: without it the open could fail with error_no_entry for
    // the missing file and never show what the 100-byte header does.
    write_file(sqi(), "");
    set_last_error(error_none);
    EXPECT_EQ(open(area_open_existing), nullptr);
    EXPECT_EQ(last_error(), error_file);
    // The refused file is neither padded to a full header nor emptied.
    EXPECT_EQ(read_file(sqd()), std::string(100, '\0'));
}

// A header whose record lengths cannot be right is no base: it is refused and never written
// (a frame header length of 0 made a post write its message header over its frame header).
TEST_F(SquishArea, ABaseHeaderWithImpossibleLengthsIsRefusedAndLeftAlone) {
    // One wrong 16-bit field: where it lies in the base header and the value put there.
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint16_t value;
    };
    // CreateLaysDownAnEmptyBase shows the right values: 28 at offset 130 and 256 at offset 0. The
    // value 27 is the nearest one too small, and 512 is a header length that is too large.
    const Case cases[] = {
        {"frame header length 0", 130, 0},
        {"frame header length 27", 130, 27},
        {"header length 0", 0, 0},
        {"header length 512", 0, 512},
    };
    AreaHandle* area = open(area_create);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::string whole = read_file(sqd());
    for (const Case& wrong : cases) {
        // Each case starts from the whole header again, so that just one field is wrong at a time.
        std::string data = whole;
        // Low byte first, as the file stores it: 512 is 0x0200, which puts 0x00 at offset 0 and
        // 0x02 at offset 1.
        data[wrong.offset] = static_cast<char>(wrong.value & 0xFF);
        data[wrong.offset + 1] = static_cast<char>(wrong.value >> 8);
        write_file(sqd(), data);
        // The open-or-create mode is tried too because it must not take a damaged base for a
        // missing one and lay a new header over it.
        for (const std::uint16_t mode : {area_open_existing, area_open_or_create}) {
            set_last_error(error_none);
            EXPECT_EQ(open(mode), nullptr) << wrong.name;
            EXPECT_EQ(last_error(), error_file) << wrong.name;
        }
        EXPECT_EQ(read_file(sqd()), data) << wrong.name;
    }
}

// A data file whose index is missing keeps its messages: the open fails and touches nothing.
TEST_F(SquishArea, OpenOrCreateLeavesADataFileWithoutIndexAlone) {
    ASSERT_EQ(post_like_tool(base, "keep me"), 0);
    const std::string data = read_file(sqd());
    ASSERT_EQ(std::remove(sqi().c_str()), 0);
    set_last_error(error_none);
    EXPECT_EQ(open(area_open_or_create), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_FALSE(path_exists(sqi()));
}

// Goes through no files, the data file alone and both files. The answer 1 says only that the two
// files are there: the 256 zero bytes give a header length of 0, which an open refuses.
TEST_F(SquishArea, ValidateNeedsBothFiles) {
    EXPECT_EQ(validate_area(type_squish, base.c_str()), 0);
    write_file(sqd(), std::string(256, '\0'));
    EXPECT_EQ(validate_area(type_squish, base.c_str()), 0);
    write_file(sqi(), "");
    EXPECT_EQ(validate_area(type_squish, base.c_str()), 1);
}

// The base name has 14 characters and must be looked up whole, with the suffix added after the
// last of them.
TEST_F(SquishArea, ValidateFindsABaseWithALongName) {
    const std::string long_base = dir.file("questionnaires");
    write_file(long_base + ".sqd", std::string(256, '\0'));
    write_file(long_base + ".sqi", "");
    EXPECT_EQ(validate_area(type_squish, long_base.c_str()), 1);
}

TEST_F(SquishArea, CloseRefusesWhileAMessageIsOpen) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    // An open message handle is enough to block the close, even before anything is written to it.
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(area->ops->close_area(area), -1);
    EXPECT_EQ(last_error(), error_messages_open);
    // The refused close must not have torn down part of the handle, so the test goes on to write
    // through it, then closes in the order that works: message first, area second.
    EXPECT_EQ(area->id, area_handle_id);
    const MessageHeader header = make_header("Sysop");
    // 12 is the number of characters in the text, without its closing zero.
    EXPECT_EQ(area->ops->write_message(message, 0, &header, "still usable", 12, 12, 0, nullptr), 0);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base), std::vector<std::string>{"still usable"});
}

// The locked field is a flag and not a count: after two locks a single unlock brings it to 0, and
// a second unlock has nothing to release and gives -1. Code that locks inside an already locked
// stretch would therefore end the outer lock with its own unlock.
TEST_F(SquishArea, LocksDoNotNest) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(area->locked, 1);
    EXPECT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(area->locked, 0);
    EXPECT_EQ(area->ops->unlock_area(area), -1);
    // The byte lock went with the one unlock: another handle can take it now.
    AreaHandle* other = open();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->ops->lock_area(other), 0);
    EXPECT_EQ(other->ops->close_area(other), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// Both handles belong to one process, so the lock has to be held per handle; a lock owned by the
// process as a whole would let the second handle through.
TEST_F(SquishArea, ALockHeldByAnotherHandleIsRefusedAtOnce) {
    AreaHandle* holder = open();
    AreaHandle* other = open();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(holder->ops->lock_area(holder), 0);
    // An error code that a refused lock has no cause to set serves as a marker. It is still there
    // afterwards, so a caller learns of the refusal from the -1 alone.
    set_last_error(error_disk_full);
    EXPECT_EQ(other->ops->lock_area(other), -1);
    EXPECT_EQ(last_error(), error_disk_full);
    EXPECT_EQ(other->locked, 0);
    // The holder closes without unlocking, and that is enough to free the lock for the other
    // handle.
    EXPECT_EQ(holder->ops->close_area(holder), 0);
    EXPECT_EQ(other->ops->lock_area(other), 0);
    EXPECT_EQ(other->ops->close_area(other), 0);
}

TEST_F(SquishArea, LimitsWhoseSkipLeavesNothingToPurgeAreDropped) {
    struct Case {
        std::uint32_t limit, skip, stored_limit, stored_skip;
    };
    // For a limit of 10 the edge lies between a skip of 8, where both values stay, and 9, where
    // both become 0. A skip of 12, above the limit, is dropped the same way, so a subtraction that
    // wraps below zero would show.
    for (const Case c : {Case{10, 9, 0, 0}, Case{10, 8, 10, 8}, Case{10, 12, 0, 0}}) {
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->close_area(area), 0);
        // The limits are patched into the closed file, as if they had come from elsewhere:
        // message_limit is at offset 124 and purge_skip at offset 12.
        patch_u32(sqd(), 124, c.limit);
        patch_u32(sqd(), 12, c.skip);
        // Opening and closing, with no message added, is all it takes for the corrected pair to
        // reach the file.
        area = open();
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(file_header(base).message_limit, c.stored_limit) << c.limit << "/" << c.skip;
        EXPECT_EQ(file_header(base).purge_skip, c.stored_skip) << c.limit << "/" << c.skip;
    }
}

TEST_F(SquishArea, SetLimitsChangesMemoryUntilTheNextMerge) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    set_limits(area, 50, 2, 0x12345);
    EXPECT_EQ(file_header(base).message_limit, 0u);
    // keep_limit leaves a value as the handle has it, which at this point is the 50 still in
    // memory and not the 0 in the file. Only the skip changes, from 2 to 3.
    set_limits(area, keep_limit, 3, keep_limit);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const SquishBaseHeader header = file_header(base);
    EXPECT_EQ(header.message_limit, 50u);
    EXPECT_EQ(header.purge_skip, 3u);
    // The header field has 16 bits, so 0x12345 loses its top digit and is stored as 0x2345.
    EXPECT_EQ(header.extra_limit, 0x2345);
}

// The held index is bounded by memory alone: a base of 100,000 messages is locked, its index
// held, and posting goes on locked, the index reaching the file at unlock_area.
TEST_F(SquishArea, ABaseOfAHundredThousandMessagesStaysLockedWhilePosting) {
    constexpr std::uint32_t messages = 100000;
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    for (std::uint32_t i = 0; i < messages; ++i) {
        ASSERT_EQ(add_message(area, "m"), 0) << i;
    }
    EXPECT_EQ(area->locked, 1);
    EXPECT_TRUE(file_index(base).empty());  // held until unlock_area
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_index(base).size(), messages);

    // The second round locks a base that already has 100,000 index entries, so the index is loaded
    // from the file here instead of growing from nothing.
    area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "one more"), 0);
    EXPECT_EQ(area->locked, 1);
    // Uids start at 1 and nothing was killed, so uid and message number are equal. The new entry
    // is not yet in the index file; the lookup has to search the index held in memory.
    EXPECT_EQ(area->ops->uid_to_number(area, messages + 1, uid_exact), messages + 1);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(text_of(area, messages + 1), "one more");
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(file_header(base).message_count, messages + 1);
    EXPECT_BASE_WHOLE(base);
}

// Runs the chain of open, lock, post, unlock, kill and close with a marker code set. The post is
// made under the lock and the kill without it, so both ways of writing are covered.
TEST_F(SquishArea, SuccessLeavesLastErrorAsItWas) {
    set_last_error(error_disk_full);
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "x"), 0);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->kill_message(area, 1), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(last_error(), error_disk_full);
}

// lock_area starts from the file: what another handle added meanwhile is seen, and the new
// message goes after it instead of over it.
TEST_F(SquishArea, LockReadsTheHeaderAgain) {
    AreaHandle* first = open();
    AreaHandle* second = open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(add_message(second, "from the second"), 0);
    ASSERT_EQ(second->ops->close_area(second), 0);

    // The first handle still shows the header it read when it was opened; another handle's post
    // does not reach it by itself.
    EXPECT_EQ(first->message_count, 0u);
    ASSERT_EQ(first->ops->lock_area(first), 0);
    EXPECT_EQ(first->message_count, 1u);
    ASSERT_EQ(add_message(first, "from the first"), 0);
    ASSERT_EQ(first->ops->close_area(first), 0);
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"from the second", "from the first"}));
}

// unlock_area ends in the file: the index and the header are there before close_area.
TEST_F(SquishArea, UnlockWritesTheIndexAndTheHeader) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "locked"), 0);
    EXPECT_EQ(file_header(base).message_count, 0u);  // a locked write stays in memory
    EXPECT_EQ(file_index(base).size(), 0u);
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(file_header(base).message_count, 1u);
    EXPECT_EQ(file_index(base).size(), 1u);
    EXPECT_BASE_WHOLE(base);
    ASSERT_EQ(area->ops->close_area(area), 0);
}

TEST_F(SquishArea, CloseOfALockedAreaUnlocksItAndWritesItsWork) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "one"), 0);
    // The index of a locked area is in memory until it is unlocked, so a close that merely dropped
    // the lock would lose this message.
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), std::vector<std::string>{"one"});
}

// A base_name read from the file is kept in the header but never opened.
TEST_F(SquishArea, TheFilesNameInTheHeaderIsNeverOpened) {
    const std::string other = dir.file("other");
    ASSERT_EQ(post_like_tool(other, "the other base"), 0);
    const std::string other_data = read_file(other + ".sqd");
    const std::string other_index = read_file(other + ".sqi");

    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    // Another writer records its own name for the base; this process then takes it in.
    std::string name(80, '\0');
    // The field runs from offset 24 to 104. Replacing as many zeros as the path has characters
    // keeps the string at 80 bytes, provided the path is shorter than that; a longer one would run
    // over the next field.
    name.replace(0, other.size(), other);
    patch_bytes(sqd(), 24, name);
    // Two posts are needed: the first takes the foreign name into memory, and the second is
    // written with that name in the header. Were the name used to open files, "three" would land
    // in the other base.
    ASSERT_EQ(add_message(area, "two"), 0);
    ASSERT_EQ(add_message(area, "three"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);

    EXPECT_EQ(read_file(other + ".sqd"), other_data);
    EXPECT_EQ(read_file(other + ".sqi"), other_index);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishArea, LongPathsWork) {
    std::string directory = dir.path();
    // Each round adds 31 characters, so six of them and "/mail" make 191, and the temporary
    // directory's own path carries the total past 200. The directories are made one by one because
    // mkdir creates a single level.
    for (int i = 0; i < 6; ++i) {
        directory += "/a-rather-long-directory-name-" + std::to_string(i);
        ASSERT_EQ(::mkdir(directory.c_str(), 0777), 0);
    }
    const std::string path = directory + "/mail";
    ASSERT_GT(path.size(), 200u);
    ASSERT_EQ(post_like_tool(path, "far away"), 0);
    // The second post has to find the base again by the caller's path, since the header holds only
    // the beginning of it.
    ASSERT_EQ(post_like_tool(path, "and again"), 0);
    EXPECT_EQ(texts_at(path), (std::vector<std::string>{"far away", "and again"}));
    // A path too long for the header is cut to 79 characters and a closing zero; the post is not
    // refused for it.
    EXPECT_STREQ(file_header(path).base_name, path.substr(0, 79).c_str());
    EXPECT_EQ(validate_area(type_squish, path.c_str()), 1);
    EXPECT_BASE_WHOLE(path);
}

}  // namespace
}  // namespace msgbase::testing
