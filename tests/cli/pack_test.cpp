// pack: a Squish base rewritten without free frames, one summary line; a *.MSG area refused.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::TempDir;

// Runs the pack command on temporary areas and compares its output with the files on disk. The
// Squish test posts three messages, kills one through the library, and records the file sizes and
// the listing as the state to compare with. After the pack the files must be smaller, the listing
// the same and check satisfied. The other test hands over a *.MSG area and expects an error. Both
// post this one message, whose 300-byte body gives a killed frame some bulk to win back.
const testing::Message plain{header_of("Jane", "Sysop", "Hi"), "", std::string(300, 't')};

TEST(PackCommand, GivesKilledMessagesSpaceBack) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, {plain, plain, plain});
    open_interface(InterfaceSettings{});
    AreaHandle* area = open_area(base.c_str(), area_open_existing, type_squish);
    ASSERT_NE(area, nullptr);
    // Message 2 of 3 is the middle one, so the space it leaves lies between two live messages and
    // can't be dropped by cutting the end of the file.
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    // The area and the interface are closed before the sizes are read, so the command starts on a
    // base that this process no longer holds open.
    ASSERT_EQ(area->ops->close_area(area), 0);
    close_interface();
    const std::size_t before = read_file(base + ".sqd").size() + read_file(base + ".sqi").size();
    const std::string listed = run_command(dir.path(), {"list", base, "--squish"}).out;

    const auto result = run_command(dir.path(), {"pack", base, "--squish"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t after = read_file(base + ".sqd").size() + read_file(base + ".sqi").size();
    EXPECT_LT(after, before);
    // The sizes in the summary are .sqd and .sqi added together, and the count is of live
    // messages: 3 posted less 1 killed gives 2.
    EXPECT_EQ(result.out, base + ": 2 messages, " + std::to_string(before) + " bytes made " +
                              std::to_string(after) + "\n");
    EXPECT_EQ(run_command(dir.path(), {"list", base, "--squish"}).out, listed);
    EXPECT_EQ(run_command(dir.path(), {"check", base, "--squish"}).status, 0);
}

TEST(PackCommand, RefusesAMsgArea) {
    TempDir dir;
    post_messages(dir.file("area"), 0, {plain});
    const auto result = run_command(dir.path(), {"pack", dir.file("area"), "--msg"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("msgbase: pack: "), std::string::npos) << result.err;
    // The error has to name renumber, the command that does work on this kind of area.
    EXPECT_NE(result.err.find("renumber"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace msgbase
