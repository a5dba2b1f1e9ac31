// An area opened for reading only: read permission is enough, no lock is taken, nothing is
// ever written, and every call that would write is refused. In any mode, a handle that changed
// nothing writes nothing at close.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

class SquishReadOnly : public SquishTest {
  protected:
    void SetUp() override {
        SquishTest::SetUp();
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_EQ(post_like_tool(base, text), 0);
        }
        data = read_file(sqd());
        index = read_file(sqi());
    }

    // Both files hold exactly what they held after the setup.
    void expect_untouched() const {
        EXPECT_EQ(read_file(sqd()), data);
        EXPECT_EQ(read_file(sqi()), index);
    }

    std::string data;
    std::string index;
};

TEST_F(SquishReadOnly, ReadsEveryMessageAndWritesNothing) {
    AreaHandle* area = open(area_read_only);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 3u);
    EXPECT_EQ(texts_of(area), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(area->ops->uid_to_number(area, 2, uid_exact), 2u);
    ASSERT_EQ(area->ops->set_high_water(area, 3), 0);  // in memory only
    EXPECT_TRUE(byte_lock_free(base));
    ASSERT_EQ(area->ops->close_area(area), 0);
    expect_untouched();
}

TEST_F(SquishReadOnly, EveryCallThatWouldWriteIsRefused) {
    AreaHandle* area = open(area_read_only);
    ASSERT_NE(area, nullptr);
    const auto refused = [](int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(last_error(), error_bad_argument);
    };
    EXPECT_EQ(area->ops->open_message(area, open_create, 0), nullptr);
    EXPECT_EQ(last_error(), error_bad_argument);
    refused(area->ops->kill_message(area, 1));
    refused(area->ops->lock_area(area));
    refused(area->ops->unlock_area(area));
    MessageHandle* message = area->ops->open_message(area, open_read_write, 2);
    ASSERT_NE(message, nullptr);
    const MessageHeader header = make_header("Someone");
    refused(area->ops->write_message(message, 0, &header, "x", 1, 1, 0, nullptr));
    ASSERT_EQ(area->ops->close_message(message), 0);
    ASSERT_EQ(area->ops->close_area(area), 0);
    expect_untouched();
}

// A base whose header names another path (the last writer opened it under another name) is
// opened, read and closed by a handle that changes nothing: nothing is written, in any mode.
TEST_F(SquishReadOnly, AHandleThatChangedNothingWritesNothingAtClose) {
    patch_bytes(sqd(), 24, std::string("/elsewhere/mail") + std::string(65, '\0'));
    data = read_file(sqd());
    for (const std::uint16_t mode : {area_read_only, area_open_existing, area_open_or_create}) {
        AreaHandle* area = open(mode);
        ASSERT_NE(area, nullptr) << mode;
        EXPECT_EQ(texts_of(area).size(), 3u) << mode;
        ASSERT_EQ(area->ops->close_area(area), 0) << mode;
        expect_untouched();
    }
    // A writer records its own path.
    ASSERT_EQ(post_like_tool(base, "four"), 0);
    EXPECT_STREQ(file_header(base).base_name, base.c_str());
}

TEST_F(SquishReadOnly, AFileThatIsNoBaseIsRefusedAndLeftAlone) {
    patch_u16(sqd(), 130, 0);  // frame header length
    data = read_file(sqd());
    set_last_error(error_none);
    EXPECT_EQ(open(area_read_only), nullptr);
    EXPECT_EQ(last_error(), error_file);
    expect_untouched();
}

// A base file that is no regular file is refused at once, and the system's reason told.
TEST_F(SquishReadOnly, ABaseFileThatIsNoRegularFileIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        bool fifo;  // else a directory
        int reason;
    };
    for (const Case& odd : {Case{"fifo", true, EINVAL}, Case{"directory", false, EISDIR}}) {
        std::filesystem::remove(sqd());
        if (odd.fifo) {
            ASSERT_EQ(::mkfifo(sqd().c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(sqd());
        }
        for (const std::uint16_t mode : {area_read_only, area_open_existing, area_open_or_create}) {
            set_last_error(error_none);
            EXPECT_EQ(open(mode), nullptr) << odd.name << " " << mode;
            EXPECT_EQ(last_error(), error_no_entry) << odd.name << " " << mode;
            EXPECT_EQ(last_os_error(), odd.reason) << odd.name << " " << mode;
        }
        std::filesystem::remove(sqd());
    }
}

TEST_F(SquishReadOnly, AMissingBaseIsNotMade) {
    std::filesystem::remove(sqd());
    std::filesystem::remove(sqi());
    set_last_error(error_none);
    EXPECT_EQ(open(area_read_only), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_FALSE(path_exists(sqd()));
    EXPECT_FALSE(path_exists(sqi()));
}

// A user who may read the files but not write them lists the base. Run as an unprivileged
// user (a test run as root drops its privileges in a child process for it).
TEST_F(SquishReadOnly, ReadPermissionAloneIsEnough) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sqd().c_str(), 0444), 0);
    ASSERT_EQ(::chmod(sqi().c_str(), 0444), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(2);
        }
        AreaHandle* writable = open_area(base.c_str(), area_open_existing, type_squish);
        const bool refused = writable == nullptr && last_os_error() == EACCES;
        AreaHandle* area = open_area(base.c_str(), area_read_only, type_squish);
        const bool read =
            area != nullptr && texts_of(area).size() == 3 && area->ops->close_area(area) == 0;
        std::_Exit(refused && read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_untouched();
}

}  // namespace
}  // namespace msgbase::testing
