// check's exit status tells a whole area (0) from a damaged one (1) and from one it could not
// look at (2), so that a script repairs only what is damaged; --json says the same.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/support/platform_layer.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::parse_json;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// Builds a small directory with a Squish base and a *.MSG area, then runs check on it whole,
// damaged, unreadable or wrongly named. Damage is made by editing the data file. Refused reads
// come from a platform layer that is in force while its object lives, and it reaches check because
// run_command works inside this process. The JSON tests parse the output and compare it with the
// exit status and, for a damaged base, with standard error. This message is the content of each
// area.
const testing::Message plain{header_of("Jane", "Sysop", "Hi"), "", "text\r"};

// Opens of files whose path ends so are refused as a file without read permission is (the
// tests run as root, for whom file modes refuse nothing).
class PermissionDenied final : public testing::PlatformLayer {
  public:
    explicit PermissionDenied(std::string ending) : ending_(std::move(ending)) {}

  private:
    // Only the named file is refused: with mail.sqd as the ending, mail.sqi and AREA.DAT still
    // open, so check gets as far as the data file before it fails.
    int open_file(const char* path, unsigned flags) override {
        if (std::string_view(path).ends_with(ending_)) {
            // A refused open has to set errno as the system would, because the expected messages
            // quote its text.
            errno = EACCES;
            return -1;
        }
        return below().open_file(path, flags);
    }

    // Compared with the end of the path, so it matches whatever directory stands in front.
    std::string ending_;
};

// A working directory with AREA.DAT naming MAIL (a Squish base of two messages) and GENERAL
// (a *.MSG area of one).
class CheckStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        post_messages(dir.file("mail"), type_squish, {plain, plain});
        post_messages(dir.file("general"), 0, {plain});
        // The paths are relative, which works because run_command is given dir.path() as its
        // directory in every test.
        ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "MAIL", type_squish, "mail"));
        ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "general"));
    }

    // Changes one field and leaves the file's length and its messages alone. To be called after
    // SetUp has made the base, and after any check that expects it whole.
    void damage_the_count() {
        std::string data = read_file(dir.file("mail.sqd"));
        // The count is four bytes at offset 4, lowest byte first. The length is passed to the
        // string because the literal would otherwise end at its first zero byte.
        data.replace(4, 4, std::string("\x05\0\0\0", 4));  // message_count 5 of 2
        write_file(dir.file("mail.sqd"), data);
    }

    TempDir dir;
};

// A command line that leaves the area unchecked, with the exact error text. The name also becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct UncheckedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
};

// Found by argument-dependent lookup; without it a failure would print the struct as raw bytes.
void PrintTo(const UncheckedCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the prepared directory of CheckStatus with a parameter, so each case starts with its own
// AREA.DAT and whole areas.
class CouldNotCheck : public CheckStatus, public ::testing::WithParamInterface<UncheckedCase> {};

TEST_P(CouldNotCheck, GivesStatus2AndSaysWhy) {
    const auto result = run_command(dir.path(), GetParam().arguments);
    EXPECT_EQ(result.status, 2);
    // Nothing goes to standard output, so a script cannot take a summary line for a verdict.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().err);
}

// The cases cover the area file, the lookup of the tag, both storage kinds and the command line
// itself. A usage error gives 2 as well, because 1 would make a script repair an area that nobody
// looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, CouldNotCheck,
    ::testing::Values(
        UncheckedCase{"UnknownTag",
                      {"check", "NOSUCH"},
                      "msgbase: check: NOSUCH is not an area of AREA.DAT\n"},
        UncheckedCase{"MissingAreaFile",
                      {"check", "MAIL", "--area-file", "OTHER.DAT"},
                      "msgbase: check: cannot open the area file OTHER.DAT\n"},
        UncheckedCase{"MissingSquishFiles",
                      {"check", "none", "--squish"},
                      "msgbase: check: there is no Squish base none (its .sqd and .sqi files)\n"},
        UncheckedCase{"MissingDirectory",
                      {"check", "none", "--msg"},
                      "msgbase: check: cannot list the *.MSG area directory none\n"},
        UncheckedCase{"NoArea", {"check"}, "msgbase: check: needs one AREA\n"},
        UncheckedCase{"UnknownOption",
                      {"check", "MAIL", "--fix"},
                      "msgbase: check: unknown option --fix (msgbase check --help describes "
                      "the command)\n"}),
    [](const ::testing::TestParamInfo<UncheckedCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(CheckStatus, AnUnreadableDataFileIsNotCheckedRatherThanCalledDamaged) {
    // A named object, not a temporary: the refusal has to last through the run on the next line.
    const PermissionDenied refused("mail.sqd");
    const auto result = run_command(dir.path(), {"check", "MAIL"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The reason is taken from strerror here too, since its wording depends on the system's C
    // library.
    EXPECT_EQ(result.err,
              std::string("msgbase: check: cannot read mail.sqd: ") + std::strerror(EACCES) + "\n");
}

TEST_F(CheckStatus, AnUnreadableMessageFileIsNotCheckedRatherThanCalledDamaged) {
    // The slash keeps the ending from matching a longer name such as 11.msg.
    const PermissionDenied refused("/1.msg");
    const auto result = run_command(dir.path(), {"check", "GENERAL"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("msgbase: check: 1.msg: cannot be read: ") +
                              std::strerror(EACCES) + "\n");
}

TEST_F(CheckStatus, WholeAndDamagedAreasGive0And1) {
    EXPECT_EQ(run_command(dir.path(), {"check", "MAIL"}).status, 0);
    EXPECT_EQ(run_command(dir.path(), {"check", "GENERAL"}).status, 0);
    // The damage comes after the whole base has given 0, so the change of status is due to the
    // count alone.
    damage_the_count();
    EXPECT_EQ(run_command(dir.path(), {"check", "MAIL"}).status, 1);
}

TEST_F(CheckStatus, JsonOfAWholeBase) {
    const auto result = run_command(dir.path(), {"check", "MAIL", "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // One line, ended once: scripts that read line by line meet no blank line after it.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json) << result.out;
    EXPECT_EQ((*json)["path"].text, "mail");
    EXPECT_EQ((*json)["storage"].text, "squish");
    EXPECT_EQ((*json)["status"].text, "clean");
    EXPECT_TRUE((*json)["problems"].items.empty());
    EXPECT_TRUE((*json)["unchecked"].items.empty());
}

TEST_F(CheckStatus, JsonOfADamagedBaseListsWhatStandardErrorSays) {
    damage_the_count();
    const auto result = run_command(dir.path(), {"check", "MAIL", "--json"});
    EXPECT_EQ(result.status, 1);
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json) << result.out;
    EXPECT_EQ((*json)["status"].text, "damaged");
    std::string reported;
    // Rebuilds standard error from the JSON, with the prefix and newline that the plain lines
    // have, so a problem missing from either side or out of order shows.
    for (const auto& problem : (*json)["problems"].items) {
        reported += "msgbase: check: " + problem.text + "\n";
    }
    // Needed beside the comparison below, which two empty strings would also pass.
    EXPECT_FALSE((*json)["problems"].items.empty());
    EXPECT_EQ(reported, result.err);
}

// With --json a failure still gives a full object on standard output, unlike the plain form, which
// leaves it empty.
TEST_F(CheckStatus, JsonOfAnAreaThatCouldNotBeChecked) {
    const auto result = run_command(dir.path(), {"check", "gone", "--msg", "--json"});
    EXPECT_EQ(result.status, 2);
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json) << result.out;
    EXPECT_EQ((*json)["storage"].text, "msg");
    EXPECT_EQ((*json)["status"].text, "unchecked");
    // Asserted before the first item is read, so that an empty array stops the test here.
    ASSERT_EQ((*json)["unchecked"].items.size(), 1u);
    EXPECT_EQ((*json)["unchecked"][0].text, "cannot list the *.MSG area directory gone");
}

}  // namespace
}  // namespace msgbase
