#include <gtest/gtest.h>

#include "msgbase/squish/squish.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"
#include "tests/support/lock_wait.h"
#include "tests/support/platform_layer.h"

namespace msgbase::testing {
namespace {

using SquishLock = SquishTest;

// Counts the writes made while in force (at the position or at an offset), and those that
// found the byte lock free.
class LockWatch final : public PlatformLayer {
  public:
    explicit LockWatch(const std::string& base) : base_(base) {}

    int writes = 0;
    int unguarded = 0;

  private:
    std::int64_t write_file(int handle, const void* buffer, std::size_t count) override {
        watch();
        return below().write_file(handle, buffer, count);
    }
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override {
        watch();
        return below().write_at(handle, buffer, count, offset);
    }
    void watch() {
        ++writes;
        if (byte_lock_free(base_)) {
            ++unguarded;
        }
    }

    std::string base_;
};

// Counts the positioned writes and the calls that ask for a file's length.
class WriteCount final : public PlatformLayer {
  public:
    int writes = 0;
    int seeks = 0;

  private:
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override {
        ++writes;
        return below().write_at(handle, buffer, count, offset);
    }
    std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from) override {
        ++seeks;
        return below().seek_file(handle, offset, from);
    }
};

// In place of the writer's third pause, the holder lets go of the lock.
class HolderLetsGo final : public PlatformLayer {
  public:
    explicit HolderLetsGo(AreaHandle* holder) : holder_(holder) {}

    int pauses = 0;

  private:
    void sleep_milliseconds(std::uint32_t) override {
        if (++pauses == 3) {
            EXPECT_EQ(holder_->ops->unlock_area(holder_), 0);
        }
    }

    AreaHandle* holder_;
};

// The refresh of an unlocked write closes and reopens the files; the lock outlives it.
TEST_F(SquishLock, AnUnlockedWriteHoldsTheLockForAllItsWrites) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "first"), 0);
    {
        LockWatch watch(base);
        ASSERT_EQ(add_message(area, "second"), 0);
        EXPECT_GT(watch.writes, 3);
        EXPECT_EQ(watch.unguarded, 0);
    }
    EXPECT_TRUE(byte_lock_free(base));
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// The purge's lock_area and unlock_area inside a write that holds the lock only count it.
TEST_F(SquishLock, APurgeInsideAnUnlockedWriteKeepsTheWritersLock) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    set_limits(area, 3, 0, keep_limit);
    {
        LockWatch watch(base);
        ASSERT_EQ(add_message(area, "four"), 0);
        EXPECT_GT(watch.writes, 5);
        EXPECT_EQ(watch.unguarded, 0);
    }
    EXPECT_TRUE(byte_lock_free(base));
    EXPECT_EQ(texts_of(area), (std::vector<std::string>{"two", "three", "four"}));
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishLock, AnUnlockedKillHoldsTheLockForAllItsWrites) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    {
        LockWatch watch(base);
        ASSERT_EQ(area->ops->kill_message(area, 2), 0);
        EXPECT_GT(watch.writes, 3);
        EXPECT_EQ(watch.unguarded, 0);
    }
    EXPECT_TRUE(byte_lock_free(base));
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishLock, CloseMergesTheHeaderUnderTheLock) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    set_limits(area, 40, 1, keep_limit);
    {
        LockWatch watch(base);
        ASSERT_EQ(area->ops->close_area(area), 0);
        EXPECT_EQ(watch.writes, 1);
        EXPECT_EQ(watch.unguarded, 0);
    }
    EXPECT_EQ(file_header(base).message_limit, 40u);
}

TEST_F(SquishLock, UnlockDropsTheLockOnlyAfterTheFilesAreWritten) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    ASSERT_EQ(add_message(area, "one"), 0);
    {
        LockWatch watch(base);
        ASSERT_EQ(area->ops->unlock_area(area), 0);
        EXPECT_EQ(watch.writes, 3);  // the gathered frame, the index, then the header
        EXPECT_EQ(watch.unguarded, 0);
    }
    EXPECT_TRUE(byte_lock_free(base));
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// Posts under a lock are gathered: none writes but the first one's link into the tail it
// found, none asks for the file's length more than once for them all, and they read back
// meanwhile; at unlock_area the frames go out in one write before the index and the header.
TEST_F(SquishLock, LockedPostsReachTheFileInFewWrites) {
    constexpr int posts = 100;
    ASSERT_EQ(post_like_tool(base, "before"), 0);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    std::vector<std::string> texts{"before"};
    {
        WriteCount count;
        for (int post = 0; post < posts; ++post) {
            texts.push_back("post " + std::to_string(post) + std::string(300, '.'));
            ASSERT_EQ(add_message(area, texts.back()), 0);
        }
        EXPECT_EQ(count.writes, 1);
        EXPECT_LE(count.seeks, 1);
    }
    EXPECT_EQ(texts_of(area), texts);  // read back through the handle, under the lock
    ASSERT_EQ(add_message(area, "last"), 0);
    texts.push_back("last");
    {
        WriteCount count;
        ASSERT_EQ(area->ops->unlock_area(area), 0);
        EXPECT_EQ(count.writes, 3);  // the frame after the reading, the index, the header
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base), texts);
    EXPECT_BASE_WHOLE(base);
}

// A write of the gathered frames that fails at unlock_area fails it and leaves the area
// locked, the base as before for everyone else; the next unlock_area writes them all.
TEST_F(SquishLock, AFailedWriteOfTheGatheredPostsIsTriedAgainAtTheNextUnlock) {
    ASSERT_EQ(post_like_tool(base, "before"), 0);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->ops->lock_area(area), 0);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(add_message(area, text), 0);
    }
    for (const Fault fault : {Fault::error, Fault::short_transfer, Fault::disk_full}) {
        FaultPlatform faults;
        faults.plan({Call::write_at, 1, fault});
        set_last_error(error_none);
        EXPECT_EQ(area->ops->unlock_area(area), -1);
        EXPECT_EQ(last_error(), error_file);
        EXPECT_EQ(faults.faults(), 1u);
        EXPECT_EQ(area->locked, 1);
    }
    EXPECT_EQ(texts_at(base), std::vector<std::string>{"before"});
    ASSERT_EQ(area->ops->unlock_area(area), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"before", "one", "two", "three"}));
    EXPECT_BASE_WHOLE(base);
}

// A write waits while another holder keeps the lock and goes on once it lets go.
TEST_F(SquishLock, AWriterWaitsForTheLock) {
    AreaHandle* holder = open();
    AreaHandle* writer = open();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(holder->ops->lock_area(holder), 0);
    ASSERT_EQ(add_message(holder, "held"), 0);
    {
        HolderLetsGo lets_go(holder);
        ASSERT_EQ(add_message(writer, "waited"), 0);
        EXPECT_EQ(lets_go.pauses, 3);
    }
    ASSERT_EQ(holder->ops->close_area(holder), 0);
    ASSERT_EQ(writer->ops->close_area(writer), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"held", "waited"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishLock, AWriteAndAKillGiveUpWhenTheLockStaysTaken) {
    const ScopedLockWait wait(30);
    ASSERT_EQ(post_like_tool(base, "one"), 0);
    AreaHandle* holder = open();
    AreaHandle* other = open();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(holder->ops->lock_area(holder), 0);
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    set_last_error(error_none);
    EXPECT_NE(add_message(other, "refused"), 0);
    EXPECT_EQ(last_error(), error_file);
    set_last_error(error_none);
    EXPECT_EQ(other->ops->kill_message(other, 1), -1);
    EXPECT_EQ(last_error(), error_file);
    EXPECT_EQ(other->ops->close_area(other), 0);  // nothing of its own to write
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(read_file(sqi()), index);
    ASSERT_EQ(holder->ops->close_area(holder), 0);
    EXPECT_EQ(texts_at(base), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace msgbase::testing
