// Two processes creating one base at once: the one that loses the race opens the other's
// base instead of failing, waiting briefly while its creator, holding the byte lock, still
// writes its header. A creator cut short leaves the lock free: its half-made base is made anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"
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

    void TearDown() override {
        let_go_of_lock();
        SquishTest::TearDown();
    }

    // How far the other process has come with its base under our path. A creator at work
    // holds the base's byte lock, from its data file's making to its finished header.
    void other_creates(Stage stage) {
        write_file(sqd(), stage == base_made ? read_file(made + ".sqd") : "");
        if (stage != data_file_made) {
            write_file(sqi(), stage == base_made ? read_file(made + ".sqi") : "");
        }
        if (stage == base_made) {
            let_go_of_lock();
        } else if (creator_lock < 0) {
            creator_lock = posix_platform().open_file(sqd().c_str(), file_read_write);
            ASSERT_GE(creator_lock, 0);
            ASSERT_EQ(posix_platform().lock_range(creator_lock, 0, 1), 0);
        }
    }

    void let_go_of_lock() {
        if (creator_lock >= 0) {
            posix_platform().close_file(creator_lock);
            creator_lock = -1;
        }
    }

    int creator_lock = -1;  // the other creator's descriptor holding the byte lock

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

// A creation cut short (a kill, a full disk) leaves a data file shorter than a header with an
// empty or missing index and no lock held: the next open that may create makes the base anew,
// and the next post works. An open that may not create leaves it as it is.
TEST_F(SquishCreate, AHalfMadeBaseIsMadeAnewByTheNextOpenThatMayCreate) {
    const ScopedLockWait wait(20);
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string> index;  // none: missing
    };
    const Case cases[] = {
        {"empty data file, no index", "", std::nullopt},
        {"empty data file, empty index", "", ""},
        {"part of a header, empty index", std::string(100, '\0'), ""},
        {"part of a header, no index", std::string(255, 'x'), std::nullopt},
    };
    for (const Case& half : cases) {
        std::remove(sqi().c_str());
        write_file(sqd(), half.data);
        if (half.index) {
            write_file(sqi(), *half.index);
        }
        set_last_error(error_none);
        EXPECT_EQ(open(area_open_existing), nullptr) << half.name;
        EXPECT_EQ(read_file(sqd()), half.data) << half.name;
        AreaHandle* area = open(area_open_or_create);
        ASSERT_NE(area, nullptr) << half.name;
        EXPECT_EQ(area->message_count, 0u) << half.name;
        ASSERT_EQ(add_message(area, "after"), 0) << half.name;
        ASSERT_EQ(area->ops->close_area(area), 0) << half.name;
        EXPECT_EQ(texts_at(base), std::vector<std::string>{"after"}) << half.name;
        EXPECT_BASE_WHOLE(base);
    }
}

// A creation whose header cannot be written (a full disk, a file-size limit) leaves no
// half-made base: the data file it made is removed again, and the next open makes the base.
TEST_F(SquishCreate, ACreationThatCannotWriteItsHeaderLeavesNothingBehind) {
    for (const Fault fault : {Fault::disk_full, Fault::error, Fault::short_transfer}) {
        std::remove(sqd().c_str());
        std::remove(sqi().c_str());
        {
            FaultPlatform faults;
            faults.plan({Call::write_at, 1, fault, true});
            set_last_error(error_none);
            EXPECT_EQ(open(area_open_or_create), nullptr);
            EXPECT_EQ(last_error(), error_file);
        }
        EXPECT_FALSE(path_exists(sqd()));
        AreaHandle* area = open(area_open_or_create);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(add_message(area, "after"), 0);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(texts_at(base), std::vector<std::string>{"after"});
    }
}

// An index that holds entries is never emptied, even beside a short data file.
TEST_F(SquishCreate, AShortDataFileBesideAnIndexWithEntriesIsNotMadeAnew) {
    const ScopedLockWait wait(20);
    write_file(sqd(), std::string(100, '\0'));
    write_file(sqi(), std::string(12, '\x01'));
    set_last_error(error_none);
    EXPECT_EQ(open(area_open_or_create), nullptr);
    EXPECT_EQ(last_error(), error_file);
    EXPECT_EQ(read_file(sqd()), std::string(100, '\0'));
    EXPECT_EQ(read_file(sqi()), std::string(12, '\x01'));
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
