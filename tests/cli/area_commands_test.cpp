// areas and add-area: the records of an area definition file, and records that anspost finds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "msgbase/msgbase.h"
#include "support/platform.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "msgbase/area_file.h"
#include "tool/run.h"

namespace msgbase {
namespace {

using testing::parse_json;
using testing::path_exists;
using testing::read_file;
using testing::run_command;
using testing::run_executable;
using testing::TempDir;
using testing::write_file;

// Runs add-area and areas against area files in fresh temporary directories and compares exit
// status, both output streams and the stored bytes with exact expectations. Records that add-area
// writes are read back with find_area or read_area_records, and records written by
// append_area_record or as raw blocks are shown through areas. Refused command lines form one
// table for a parameterised test. The tests of concurrent runs fork children that block on a pipe,
// so the parent has to close its own ends after the last fork and only then wait for the children.
// Two tests carry a new area on through anspost and list.
TEST(AddArea, MakesTheFileAndAppendsRecordsThatTheLookupFinds) {
    TempDir dir;
    const auto first = run_command(dir.path(), {"add-area", "AREA.DAT", "GENERAL", "mail/general"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "added GENERAL (*.MSG area mail/general) to AREA.DAT\n");
    EXPECT_EQ(first.err,
              "msgbase: add-area: warning: the path mail/general is relative; anspost and "
              "msgbase take it from the directory they run in\n");
    const auto second = run_command(
        dir.path(), {"add-area", "AREA.DAT", "ECHOES", "mail/echo", "--squish", "--echo"});
    EXPECT_EQ(second.status, 0) << second.err;

    // Exactly two blocks: the second run appended its record and neither replaced nor padded the
    // first.
    EXPECT_EQ(read_file(dir.file("AREA.DAT")).size(), 2 * area_block_size);
    AreaLookup found;
    // Lower case on purpose: the record holds ECHOES, and the lookup matches tags without regard
    // to case.
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "echoes", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "mail/echo");
    // storage_type is a set of bits. --squish and --echo each add one, and a run with neither
    // option stores 0, as GENERAL shows below.
    EXPECT_EQ(found.storage_type, type_squish | type_echo);
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "GENERAL", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "mail/general");
    EXPECT_EQ(found.storage_type, 0);
}

// One command line that add-area must refuse, with the exact text expected on standard error, its
// newline included. The name serves only to tell the cases apart when a failure is printed.
struct RefusedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class AddAreaRefuses : public ::testing::TestWithParam<RefusedCase> {};

// AREA.DAT holds GENERAL; the file is left as it was.
TEST_P(AddAreaRefuses, WithOneLineOnStandardErrorAndTheFileUnchanged) {
    TempDir dir;
    // The one record that the duplicate case collides with. Its tag is upper case while that case
    // asks for general, so the refusal also shows that duplicates are found across case.
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "general"));
    // A file that is not made of area records, for the other_record_length case. It is there in
    // every case, and so is checked for changes in every case.
    write_file(dir.file("OTHER.DAT"), std::string(1000, 'x'));
    // Taken before the run and compared byte for byte after it, so that a refusal which had
    // already written part of a record would show.
    const std::string before = read_file(dir.file("AREA.DAT"));

    const auto result = run_command(dir.path(), GetParam().arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(read_file(dir.file("AREA.DAT")), before);
    EXPECT_EQ(read_file(dir.file("OTHER.DAT")), std::string(1000, 'x'));
}

// The limits are tried one step past their end: ABCDEFGHIJ has ten characters where nine are
// allowed, and the long path has 1070 bytes where 1069 are. Control bytes come back in caret form,
// byte 1 as ^A and escape as ^[, so an argument cannot send sequences to the terminal through the
// error text. The last tag has 16 bytes and also holds control bytes; the length is what gets
// reported, so that check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddAreaRefuses,
    ::testing::Values(
        RefusedCase{"duplicate",
                    {"add-area", "AREA.DAT", "general", "elsewhere"},
                    "msgbase: add-area: an area tagged GENERAL is already in AREA.DAT\n"},
        RefusedCase{"ten_characters",
                    {"add-area", "AREA.DAT", "ABCDEFGHIJ", "x"},
                    "msgbase: add-area: ABCDEFGHIJ is too long to be an area tag (at most 9 "
                    "characters)\n"},
        RefusedCase{"empty_tag",
                    {"add-area", "AREA.DAT", "", "x"},
                    "msgbase: add-area: the tag is empty\n"},
        RefusedCase{"empty_path",
                    {"add-area", "AREA.DAT", "NEW", ""},
                    "msgbase: add-area: the path is empty\n"},
        RefusedCase{"path_too_long",
                    {"add-area", "AREA.DAT", "NEW", std::string(1070, 'p')},
                    "msgbase: add-area: the path is longer than 1069 bytes\n"},
        RefusedCase{"other_record_length",
                    {"add-area", "OTHER.DAT", "NEW", "x"},
                    "msgbase: add-area: OTHER.DAT does not hold records of 1120 bytes; a record "
                    "added to it would not be found\n"},
        RefusedCase{"missing_arguments",
                    {"add-area", "AREA.DAT", "NEW"},
                    "msgbase: add-area: needs FILE TAG PATH\n"},
        RefusedCase{"unknown_option",
                    {"add-area", "AREA.DAT", "NEW", "x", "--zone"},
                    "msgbase: add-area: unknown option --zone (msgbase add-area --help "
                    "describes the command)\n"},
        RefusedCase{"tag_with_a_space",
                    {"add-area", "AREA.DAT", "NEW TAG", "x"},
                    "msgbase: add-area: the tag NEW TAG holds a space or a control byte\n"},
        RefusedCase{"tag_with_a_control_byte",
                    {"add-area", "AREA.DAT", "NEW\x01", "x"},
                    "msgbase: add-area: the tag NEW^A holds a space or a control byte\n"},
        RefusedCase{"squish_path_with_its_data_extension",
                    {"add-area", "AREA.DAT", "NEW", "/bbs/mail.SQD", "--squish"},
                    "msgbase: add-area: a Squish base is named without its extension: "
                    "/bbs/mail, not /bbs/mail.SQD\n"},
        RefusedCase{"squish_path_with_its_index_extension",
                    {"add-area", "AREA.DAT", "NEW", "mail.sqi", "--squish"},
                    "msgbase: add-area: a Squish base is named without its extension: "
                    "mail, not mail.sqi\n"},
        RefusedCase{"hostile_tag",
                    {"add-area", "AREA.DAT", "\x1b[2J\x1b[31mLONGTAG", "x"},
                    "msgbase: add-area: ^[[2J^[[31mLONGTAG is too long to be an area tag (at "
                    "most 9 characters)\n"}));

// Starts a child process that runs add-area once the gate (a pipe) opens: when every copy
// of its write end is closed. Gives its pid.
pid_t add_area_when_opened(const int gate[2], const std::string& directory,
                           const std::string& tag) {
    // Text still in the stdio buffers would be copied into the child by fork and could then be
    // written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The child first closes its own copy of the write end. A pipe reports end of file only when
    // no write end is left open, so a child that kept its copy would wait for itself for ever. It
    // leaves through _exit, which keeps it from returning into the test program and running the
    // remaining tests a second time.
    if (child == 0) {
        ::close(gate[1]);
        char byte = 0;
        // Blocks until the gate opens. read gives 0 only at end of file; a byte or an error makes
        // opened false, and the child then ends with 3, which the callers do not accept as a
        // result of add-area.
        const bool opened = ::read(gate[0], &byte, 1) == 0;
        const auto result = run_command(directory, {"add-area", "AREA.DAT", tag, "mail/" + tag});
        ::_exit(opened ? result.status : 3);
    }
    // Only the parent gets here. It has to pass the pid to exit_status, which collects the child.
    return child;
}

// Waits for the child to end and gives its exit status. A failed wait or a child killed by a
// signal gives -1, which no exit status can equal, so a crash is not taken for a refusal.
int exit_status(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Eight processes add to one file that does not exist yet: four with the same tag and four with
// tags of their own. Looking for a duplicate and appending must act as one step, or two runs could
// both find SAME missing, or one record could overwrite another.
TEST(AddArea, RunsAtOnceAddEachTagOnceAndLoseNoRecord) {
    TempDir dir;
    int gate[2];
    // The pipe must exist before the first fork, since the children get their ends by inheriting
    // them.
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> same;
    std::vector<pid_t> others;
    // All eight are started while the parent still holds the write end, so none can pass the gate
    // early. Closing it after the loop lets them go at nearly the same moment.
    for (int run = 0; run < 4; ++run) {
        same.push_back(add_area_when_opened(gate, dir.path(), "SAME"));
        others.push_back(add_area_when_opened(gate, dir.path(), "TAG" + std::to_string(run)));
    }
    ::close(gate[1]);
    ::close(gate[0]);
    int added = 0;
    for (const pid_t child : same) {
        const int status = exit_status(child);
        // 0 is the run that added SAME and 1 is a refusal as a duplicate. A 3 from the gate or a
        // -1 from a crash fails here.
        EXPECT_TRUE(status == 0 || status == 1) << status;
        added += status == 0 ? 1 : 0;
    }
    // One winner, whichever process it is; the other three are refused.
    EXPECT_EQ(added, 1);
    for (const pid_t child : others) {
        EXPECT_EQ(exit_status(child), 0);
    }
    std::vector<AreaRecord> records;
    ASSERT_EQ(read_area_records(dir.file("AREA.DAT"), records), LookupResult::searched);
    // A multiset keeps a tag that was stored twice, which a set would hide. It also sorts, so the
    // order in which the processes reached the file does not matter.
    std::multiset<std::string> tags;
    for (const AreaRecord& record : records) {
        tags.insert(record.area_tag);
    }
    EXPECT_EQ(tags, (std::multiset<std::string>{"SAME", "TAG0", "TAG1", "TAG2", "TAG3"}));
    // One block for SAME and four for the other tags. The size also shows a torn or half-written
    // record that the reader might pass over.
    EXPECT_EQ(read_file(dir.file("AREA.DAT")).size(), 5 * area_block_size);
}

// The test takes the lock itself and so plays the other run. add-area must wait for it instead of
// failing or writing regardless.
TEST(AddArea, WaitsWhileAnotherRunHoldsTheFile) {
    TempDir dir;
    // file_create makes the file here, so it exists and is empty while the child waits.
    const int held = platform().open_file(dir.file("AREA.DAT").c_str(), file_write | file_create);
    ASSERT_GE(held, 0);
    // The lock covers one byte from offset 0, although the file has no bytes yet. It has to be
    // held before the child is started.
    ASSERT_EQ(platform().lock_range(held, 0, 1), 0);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = add_area_when_opened(gate, dir.path(), "LATE");
    ::close(gate[1]);
    ::close(gate[0]);
    // Nothing tells the parent that the child has come to the lock, so it is given 300 ms to start
    // and try.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(dir.file("AREA.DAT")), "");  // still waiting
    // The lock has to go before exit_status is called: the child waits for the lock, and the
    // parent would wait for the child.
    ASSERT_EQ(platform().unlock_range(held, 0, 1), 0);
    EXPECT_EQ(exit_status(child), 0);
    platform().close_file(held);
    AreaLookup found;
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "LATE", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "mail/LATE");
}

// The counterpart of the warning about a relative path: standard error must stay empty. With
// --squish the confirmation says Squish base where it otherwise says *.MSG area.
TEST(AddArea, AnAbsolutePathIsAddedWithoutAWarning) {
    TempDir dir;
    const auto result =
        run_command(dir.path(), {"add-area", "AREA.DAT", "MAIL", dir.file("mail"), "--squish"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "added MAIL (Squish base " + dir.file("mail") + ") to AREA.DAT\n");
}

// The longest tag that is accepted; the ten_characters case above is one longer and is refused.
TEST(AddArea, NineCharactersAreATag) {
    TempDir dir;
    const auto result = run_command(dir.path(), {"add-area", "AREA.DAT", "ABCDEFGHI", "x"});
    EXPECT_EQ(result.status, 0) << result.err;
    AreaLookup found;
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "ABCDEFGHI", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "x");
}

// The tag is spelled in three ways, NEWUSERS when added, newusers for anspost and NewUsers for
// list, and each has to reach the same record.
TEST(AddArea, ThenAnspostPostsIntoTheAreaAndListShowsTheMessage) {
    TempDir dir;
    const std::string areas = dir.file("AREA.DAT");
    ASSERT_EQ(run_command(dir.path(), {"add-area", areas, "NEWUSERS", dir.file("newusers")}).status,
              0);
    // The name before the tab on the first line that is not empty becomes the sender of the
    // message, as the listing shows below.
    write_file(dir.file("ANSWERS.TXT"), "\r\nJane Doe\tnew caller\r\nCity: Springfield\r\n");

    std::ostringstream out;
    std::ostringstream err;
    // run_anspost is called directly and is given no directory to work in, so the area file, the
    // answers file and the area path are all passed through dir.file.
    EXPECT_EQ(run_anspost({"/mnewusers", "/v" + dir.file("ANSWERS.TXT"), "/a" + areas}, out, err),
              run_succeeded)
        << err.str();
    EXPECT_EQ(err.str(), "");

    const auto listed =
        run_command(dir.path(), {"list", "NewUsers", "--area-file", areas, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto json = parse_json(listed.out);
    ASSERT_TRUE(json.has_value()) << listed.out;
    // Asserted before the items are read, so that a missing message stops the test instead of
    // indexing an empty array.
    ASSERT_EQ((*json)["messages"].items.size(), 1u);
    EXPECT_EQ((*json)["messages"][0]["from"].text, "Jane Doe");
    EXPECT_EQ((*json)["messages"][0]["to"].text, "Sysop");
    EXPECT_EQ((*json)["messages"][0]["subject"].text, "Questionnaire");
}

// The same path through the built programs, with relative names throughout. Both start in
// dir.path(), so squish means the same base to each of them, and anspost finds AREA.DAT there
// without the /a option.
TEST(AddArea, ThenAnspostPostsIntoASquishAreaThroughTheCommands) {
    TempDir dir;
    const auto added =
        run_executable(dir.path(), {"add-area", "AREA.DAT", "SQUISH", "squish", "--squish"});
    ASSERT_EQ(added.status, 0) << added.err;
    write_file(dir.file("ANSWERS.TXT"), "\r\nJane Doe\tnew caller\r\n");
    const testing::ProcessResult posted =
        testing::run_process({ANSPOST_PATH, {"/mSQUISH", "/vANSWERS.TXT"}, dir.path()});
    ASSERT_EQ(posted.status, 0) << posted.err;
    // The area path has no extension. The base adds .sqd itself, which is why add-area refuses a
    // path that already ends in one.
    EXPECT_TRUE(path_exists(dir.file("squish.sqd")));

    const auto listed = run_executable(dir.path(), {"list", "SQUISH"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The spaces around the names, and the newline after the subject below, make each match a
    // whole column and not part of a longer word.
    EXPECT_NE(listed.out.find(" Jane Doe "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" Sysop "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" Questionnaire\n"), std::string::npos) << listed.out;
}

// areas is given no file name and reads AREA.DAT in its working directory. A storage type of 0 is
// listed as msg without echo.
TEST(Areas, ListsEachRecordWithItsStorageEchoBitAndPath) {
    TempDir dir;
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "/bbs/general"));
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "FIDONEWS", type_squish | type_echo,
                                   "/bbs/fidonews"));
    const auto result = run_command(dir.path(), {"areas"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "TAG       STORAGE ECHO PATH\n"
              "GENERAL   msg     no   /bbs/general\n"
              "FIDONEWS  squish  yes  /bbs/fidonews\n");
    EXPECT_EQ(result.err, "");
}

TEST(Areas, JsonHoldsTheFieldsExactly) {
    TempDir dir;
    // The tag has nine characters, among them a quote and a backslash, which JSON must escape. The
    // path holds an escape byte and 0xE9, which is not valid UTF-8 here, and both must come back
    // unchanged from the parser.
    ASSERT_TRUE(append_area_record(dir.file("A.DAT"), "GEN\"ER\\AL", 0x0182, "p\xe9th\x1b"));
    const auto result = run_command(dir.path(), {"areas", "A.DAT", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json.has_value()) << result.out;
    EXPECT_EQ((*json)["area_file"].text, "A.DAT");
    const auto& area = (*json)["areas"][0];
    EXPECT_EQ(area["tag"].text, "GEN\"ER\\AL");
    EXPECT_EQ(area["storage"].text, "squish");
    EXPECT_TRUE(area["echo"].boolean);
    // The number is given as stored, beside the storage and echo values that are drawn from its
    // bits.
    EXPECT_EQ(area["storage_type"].number, 0x0182);
    EXPECT_EQ(area["path"].text, "p\xe9th\x1b");
    EXPECT_EQ((*json)["areas"].items.size(), 1u);
}

// areas has to list what a lookup would look at, no more and no less, so that its output explains
// why a tag is found or not. Both files here must give the same single line.
TEST(Areas, ListsTheRecordsTheLookupExamines) {
    TempDir dir;
    AreaRecord record{};
    record.record_length = 0;  // the lookup ends after the first record
    // copy writes no terminating zero. The braces that initialise record have cleared both arrays,
    // which supplies it.
    std::string("FIRST").copy(record.area_tag, 5);
    std::string("first").copy(record.area_path, 5);
    std::uint8_t block[area_block_size];
    encode_area_record(record, AreaBlock(block));
    // Pointer and length are both given because the block holds zero bytes, at which a string
    // built from the pointer alone would end.
    const std::string first(reinterpret_cast<const char*>(block), area_block_size);
    // Two equal records, of which one must be listed: a second FIRST line would mean that areas
    // read on past the zero length.
    write_file(dir.file("ZERO.DAT"), first + first);
    write_file(dir.file("SHORT.DAT"), first.substr(0, 60));  // examined although cut short

    for (const char* file : {"ZERO.DAT", "SHORT.DAT"}) {
        const auto result = run_command(dir.path(), {"areas", file});
        EXPECT_EQ(result.status, 0) << file;
        EXPECT_EQ(result.out, "TAG       STORAGE ECHO PATH\nFIRST     msg     no   first\n")
            << file;
    }
}

// A file without records is a valid area file: status 0 and an empty array, unlike the missing
// file in the next test.
TEST(Areas, AnEmptyFileHasNoRecords) {
    TempDir dir;
    write_file(dir.file("AREA.DAT"), "");
    const auto result = run_command(dir.path(), {"areas", "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"area_file\":\"AREA.DAT\",\"areas\":[]}\n");
}

TEST(Areas, AMissingFileIsAnError) {
    TempDir dir;
    const auto result = run_command(dir.path(), {"areas", "NONE.DAT"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "msgbase: areas: cannot open the area file NONE.DAT\n");
}

TEST(Areas, ThroughTheCommand) {
    TempDir dir;
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "general"));
    const auto listed = run_executable(dir.path(), {"areas"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "TAG       STORAGE ECHO PATH\nGENERAL   msg     no   general\n");
    const auto missing = run_executable(dir.path(), {"areas", "NONE.DAT"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "msgbase: areas: cannot open the area file NONE.DAT\n");
    // Listing must not create the file it failed to open, or the next run would report an empty
    // area file instead of an error.
    EXPECT_FALSE(path_exists(dir.file("NONE.DAT")));
}

}  // namespace
}  // namespace msgbase
