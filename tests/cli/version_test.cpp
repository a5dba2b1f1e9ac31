// msgbase --version, and output that cannot be written, through the built command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "version.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::post_messages;
using testing::run_executable;
using testing::TempDir;

TEST(Version, GivesTheProjectVersion) {
    TempDir dir;
    const auto result = run_executable(dir.path(), {"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string("msgbase ") + project_version + "\n");
}

// The --version output is one short line, which a buffered stream may hold until its last flush,
// so a failure there has to be noticed as well.
TEST(Version, ListIntoAFullDeviceIsStatus1WithAMessage) {
    TempDir dir;
    post_messages(dir.file("mail"), type_squish, {{header_of("A", "B", "C"), "", "text\r"}});
    // The area is named relative to the temporary directory, in which the command has to run.
    const std::vector<std::string> runs[] = {
        {"--version"}, {"list", "mail", "--squish"}, {"list", "mail", "--squish", "--json"}};
    for (const std::vector<std::string>& arguments : runs) {
        // The shell takes the first argument after the script as $0 and the rest as $@, so nothing
        // needs quoting. With exec the command replaces the shell, and the status is its own.
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                          MSGBASE_COMMAND_PATH};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        const auto result = testing::run_process({"/bin/sh", shell, dir.path(), 60});
        EXPECT_EQ(result.status, 1) << arguments.front();
        EXPECT_EQ(result.err, "msgbase: cannot write the output\n") << arguments.front();
    }
}

}  // namespace
}  // namespace msgbase
