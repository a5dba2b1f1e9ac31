// The run's answers to good and bad input, each case run in-process and through the built
// command, in a fixture directory that is the working directory of both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "msgbase/area_file.h"
#include "tool/run.h"

namespace msgbase {
namespace {

using testing::Command;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string answers = "\r\nJane Doe\tnew caller\r\nCity: Springfield\r\n";

// Encodes one complete area block and returns its first size bytes, so a smaller size gives a file
// that ends inside its record. The size must not exceed area_block_size, and the tag and path must
// fit their fields, as the copies have no bound of their own.
std::string first_record_bytes(const std::string& tag, const std::string& path, std::size_t size) {
    AreaRecord record{};
    record.record_length = area_block_size;
    tag.copy(record.area_tag, tag.size());
    path.copy(record.area_path, path.size());
    std::uint8_t block[area_block_size];
    encode_area_record(record, AreaBlock(block));
    return std::string(reinterpret_cast<const char*>(block), size);
}

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes in each run of the tests, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// The fixture: area files and validation files under their names in the case table.
void lay_out(const TempDir& dir) {
    // The path of BLOCKED leads through "file", which is written below as a regular file. No
    // directory can be made under it, and opening that area has to fail.
    const std::string areas = dir.file("AREA.DAT");
    ASSERT_TRUE(append_area_record(areas, "GENERAL", 0, "general"));
    ASSERT_TRUE(append_area_record(areas, "BLOCKED", 0, "file/area"));
    ASSERT_TRUE(append_area_record(areas, "SQUISH", type_squish, "squish"));
    write_file(dir.file("file"), "a file where a directory would be");
    write_file(dir.file("EMPTY.DAT"), "");
    write_file(dir.file("RANDOM.DAT"), random_bytes(30000));
    write_file(dir.file("NOPATH.DAT"), first_record_bytes("GENERAL", "", area_block_size));
    // Only 57 bytes of the block are kept. The run still accepts this record and takes its path,
    // as the expected error names file/x, which again lies under a regular file.
    write_file(dir.file("SHORT.DAT"), first_record_bytes("GENERAL", "file/x", 57));
    // A record length of zero gives no distance to the next record. The valid records follow it,
    // GENERAL among them, yet the expected answer is that GENERAL is not a valid area: the search
    // has to end there and must not stay on the same record.
    std::string zero_length = first_record_bytes("ONE", "one", area_block_size);
    zero_length[area_record_length_offset] = '\0';
    zero_length[area_record_length_offset + 1] = '\0';
    write_file(dir.file("ZERO.DAT"), zero_length + read_file(areas));
    write_file(dir.file("answers"), answers);
    write_file(dir.file("odd"), std::string("\0\r\xff\x01", 4));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0666), 0);  // nobody ever writes to it
}

// One command line with the exact exit status and error text it must give. The name becomes part
// of the test name, so it must be unique and made of letters and digits.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
};

// GoogleTest finds this function by the type of its argument and uses it to print a case. The name
// is enough; some arguments are 10000 characters long.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Must stand before the table, which uses it while being initialized: objects at namespace scope
// in one source file are initialized in the order of their definitions.
const std::string long_value(10000, 'q');

// Some rows fix which error comes first. VeryLongTag has no /v, yet the tag is what gets reported.
// OddBytes names a validation file that is not in the fixture, yet the unknown area is reported,
// so the area is looked up earlier. Its last argument continues the /f value and therefore causes
// no message. Unknown switches are reported and the run goes on, so those rows expect several
// lines.
const RunCase run_cases[] = {
    {"NoArguments", {}, 1, "ANSPOST: Must define /m and /v.\n"},
    {"OnlyTag", {"/mGENERAL"}, 1, "ANSPOST: Must define /m and /v.\n"},
    {"OnlyValidationFile", {"/vanswers"}, 1, "ANSPOST: Must define /m and /v.\n"},
    {"EmptyValues", {"/m", "/v"}, 1, "ANSPOST: Must define /m and /v.\n"},
    {"TagOfTenCharacters",
     {"/vanswers", "/m1234567890"},
     1,
     "ANSPOST: 1234567890 is too long to be an area \"number\"\n"},
    {"VeryLongTag",
     {"/m" + long_value},
     1,
     "ANSPOST: " + long_value + " is too long to be an area \"number\"\n"},
    {"MissingAreaFile",
     {"/mGENERAL", "/vanswers", "/aMISSING.DAT"},
     1,
     "ANSPOST: Unable to open area file: MISSING.DAT\n"},
    {"VeryLongAreaFileName",
     {"/mGENERAL", "/vanswers", "/a" + long_value},
     1,
     "ANSPOST: Unable to open area file: " + long_value + "\n"},
    {"EmptyAreaFile",
     {"/mGENERAL", "/vanswers", "/aEMPTY.DAT"},
     1,
     "ANSPOST: GENERAL is not a valid message area\n"},
    {"RandomAreaFile",
     {"/mGENERAL", "/vanswers", "/aRANDOM.DAT"},
     1,
     "ANSPOST: GENERAL is not a valid message area\n"},
    {"ValidationFileAsAreaFile",
     {"/mGENERAL", "/vanswers", "/aanswers"},
     1,
     "ANSPOST: GENERAL is not a valid message area\n"},
    {"UnknownTag", {"/mOTHER", "/vanswers"}, 1, "ANSPOST: OTHER is not a valid message area\n"},
    {"RecordWithoutPath",
     {"/mGENERAL", "/vanswers", "/aNOPATH.DAT"},
     1,
     "ANSPOST: GENERAL is not a valid message area\n"},
    {"RecordLengthZero",
     {"/mGENERAL", "/vanswers", "/aZERO.DAT"},
     1,
     "ANSPOST: GENERAL is not a valid message area\n"},
    {"MissingValidationFile",
     {"/mGENERAL", "/vmissing"},
     1,
     "ANSPOST: Unable to open validation file: missing\n"},
    {"ValidationFileIsADirectory",
     {"/mGENERAL", "/vfolder"},
     1,
     "ANSPOST: Unable to open validation file: folder\n"},
    {"ValidationFileIsADevice",
     {"/mGENERAL", "/v/dev/null"},
     1,
     "ANSPOST: Unable to open validation file: /dev/null\n"},
    {"AreaFileIsADirectory",
     {"/mGENERAL", "/vanswers", "/afolder"},
     1,
     "ANSPOST: Unable to open area file: folder\n"},
    {"AreaFileIsADevice",
     {"/mGENERAL", "/vanswers", "/a/dev/zero"},
     1,
     "ANSPOST: Unable to open area file: /dev/zero\n"},
    {"VeryLongValidationFileName",
     {"/mGENERAL", "/v" + long_value},
     1,
     "ANSPOST: Unable to open validation file: " + long_value + "\n"},
    {"OddBytes",
     {"\x80\x01", "/m\xff\x01", "/v\xfe", "/f\x01\xff", "\r\n"},
     1,
     "ANSPOST: Unknown switch: \x80\x01\nANSPOST: \xff\x01 is not a valid message area\n"},
    {"UnknownSwitchesAndTheRunGoesOn",
     {"/x5", "/mOTHER", "more", "/vanswers"},
     1,
     "ANSPOST: Unknown switch: /x5\nANSPOST: Unknown switch: more\n"
     "ANSPOST: OTHER is not a valid message area\n"},
    {"AreaDirectoryCannotBeCreated",
     {"/mblocked", "/vanswers"},
     1,
     "ANSPOST: Unable to open file/area!\n"},
    {"FirstRecordOfAShortAreaFile",
     {"/mGENERAL", "/vanswers", "/aSHORT.DAT"},
     1,
     "ANSPOST: Unable to open file/x!\n"},
};

// The first newline must be the last character, so nothing may follow the banner line on standard
// output, even when the run fails.
void expect_banner_alone(const std::string& out) {
    EXPECT_EQ(out.rfind("ANSPOST 1.9", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// Builds the fixture anew for each test, so no run sees files left by another.
class RunCases : public ::testing::TestWithParam<RunCase> {
  protected:
    void SetUp() override {
        lay_out(dir_);
        // The in-process runs take relative names from here. The command gets the same directory
        // through its Command instead.
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    TempDir dir_;
};

// Calls the entry point directly, while the test below passes the same row through a real process.
// The two together show that the command hands on its arguments, output and status unchanged.
TEST_P(RunCases, InProcess) {
    const RunCase& c = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_anspost(c.arguments, out, err), c.status);
    expect_banner_alone(out.str());
    EXPECT_EQ(err.str(), c.err);
}

TEST_P(RunCases, ThroughTheCommand) {
    const RunCase& c = GetParam();
    const ProcessResult result = testing::run_process({ANSPOST_PATH, c.arguments, dir_.path()});
    EXPECT_EQ(result.status, c.status);
    expect_banner_alone(result.out);
    EXPECT_EQ(result.err, c.err);
}

// The function supplies the last part of the test name, as in
// Cases/RunCases.InProcess/NoArguments, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, RunCases, ::testing::ValuesIn(run_cases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return info.param.name;
                         });

// A FIFO that no one writes to: the run ends at once with its one-line error instead of
// waiting for a writer. Run through the command alone, so that a hang is a killed child.
const RunCase fifo_cases[] = {
    {"ValidationFileIsAFifo",
     {"/mGENERAL", "/vpipe"},
     1,
     "ANSPOST: Unable to open validation file: pipe\n"},
    {"AreaFileIsAFifo",
     {"/mGENERAL", "/vanswers", "/apipe"},
     1,
     "ANSPOST: Unable to open area file: pipe\n"},
};

// Takes over the fixture but forms a suite of its own. The tests of RunCases, InProcess among
// them, are therefore not run with the FIFO rows, where a hang would stop the whole test program.
class FifoCases : public RunCases {};

TEST_P(FifoCases, ThroughTheCommandEndAtOnce) {
    const RunCase& c = GetParam();
    // The 10 is the number of seconds allowed. A child still waiting then is ended by the alarm
    // and gives status -1, which differs from the expected 1.
    const ProcessResult result = testing::run_process({ANSPOST_PATH, c.arguments, dir_.path(), 10});
    EXPECT_EQ(result.status, c.status);
    expect_banner_alone(result.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoCases, ::testing::ValuesIn(fifo_cases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace msgbase
