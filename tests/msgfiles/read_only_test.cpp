// A *.MSG area opened for reading only: nothing is made, written or removed, and read
// permission alone is enough.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/msgfiles/fixtures.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

class MsgReadOnly : public ::testing::Test {
  protected:
    // The area is built through a writable handle, which is closed before the snapshot is taken,
    // so whatever the close itself writes belongs to the state the tests compare with.
    void SetUp() override {
        use_default_zone(1);
        area_path = dir.file("area");
        AreaHandle* area = open_area(area_path.c_str(), area_open_or_create, 0);
        ASSERT_NE(area, nullptr);
        for (const char* text : {"one", "two"}) {
            ASSERT_EQ(post(area, text), 0);
        }
        ASSERT_EQ(area->ops->close_area(area), 0);
        before = files();
    }

    // Every file of the area and what it holds.
    std::map<std::string, std::string> files() const {
        // Names and contents are both in the map, so comparing two of these maps shows an added
        // file, a removed one and a changed byte alike.
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(area_path)) {
            found[entry.path().filename().string()] = read_file(entry.path().string());
        }
        return found;
    }

    TempDir dir;
    std::string area_path;
    std::map<std::string, std::string> before;
};

TEST_F(MsgReadOnly, EveryCallThatWouldWriteIsRefusedAndNothingChanges) {
    AreaHandle* area = open_area(area_path.c_str(), area_read_only, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(listed_numbers(area), (std::vector<std::uint32_t>{1, 2}));
    MessageHandle* message = area->ops->open_message(area, open_read, 2);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(area->ops->close_message(message), 0);
    for (const std::uint16_t mode : {open_create, open_write, open_read_write}) {
        // Cleared on each pass, so the error seen below can only come from this open and not from
        // the mode tried before it.
        set_last_error(error_none);
        // Creating takes number 0, while the writing modes name message 1, which exists: the
        // refusal is therefore not a case of a message not found.
        EXPECT_EQ(area->ops->open_message(area, mode, mode == open_create ? 0 : 1), nullptr);
        EXPECT_EQ(last_error(), error_bad_argument) << mode;
    }
    EXPECT_EQ(area->ops->kill_message(area, 1), -1);
    EXPECT_EQ(last_error(), error_bad_argument);
    EXPECT_EQ(area->ops->lock_area(area), -1);
    ASSERT_EQ(area->ops->set_high_water(area, 2), 0);  // in memory only
    ASSERT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(files(), before);
}

TEST_F(MsgReadOnly, AMissingAreaIsNotMade) {
    const std::string missing = dir.file("missing");
    set_last_error(error_none);
    EXPECT_EQ(open_area(missing.c_str(), area_read_only, 0), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_FALSE(path_exists(missing));
}

// Run as an unprivileged user (a test run as root drops its privileges in a child for it).
TEST_F(MsgReadOnly, ReadPermissionAloneIsEnough) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Files become 0444 and the directory 0555, so neither rewriting a message nor adding or
    // removing a name is permitted to the child.
    for (const auto& [name, bytes] : before) {
        ASSERT_EQ(::chmod((area_path + "/" + name).c_str(), 0444), 0);
    }
    ASSERT_EQ(::chmod(area_path.c_str(), 0555), 0);
    // Dropping root cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Exit
        // code 2 tells a failed drop from a failed read, which gives 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::_Exit(2);
        }
        AreaHandle* area = open_area(area_path.c_str(), area_read_only, 0);
        const bool read = area != nullptr && listed_numbers(area).size() == 2 &&
                          area->ops->open_message(area, open_read, 1) != nullptr;
        // _Exit skips destructors and exit handlers, so the child does not tear down its copy of
        // the fixture, whose directory the parent still uses.
        std::_Exit(read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(area_path.c_str(), 0755);
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace msgbase::testing
