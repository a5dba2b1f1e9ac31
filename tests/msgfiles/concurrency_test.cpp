/*
 * Forks several processes that post into one area directory at the same time, then reads the files
 * directly, without the library, to see that each message arrived once and whole. Every text names
 * its writer and its index, so a file can be matched to the post that made it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

constexpr int writers = 8;
constexpr int messages_each = 25;

std::string text_of(int writer, int message) {
    return "writer " + std::to_string(writer) + " message " + std::to_string(message) + "\r";
}

// One posting run after another, the way the posting tool makes each of them.
int post_all(const std::string& path, int writer) {
    for (int m = 0; m < messages_each; ++m) {
        AreaHandle* area = open_area(path.c_str(), area_open_or_create, 0);
        if (area == nullptr || post(area, text_of(writer, m)) != 0 ||
            area->ops->close_area(area) != 0) {
            return 1;
        }
    }
    return 0;
}

TEST(MsgConcurrency, WritersPostingAtOnceLoseNoMessage) {
    TempDir dir;
    use_default_zone(1);
    // The directory does not exist yet, so the writers also compete to create it.
    const std::string path = dir.file("area");
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so the destructor of dir does not run there while other
        // writers still use the directory.
        if (child == 0) {
            ::_exit(post_all(path, w));
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::set<std::string> texts;
    std::map<int, int> per_writer;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string file = read_file(entry.path().string());
        ++files;
        // The text starts at byte 208, after the 190-byte header and 18 more bytes.
        ASSERT_GT(file.size(), 208u) << entry.path();
        const std::string text = file.substr(208);
        EXPECT_TRUE(texts.insert(text).second) << text;
        // "writer " is 7 characters and "message " is 8, so in "writer 3 message 12" the numbers
        // read are 3 and 12; rebuilding the text from them exposes cut or mixed contents.
        const int writer = std::stoi(text.substr(7));
        ++per_writer[writer];
        EXPECT_EQ(text, text_of(writer, std::stoi(text.substr(text.find("message") + 8))));
    }
    // Two writers taking the same number would leave fewer than 8 * 25 = 200 files.
    EXPECT_EQ(files, writers * messages_each);
    ASSERT_EQ(per_writer.size(), static_cast<std::size_t>(writers));
    for (const auto& [writer, count] : per_writer) {
        EXPECT_EQ(count, messages_each) << writer;
    }
}

}  // namespace
}  // namespace msgbase::testing
