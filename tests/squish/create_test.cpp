// Two processes creating one base at once: the one that loses the race opens the other's
// base instead of failing, waiting briefly while its header is still being written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/squish/squish_fixture.h"
#include "tests/support/lock_wait.h"
#include "tests/support/platform_layer.h"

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

    // The other process comes as far as `stage` just as our exclusive create of the data
    // file runs.
    class OtherStarts final : public PlatformLayer {
      public:
        OtherStarts(SquishCreate& test, Stage stage) : test_(test), stage_(stage) {}

      private:
        int open_file(const char* path, unsigned flags) override {
            if ((flags & file_exclusive) != 0 && std::string(path) == test_.sqd()) {
                test_.other_creates(stage_);
            }
            return below().open_file(path, flags);
        }

        SquishCreate& test_;
        Stage stage_;
    };

    // The other process finishes its base at our second pause; no pause sleeps.
    class OtherFinishes final : public PlatformLayer {
      public:
        explicit OtherFinishes(SquishCreate& test) : test_(test) {}

        int pauses = 0;

      private:
        void sleep_milliseconds(std::uint32_t) override {
            if (++pauses == 2) {
                test_.other_creates(base_made);
            }
        }

        SquishCreate& test_;
    };

    std::string made;
};

TEST_F(SquishCreate, ABaseMadeBetweenTheTwoOpensIsOpenedAsItIs) {
    {
        OtherStarts starts(*this, base_made);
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
        {
            OtherStarts starts(*this, stage);
            OtherFinishes finishes(*this);
            AreaHandle* area = open(area_open_or_create);
            ASSERT_NE(area, nullptr) << stage;
            EXPECT_EQ(area->message_count, 1u);
            ASSERT_EQ(area->ops->close_area(area), 0);
            EXPECT_EQ(finishes.pauses, 2) << stage;
        }
        EXPECT_BASE_WHOLE(base);
    }
}

TEST_F(SquishCreate, TheWaitIsBounded) {
    const ScopedLockWait wait(20);
    {
        OtherStarts starts(*this, data_file_made);
        set_last_error(error_none);
        EXPECT_EQ(open(area_open_or_create), nullptr);
        EXPECT_EQ(last_error(), error_no_entry);
    }
    EXPECT_EQ(read_file(sqd()), "");
    EXPECT_FALSE(path_exists(sqi()));
}

}  // namespace
}  // namespace msgbase::testing
