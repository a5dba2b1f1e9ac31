// What the next post takes back after a writer was killed part-way: frames of the free
// chain that posts under a lock had taken, and never a message the area still links.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

// Six messages "one" to "six" whose second, fourth and sixth are killed: messages one,
// three and five, and a free chain of three frames apart from each other.
class SquishReclaim : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two", "three", "four", "five", "six"}) {
            ASSERT_EQ(add_message(area, text), 0);
        }
        for (const std::uint32_t number : {6u, 4u, 2u}) {
            ASSERT_EQ(area->ops->kill_message(area, number), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        end_offset = file_header(base).end_offset;
        EXPECT_BASE_WHOLE(base);
    }

    std::uint32_t end_offset = 0;
};

TEST_F(SquishReclaim, FramesTakenByPostsOfAKilledLockHolderComeBack) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        AreaHandle* area = open();
        const bool posted = area != nullptr && area->ops->lock_area(area) == 0 &&
                            add_message(area, "xyz") == 0 && add_message(area, "two") == 0;
        ::_exit(posted ? 0 : 1);  // killed before unlock_area: nothing counted
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file_header(base).end_offset, end_offset);  // both posts took free frames
    EXPECT_FALSE(problems_of(base).empty());

    // Only the frame of "four", which the second killed post took, has room for this post
    // (its control byte included).
    ASSERT_EQ(post_like_tool(base, "fou"), 0);
    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"one", "three", "five", "fou"}));
    EXPECT_EQ(file_header(base).end_offset, end_offset);
}

TEST_F(SquishReclaim, AMessageTheChainStillLinksIsNotFreed) {
    // Damage of two kinds: the last message links on to a free frame, and the index entry of
    // message two names message three's frame, so that no counted entry names "three".
    const std::vector<SquishIndexEntry> index = file_index(base);
    const std::uint32_t three = index[1].frame_offset;
    const std::uint32_t free_head = file_header(base).free_head;
    patch_u32(sqd(), index[2].frame_offset + 4, free_head);
    patch_u32(sqi(), 12, index[2].frame_offset);

    ASSERT_EQ(post_like_tool(base, "after"), 0);
    const SquishFrameHeader frame = file_frame(base, three);
    EXPECT_EQ(frame.kind, kind_message);
    EXPECT_EQ(file_frame(base, index[0].frame_offset).next_offset, three);
}

}  // namespace
}  // namespace msgbase::testing
