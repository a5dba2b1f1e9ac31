// anspost --help and --version, each alone on the line, answer and post nothing; with other
// arguments they keep their old meaning. A banner that cannot be written ends the run with
// status 1 before anything is posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "msgbase/area_file.h"
#include "version.h"

namespace msgbase {
namespace {

using testing::path_exists;
using testing::ProcessResult;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// A working directory whose AREA.DAT names GENERAL (general, not made yet) and a
// questionnaire, answers.
class AnspostFront : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "general"));
        write_file(dir.file("answers"), "\r\nJane Doe\tnew caller\r\n");
    }
    ProcessResult run(const std::vector<std::string>& arguments) const {
        return run_process({ANSPOST_PATH, arguments, dir.path(), 60});
    }

    TempDir dir;
};

TEST_F(AnspostFront, HelpAloneDescribesTheSwitches) {
    const ProcessResult result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("usage: anspost /mTAG /vFILE")) << result.out;
    for (const char* letter : {"/m", "/v", "/a", "/f", "/t", "/s"}) {
        EXPECT_NE(result.out.find(std::string("\n  ") + letter), std::string::npos) << letter;
    }
}

TEST_F(AnspostFront, VersionAloneGivesTheProjectVersion) {
    const ProcessResult result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string("anspost (msgbase) ") + project_version + "\n");
}

TEST_F(AnspostFront, WithOtherArgumentsTheyAreUnknownSwitchesAsBefore) {
    const ProcessResult result = run({"/mGENERAL", "--help", "/vanswers", "--version"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("ANSPOST 1.9")) << result.out;
    EXPECT_EQ(result.err, "ANSPOST: Unknown switch: --help\nANSPOST: Unknown switch: --version\n");
    EXPECT_TRUE(path_exists(dir.file("general/1.msg")));
}

// The command with standard output on a full device.
ProcessResult run_into_full_device(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& directory) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return run_process({"/bin/sh", shell, directory, 60});
}

TEST_F(AnspostFront, AFailedBannerWritePostsNothingAndGivesStatus1) {
    const ProcessResult result =
        run_into_full_device(ANSPOST_PATH, {"/mGENERAL", "/vanswers"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ANSPOST: Unable to write to standard output\n");
    EXPECT_FALSE(path_exists(dir.file("general")));
}

TEST_F(AnspostFront, AFailedWriteOfHelpOrVersionGivesStatus1) {
    for (const char* alone : {"--help", "--version"}) {
        const ProcessResult result = run_into_full_device(ANSPOST_PATH, {alone}, dir.path());
        EXPECT_EQ(result.status, 1) << alone;
        EXPECT_EQ(result.err, "ANSPOST: Unable to write to standard output\n") << alone;
    }
}

}  // namespace
}  // namespace msgbase
