// The msgbase command's front: the subcommand from the arguments, help and usage errors.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::run_command;
using testing::run_executable;
using testing::TempDir;

// Checks how the command line is taken apart before any area is touched: help goes to standard
// output with status 0, usage errors go to standard error with status 1. Help is tried for the
// whole program and, through a parameterised suite, for the subcommands one at a time. Some tests
// go through run_command and others through run_executable, both giving back status, output and
// error text.
TEST(Run, HelpListsEveryCommand) {
    TempDir dir;
    const auto result = run_command(dir.path(), {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* name : {"areas", "add-area", "list", "show", "check"}) {
        // The line break and indent before the name and the space after it match a row of the
        // command list, not a mention of the word elsewhere in the text.
        EXPECT_NE(result.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
    }
}

class SubcommandHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(SubcommandHelp, DescribesTheSubcommandOnStandardOutput) {
    TempDir dir;
    for (const char* help : {"--help", "-h"}) {
        const auto result = run_command(dir.path(), {GetParam(), help});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with(std::string("usage: msgbase ") + GetParam() + " "))
            << result.out;
    }
}

// Test names in GoogleTest may not contain a hyphen, so the last argument strips it: "add-area"
// becomes "addarea". Names must also stay unique once stripped.
INSTANTIATE_TEST_SUITE_P(Subcommands, SubcommandHelp,
                         ::testing::Values("areas", "add-area", "list", "show", "check"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(Run, HelpWinsOverMissingArguments) {
    TempDir dir;
    // show is given no area here, yet the help request must be answered before the missing
    // argument is reported.
    const auto result = run_command(dir.path(), {"show", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("--json"), std::string::npos);
}

TEST(Run, NoArgumentsGiveTheUsageOnStandardErrorAndStatus1) {
    TempDir dir;
    const auto result = run_executable(dir.path(), {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("usage: msgbase COMMAND")) << result.err;
}

TEST(Run, AnUnknownCommandIsAnError) {
    TempDir dir;
    // The name carries a terminal escape sequence. The error must print the escape byte as the two
    // characters ^[, so the text that follows reads ^[[0m and can't change the terminal.
    const auto result = run_executable(dir.path(), {"post\x1b[0m"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "msgbase: unknown command post^[[0m (msgbase --help lists the commands)\n");
}

TEST(Run, AnOptionThatNeedsAValueWithoutOne) {
    TempDir dir;
    // The option comes last, so no argument is left to serve as its value; GENERAL has already
    // been given as the area.
    const auto result = run_command(dir.path(), {"list", "GENERAL", "--area-file"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "msgbase: list: --area-file needs a value (msgbase list --help describes the "
              "command)\n");
}

TEST(Run, HelpThroughTheCommand) {
    TempDir dir;
    const auto result = run_executable(dir.path(), {"check", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("usage: msgbase check AREA")) << result.out;
}

}  // namespace
}  // namespace msgbase
