// The data file's gathered writes: what a locked writer appends waits in memory and reaches
// the file in order, as one write, at the latest at the next commit; the file reads the
// same meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/squish/file.h"
#include "tests/support/fault_platform.h"
#include "tests/support/platform_layer.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using squish::File;
using squish::GatheredWrites;

// The positioned writes that reach the system, as [offset, offset + count), and the calls
// that ask for the length.
class WriteLog final : public PlatformLayer {
  public:
    struct Write {
        std::uint64_t offset;
        std::uint64_t end;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
    int seeks = 0;
    int commits = 0;

  private:
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override {
        writes.push_back({offset, offset + count});
        return below().write_at(handle, buffer, count, offset);
    }
    std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from) override {
        ++seeks;
        return below().seek_file(handle, offset, from);
    }
    int commit_file(int handle) override {
        ++commits;
        return below().commit_file(handle);
    }
};

bool put(const File& file, std::uint64_t offset, const std::string& bytes) {
    return file.write_at(offset, bytes.data(), bytes.size());
}

class GatheredFile : public ::testing::Test {
  protected:
    // A file of 100 bytes ('o'), gathering.
    void SetUp() override {
        write_file(path, std::string(100, 'o'));
        file = File(path, file_read_write);
        ASSERT_TRUE(file.open());
        file.gather_writes();
    }

    bool write(std::uint64_t offset, const std::string& bytes) { return put(file, offset, bytes); }

    TempDir dir;
    std::string path = dir.file("data");
    File file;
};

TEST_F(GatheredFile, WritesAtTheEndWaitAndGoOutAsOneAtTheCommit) {
    WriteLog log;
    ASSERT_TRUE(write(100, std::string(50, 'a')));
    ASSERT_TRUE(write(150, std::string(50, 'b')));
    ASSERT_TRUE(write(120, "LINK"));  // within the gathered bytes
    EXPECT_TRUE(log.writes.empty());
    EXPECT_EQ(file.length(), 200);
    EXPECT_EQ(file.length(), 200);
    EXPECT_EQ(log.seeks, 1);  // the length is asked once, then followed
    EXPECT_EQ(read_file(path).size(), 100u);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(log.writes, (std::vector<WriteLog::Write>{{100, 200}}));
    EXPECT_EQ(log.commits, 1);
    EXPECT_EQ(read_file(path), std::string(100, 'o') + std::string(20, 'a') + "LINK" +
                                   std::string(26, 'a') + std::string(50, 'b'));
}

// Whatever comes next, the gathered bytes go out first, so the file gets every write in the
// order it was made, and a read sees them.
TEST_F(GatheredFile, GoOutBeforeAWriteElsewhereAReadOfThemAndTheEndOfTheGathering) {
    struct Case {
        const char* name;
        std::function<void(File&)> next;
        std::vector<WriteLog::Write> writes;
    };
    const Case cases[] = {
        {"a write inside the file",
         [](File& file) { ASSERT_TRUE(put(file, 10, "HEAD")); },
         {{100, 110}, {10, 14}}},
        {"a write past the gathered bytes, leaving a gap",
         [](File& file) { ASSERT_TRUE(put(file, 200, "FAR")); },
         {{100, 110}, {200, 203}}},
        {"a read of them",
         [](File& file) {
             std::string bytes(4, '\0');
             ASSERT_EQ(file.read_at(98, bytes.data(), bytes.size()), 4);
             EXPECT_EQ(bytes, "ooGG");
         },
         {{100, 110}}},
        {"the end of the gathering",
         [](File& file) {
             ASSERT_TRUE(file.stop_gathering());
             ASSERT_TRUE(put(file, 110, "AFTER"));  // no longer gathered
         },
         {{100, 110}, {110, 115}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteLog log;
        ASSERT_TRUE(write(100, std::string(10, 'G')));
        c.next(file);
        EXPECT_EQ(log.writes, c.writes);
    }
}

TEST_F(GatheredFile, AReadElsewhereLeavesThemGathered) {
    WriteLog log;
    ASSERT_TRUE(write(100, std::string(10, 'G')));
    std::string bytes(10, '\0');
    ASSERT_EQ(file.read_at(90, bytes.data(), bytes.size()), 10);
    EXPECT_EQ(bytes, std::string(10, 'o'));
    EXPECT_TRUE(log.writes.empty());
}

// Memory stays within the bound: a write that would take the gathered bytes past it sends
// them out and starts anew; one longer than the bound goes straight to the file.
TEST_F(GatheredFile, GoOutBeforeTheyPassTheBound) {
    WriteLog log;
    const std::uint64_t most = GatheredWrites::bound;
    ASSERT_TRUE(write(100, std::string(most - 10, 'a')));
    EXPECT_TRUE(log.writes.empty());
    ASSERT_TRUE(write(100 + most - 10, std::string(20, 'b')));
    ASSERT_FALSE(log.writes.empty());
    EXPECT_EQ(log.writes.front().offset, 100u);
    EXPECT_EQ(log.writes.back().end, 100 + most - 10);
    const std::size_t sent = log.writes.size();
    ASSERT_TRUE(write(100 + most + 10, std::string(most + 1, 'c')));
    EXPECT_EQ(log.writes[sent].offset, 100 + most - 10);  // the 20 bytes, then the long write
    EXPECT_EQ(log.writes.back().end, 100 + 2 * most + 11);
    EXPECT_EQ(read_file(path).size(), 100 + 2 * most + 11);
}

// A write that fails as they go out keeps them gathered: the call fails, and the next
// commit writes them all.
TEST_F(GatheredFile, AFailedWriteKeepsThemForTheNextTry) {
    ASSERT_TRUE(write(100, std::string(30, 'a')));
    for (const Fault fault : {Fault::error, Fault::short_transfer, Fault::disk_full}) {
        FaultPlatform faults;
        faults.plan({Call::write_at, 1, fault});
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(faults.faults(), 1u);
        EXPECT_EQ(file.length(), 130);
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(path), std::string(100, 'o') + std::string(30, 'a'));
}

}  // namespace
}  // namespace msgbase::testing
