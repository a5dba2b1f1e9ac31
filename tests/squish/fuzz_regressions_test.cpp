// Inputs that fuzzing found, kept as cases of their own.
#include <gtest/gtest.h>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

using FuzzRegression = SquishTest;

// A base whose next_uid is the last 32-bit value: a new message may take that uid, but the
// count must not wrap to 0 and hand out uids from the bottom again. Disabled until the write
// road stops at the end of the uid range (found by fuzz_squish_base).
TEST_F(FuzzRegression, DISABLED_NextUidAtTheTopOfItsRangeDoesNotWrap) {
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

}  // namespace
}  // namespace msgbase::testing
