// Message files that are no regular files: a FIFO nobody writes to and a directory under
// message names. They are no messages: the area does not list them, reading them fails at
// once, new messages pass them, and nothing writes over them. Calls that would open a FIFO
// run in a child process that is killed if it waits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// The body in a child process killed after a few seconds; the child reports its own
// failures, the parent that it ended and passed.
void in_bounded_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed: it waited";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

bool is_fifo(const std::string& path) {
    return std::filesystem::is_fifo(path);
}

// Message 1 is mail, 2.msg a FIFO and 3.msg a directory.
class NotRegularMessageFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        use_default_zone(0);  // the test headers need no address lines
        write_sized(dir.file("1.msg"), 300);
        ASSERT_EQ(::mkfifo(dir.file("2.msg").c_str(), 0666), 0);
        ASSERT_EQ(::mkdir(dir.file("3.msg").c_str(), 0777), 0);
    }
    AreaHandle* open(std::uint16_t type = 0) {
        return open_area(dir.path().c_str(), area_open_existing, type);
    }
    // The names in the directory, sorted: a draft left behind shows here.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // The area's other entries are as SetUp made them.
    void expect_untouched() const {
        EXPECT_EQ(std::filesystem::file_size(dir.file("1.msg")), 300u);
        EXPECT_TRUE(is_fifo(dir.file("2.msg")));
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("3.msg")));
    }

    TempDir dir;
};

TEST_F(NotRegularMessageFiles, AreNotListedNorRead) {
    in_bounded_child([this] {
        AreaHandle* area = open();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(listed_numbers(area), std::vector<std::uint32_t>{1});
        for (const std::uint32_t number : {2u, 3u}) {
            EXPECT_EQ(area->ops->open_message(area, open_read, number), nullptr);
            EXPECT_EQ(last_error(), error_no_entry);
        }
        EXPECT_EQ(area->ops->close_area(area), 0);
    });
    expect_untouched();
}

// Listed while it was a file, then swapped for a FIFO or a directory: the open fails instead
// of waiting, with the system's reason, and the walk goes on past it.
TEST_F(NotRegularMessageFiles, AMessageFileTurnedFifoFailsItsOpen) {
    const struct {
        bool fifo;
        int reason;
    } cases[] = {{true, EINVAL}, {false, EISDIR}};
    for (const auto& swap : cases) {
        SCOPED_TRACE(swap.fifo ? "FIFO" : "directory");
        write_sized(dir.file("4.msg"), 300);
        write_sized(dir.file("5.msg"), 300);
        in_bounded_child([this, &swap] {
            AreaHandle* area = open();
            ASSERT_NE(area, nullptr);
            ASSERT_EQ(listed_numbers(area), (std::vector<std::uint32_t>{1, 4, 5}));
            std::filesystem::remove(dir.file("4.msg"));
            ASSERT_EQ(swap.fifo ? ::mkfifo(dir.file("4.msg").c_str(), 0666)
                                : ::mkdir(dir.file("4.msg").c_str(), 0777),
                      0);
            for (const std::uint16_t mode : {open_read, open_write, open_read_write}) {
                EXPECT_EQ(area->ops->open_message(area, mode, 4), nullptr);
                EXPECT_EQ(last_error(), error_no_entry);
                if (mode == open_read) {
                    EXPECT_EQ(last_os_error(), swap.reason);
                }
            }
            std::vector<std::uint32_t> read;
            for (int step = 0; step < 3; ++step) {
                MessageHandle* next = area->ops->open_message(area, open_read, msg_next);
                if (next == nullptr) {
                    continue;
                }
                MessageHeader header{};
                EXPECT_EQ(area->ops->read_message(next, &header, 0, 0, nullptr, 0, nullptr), 0);
                read.push_back(area->current_number);
                EXPECT_EQ(area->ops->close_message(next), 0);
            }
            EXPECT_EQ(read, (std::vector<std::uint32_t>{1, 5}));
            EXPECT_EQ(area->ops->close_area(area), 0);
        });
        EXPECT_EQ(swap.fifo, is_fifo(dir.file("4.msg")));
        std::filesystem::remove_all(dir.file("4.msg"));
    }
}

// A message file that is a link to a file opens and reads as the file.
TEST(MessageFileLinks, ALinkedMessageReadsAsItsFile) {
    use_default_zone(0);
    TempDir dir;
    TempDir elsewhere;
    write_sized(elsewhere.file("kept"), 300);
    ASSERT_EQ(::symlink(elsewhere.file("kept").c_str(), dir.file("1.msg").c_str()), 0);
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_read, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    EXPECT_EQ(area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(area->ops->get_text_length(message), 110u);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST_F(NotRegularMessageFiles, ANewMessagePassesThem) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(post(area, "new"), 0);
    EXPECT_EQ(listed_numbers(area), (std::vector<std::uint32_t>{1, 4}));
    EXPECT_EQ(read_file(dir.file("4.msg")).substr(190), "new");
    EXPECT_EQ(area->ops->close_area(area), 0);
    expect_untouched();
    EXPECT_EQ(names(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}));
}

TEST_F(NotRegularMessageFiles, AreNeverReplaced) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (const std::uint32_t number : {2u, 3u}) {
        SCOPED_TRACE(number);
        MessageHandle* message = area->ops->open_message(area, open_create, number);
        ASSERT_NE(message, nullptr);
        const MessageHeader header = sample_header();
        ASSERT_EQ(area->ops->write_message(message, 0, &header, "x", 1, 1, 0, nullptr), 0);
        EXPECT_EQ(area->ops->close_message(message), -1);
        EXPECT_EQ(last_error(), error_file);
    }
    EXPECT_EQ(listed_numbers(area), std::vector<std::uint32_t>{1});
    EXPECT_EQ(area->ops->close_area(area), 0);
    expect_untouched();
    EXPECT_EQ(names(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
}

// The high-water message is written only where no message 1 is: a FIFO there stays.
TEST_F(NotRegularMessageFiles, AFifoAsMessageOneTakesNoHighWaterMessage) {
    std::filesystem::remove(dir.file("1.msg"));
    ASSERT_EQ(::mkfifo(dir.file("1.msg").c_str(), 0666), 0);
    in_bounded_child([this] {
        AreaHandle* area = open(type_echo);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->ops->get_high_water(area), 0u);
        ASSERT_EQ(area->ops->set_high_water(area, 5), 0);
        EXPECT_EQ(area->ops->close_area(area), 0);
    });
    EXPECT_TRUE(is_fifo(dir.file("1.msg")));
    EXPECT_EQ(names(), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
}

}  // namespace
}  // namespace msgbase::testing
