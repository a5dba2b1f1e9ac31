// renumber: a *.MSG area numbered 1..n, one summary line; a Squish base refused.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::path_exists;
using testing::post_messages;
using testing::run_command;
using testing::TempDir;

// Runs renumber on temporary areas and checks both the summary line and the files left behind. The
// first test posts three messages, deletes the middle file and expects the last message to move
// down into the gap. The second gives the command a Squish base and expects status 1 with an error
// under the command's own prefix.
TEST(RenumberCommand, ClosesTheGapsAKillLeft) {
    TempDir dir;
    const std::string area = dir.file("area");
    post_messages(area, 0,
                  {{header_of("Jane", "Sysop", "first"), "", "one\r"},
                   {header_of("Jane", "Sysop", "second"), "", "two\r"},
                   {header_of("Jane", "Sysop", "third"), "", "three\r"}});
    // The file is removed directly and not through the library, which leaves 1.msg and 3.msg with
    // a gap at 2.
    ASSERT_EQ(std::remove((area + "/2.msg").c_str()), 0);
    const auto result = run_command(dir.path(), {"renumber", area, "--msg"});
    EXPECT_EQ(result.status, 0) << result.err;
    // 1.msg already has its number, so only 3.msg moves, to 2. The last count is 0 because the one
    // message that stays put needs no change to its reply links.
    EXPECT_EQ(result.out,
              area + ": 2 messages, 1 renumbered, 0 kept their number with new reply links\n");
    EXPECT_TRUE(path_exists(area + "/2.msg"));
    EXPECT_FALSE(path_exists(area + "/3.msg"));
    // File names alone would not show which message is now number 2; the subject "third" proves
    // that the old 3.msg was moved and not lost.
    const auto shown = run_command(dir.path(), {"show", area, "2", "--msg"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("third"), std::string::npos) << shown.out;
}

TEST(RenumberCommand, RefusesASquishBase) {
    TempDir dir;
    post_messages(dir.file("mail"), type_squish, {{header_of("Jane", "Sysop", "Hi"), "", "t"}});
    const auto result = run_command(dir.path(), {"renumber", dir.file("mail"), "--squish"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("msgbase: renumber: "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace msgbase
