// A Squish change that fails, and whose undo cannot be written either, keeps the base locked
// until the undo is in the files: no other writer builds on the half-done change meanwhile.
#include <gtest/gtest.h>

#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"
#include "tests/support/lock_wait.h"

namespace msgbase::testing {
namespace {

using KeptUndo = SquishTest;

TEST_F(KeptUndo, HoldsTheLockUntilAClosedAreaWritesIt) {
    const ScopedLockWait wait(20);
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    AreaHandle* other = open(area_open_existing);
    ASSERT_NE(other, nullptr);
    {
        FaultPlatform faults;
        // The kill's first relink reaches the file; nothing after it, its undo included.
        faults.plan({Call::write_at, 2, Fault::error, true});
        EXPECT_EQ(area->ops->kill_message(area, 2), -1);
        EXPECT_EQ(last_error(), error_file);
        EXPECT_GT(faults.faults(), 1u);
        EXPECT_FALSE(byte_lock_free(base));
        EXPECT_EQ(area->ops->close_area(area), -1);
    }
    // The disk works again, yet the base stays locked until the failed area writes its undo.
    EXPECT_FALSE(byte_lock_free(base));
    EXPECT_EQ(add_message(other, "four"), -1);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_TRUE(byte_lock_free(base));
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(add_message(other, "four"), 0);
    EXPECT_EQ(other->ops->close_area(other), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "two", "three", "four"}));
}

}  // namespace
}  // namespace msgbase::testing
