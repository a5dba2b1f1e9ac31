// Two processes creating one base at once: the one that loses the race opens the other's
// base instead of failing, waiting briefly while its header is still being written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/squish/platform_hooks.h"
#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

class SquishCreate : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        made = dir.file("made");
        ASSERT_EQ(post_like_tool(made, "made elsewhere"), 0);
    }

    enum Stage { data_file_made, index_file_made, base_made };

    // How far the other process has come with its base under our path.
    void other_creates(Stage stage) {
        write_file(sqd(), stage == base_made ? read_file(made + ".sqd") : "");
        if (stage != data_file_made) {
            write_file(sqi(), stage == base_made ? read_file(made + ".sqi") : "");
        }
    }

    bool exclusive_data_open(const char* path, unsigned flags) const {
        return (flags & file_exclusive) != 0 && std::string(path) == sqd();
    }

    std::string made;
};

TEST_F(SquishCreate, ABaseMadeBetweenTheTwoOpensIsOpenedAsItIs) {
    {
        PlatformHooks hooks;
        hooks.open_file = [&](const char* path, unsigned flags) {
            if (exclusive_data_open(path, flags)) {
                other_creates(base_made);
            }
            return PlatformHooks::real().open_file(path, flags);
        };
        AreaHandle* area = open(area_open_or_create);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->message_count, 1u);
        ASSERT_EQ(add_message(area, "mine"), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
    }
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"made elsewhere", "mine"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishCreate, TheOpenWaitsWhileTheOtherStillWritesTheHeader) {
    for (const Stage stage : {data_file_made, index_file_made}) {
        std::remove(sqd().c_str());
        std::remove(sqi().c_str());
        int pauses = 0;
        {
            PlatformHooks hooks;
            hooks.open_file = [&](const char* path, unsigned flags) {
                if (exclusive_data_open(path, flags)) {
                    other_creates(stage);
                }
                return PlatformHooks::real().open_file(path, flags);
            };
            hooks.sleep_milliseconds = [&](std::uint32_t) {
                if (++pauses == 2) {
                    other_creates(base_made);
                }
            };
            AreaHandle* area = open(area_open_or_create);
            ASSERT_NE(area, nullptr) << stage;
            EXPECT_EQ(area->message_count, 1u);
            ASSERT_EQ(area->ops->close_area(area), 0);
        }
        EXPECT_EQ(pauses, 2) << stage;
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishCreate, TheWaitIsBounded) {
    set_lock_wait(20);
    {
        PlatformHooks hooks;
        hooks.open_file = [&](const char* path, unsigned flags) {
            if (exclusive_data_open(path, flags)) {
                other_creates(data_file_made);
            }
            return PlatformHooks::real().open_file(path, flags);
        };
        set_last_error(error_none);
        EXPECT_EQ(open(area_open_or_create), nullptr);
        EXPECT_EQ(last_error(), error_no_entry);
    }
    EXPECT_EQ(read_file(sqd()), "");
    EXPECT_FALSE(path_exists(sqi()));
}

}  // namespace
}  // namespace msgbase::testing
