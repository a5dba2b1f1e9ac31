// Inputs that fuzzing found, kept as cases of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

using FuzzRegression = SquishTest;

// Four bytes of a file, little-endian, read without loading the whole file.
std::uint32_t u32_at(const std::string& file, std::size_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    unsigned char bytes[4] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A base whose next_uid is the last 32-bit value: a new message may take that uid, but the
// count must not wrap to 0 and hand out uids from the bottom again. (Found by fuzz_squish_base.)
TEST_F(FuzzRegression, NextUidAtTheTopOfItsRangeDoesNotWrap) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->close_area(area), 0);
    patch_u32(sqd(), base_header_at::next_uid, 0xFFFFFFFF);
    ASSERT_EQ(problems_of(base), std::vector<std::string>{});

    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    add_message(area, "first");
    add_message(area, "second");
    ASSERT_EQ(area->ops->close_area(area), 0);

    EXPECT_BASE_WHOLE(base);
    EXPECT_NE(file_header(base).next_uid, 0u);
}

// A damaged base header whose end_offset lies far past the end of the data file: a new
// message must not be written out there, which would blow the file up to the size of the
// offset and make every later walk bounded by that size read for minutes. (Found by
// fuzz_squish_base as a hang.)
TEST_F(FuzzRegression, EndOffsetPastTheFileDoesNotGrowTheFile) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    const std::size_t length = read_file(sqd()).size();
    patch_u32(sqd(), base_header_at::end_offset, 0x40000000);

    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    add_message(area, "two");
    area->ops->close_area(area);

    EXPECT_LT(std::filesystem::file_size(sqd()), length + 4096);
}

// A base whose data file ends just below 4 GiB: a new frame at its end would pass the 32-bit
// offset limit, so the write must be refused, not placed with an end_offset that wraps to a
// small value. The file is sparse, so the test writes almost nothing. (Found by
// fuzz_squish_base.)
TEST_F(FuzzRegression, AFrameAcrossThe32BitLimitIsRefused) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "one"), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    constexpr std::uint32_t end = 0xFFFFFFF0;
    std::filesystem::resize_file(sqd(), end);
    patch_u32(sqd(), base_header_at::end_offset, end);

    area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    EXPECT_NE(add_message(area, "two"), 0);
    area->ops->close_area(area);

    EXPECT_EQ(u32_at(sqd(), base_header_at::end_offset), end);
    EXPECT_EQ(std::filesystem::file_size(sqd()), end);
}

// The save of a locked kill links the entries beside the killed one as the index holds
// them: an index shorter than the count, or a count far past the index with uids out of
// order (the save then links every entry), is bounded by the entries held. (Found by
// fuzz_squish_base: a read past the held index, and a save that ran for minutes.)
TEST_F(FuzzRegression, ALockedKillIsSavedWithinTheEntriesHeld) {
    struct Damage {
        const char* name;
        std::uint32_t count;        // patched into the header
        std::size_t index_entries;  // the index file cut to this many
        bool uids_out_of_order;
    };
    const Damage cases[] = {
        {"index shorter than the count", 5, 3, false},
        {"count far past the index, uids out of order", 0xD6000001, 5, true},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        AreaHandle* area = open(area_create);
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        patch_u32(sqd(), base_header_at::message_count, damage.count);
        patch_u32(sqd(), base_header_at::highest_number, damage.count);
        std::filesystem::resize_file(sqi(), damage.index_entries * 12);
        // Two entries name one frame: damage no writer takes the index's word on.
        patch_u32(sqi(), 12, u32_at(sqi(), 0));
        if (damage.uids_out_of_order) {
            patch_u32(sqi(), 12 + 4, 1000);  // the second entry's uid
        }

        area = open(area_open_existing);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(area->ops->lock_area(area), 0);
        const std::uint32_t counted = area->message_count;  // as the lock found the base
        EXPECT_EQ(area->ops->kill_message(area, 3), 0);
        EXPECT_EQ(area->ops->unlock_area(area), 0);
        EXPECT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(u32_at(sqd(), base_header_at::message_count), counted - 1);
    }
}

}  // namespace
}  // namespace msgbase::testing
