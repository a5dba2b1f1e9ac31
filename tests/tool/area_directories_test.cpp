// The first posting into an area makes the area, missing directories above it included.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "tool/area_directories.h"
#include "msgbase/area_file.h"

namespace msgbase {
namespace {

using testing::path_exists;
using testing::ProcessResult;
using testing::TempDir;
using testing::write_file;

TEST(FirstPosting, MakesTheMissingDirectoriesAboveEitherStorage) {
    TempDir dir;
    const std::string areas = dir.file("AREA.DAT");
    // One area has a path relative to the command's working directory, the other an absolute one.
    // This area is itself a directory of messages, while the Squish area is a base name for two
    // files, so there the last directory to make is users.
    ASSERT_TRUE(append_area_record(areas, "GENERAL", 0, "bbs/msg/general"));
    ASSERT_TRUE(
        append_area_record(areas, "NEWUSERS", type_squish, dir.file("bbs/squish/users/newusers")));
    write_file(dir.file("answers"), "\r\nJane Doe\tnew caller\r\n");
    // The first run makes bbs, so the second also covers a path whose upper part already exists.
    for (const char* tag : {"GENERAL", "NEWUSERS"}) {
        const ProcessResult posted = testing::run_process(
            {ANSPOST_PATH, {std::string("/m") + tag, "/vanswers"}, dir.path(), 60});
        EXPECT_EQ(posted.status, 0) << tag << ": " << posted.err;
        EXPECT_EQ(posted.err, "") << tag;
    }
    EXPECT_TRUE(path_exists(dir.file("bbs/msg/general/1.msg")));
    EXPECT_TRUE(path_exists(dir.file("bbs/squish/users/newusers.sqd")));
    EXPECT_TRUE(path_exists(dir.file("bbs/squish/users/newusers.sqi")));
}

TEST(FirstPosting, AFileInTheWayIsReportedAsTheArea) {
    TempDir dir;
    // A plain file holds the name bbs, so no directory can be made there. The error names the
    // area's path as AREA.DAT gives it, not the part that blocked it.
    write_file(dir.file("bbs"), "a file where a directory would be");
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "bbs/msg/general"));
    write_file(dir.file("answers"), "\r\nJane Doe\tnew caller\r\n");
    const ProcessResult posted =
        testing::run_process({ANSPOST_PATH, {"/mGENERAL", "/vanswers"}, dir.path(), 60});
    EXPECT_EQ(posted.status, 1);
    EXPECT_EQ(posted.err, "ANSPOST: Unable to open bbs/msg/general!\n");
}

TEST(MakeMissingParents, LeavesExistingDirectoriesAndBareNamesAlone) {
    TempDir dir;
    // True also means that there was nothing to make: here the parent exists, and the bare name
    // below has none. The last name is never made.
    EXPECT_TRUE(make_missing_parents(dir.file("area")));
    EXPECT_TRUE(make_missing_parents("area"));
    EXPECT_FALSE(path_exists(dir.file("area")));
    // A doubled slash counts as one and a closing slash does not turn c into a parent, so a and
    // a/b are made and c is not.
    EXPECT_TRUE(make_missing_parents(dir.file("a//b/c/")));
    EXPECT_TRUE(path_exists(dir.file("a/b")));
    EXPECT_FALSE(path_exists(dir.file("a/b/c")));
}

}  // namespace
}  // namespace msgbase
