// list and show: what the commands print of the messages of an area, in both storages.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/run.h"
#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::Message;
using testing::parse_json;
using testing::post_messages;
using testing::run_command;
using testing::run_executable;
using testing::TempDir;

using Storage = testing::TestedStorage;

// Runs list and show on small areas and compares what they print, byte for byte where the layout
// matters. Most tests go through the parameterised fixture, which posts the same two messages to
// either storage; the rest build their own area, some by editing its files after posting. Readable
// output must escape control and stray bytes, while JSON must give them back unchanged. Failures
// must give status 1 and a message on standard error, and the damaged bases show how much is still
// listed beside those reports. Commands run through a helper, as the built executable, or directly
// on substituted streams.
const Storage msg_storage{"msg", 0, "--msg"};
const Storage squish_storage{"squish", type_squish, "--squish"};

// Mixes terminal sequences, a bell, CR LF beside a lone CR, a valid UTF-8 letter, the same letter
// as a single stray byte, and 0x9B. The literal is split after \x9b because a hex escape would
// otherwise take in the digits 31 that follow.
const std::string hostile_text =
    "Hello\r\x1b[2J\x1b]0;title\x07gone\r\ncaf\xc3\xa9 caf\xe9 \x9b"
    "31m\r";

// Two messages: a plain one and one with a reply link, a kludge and hostile bytes everywhere.
std::vector<Message> two_messages() {
    // The text is 8 bytes with its CR, the size that the listings expect.
    Message plain{header_of("Jane Doe", "Sysop", "Questionnaire"), "", "Answers\r"};
    // The subject is split for the same reason as the text above: 1 would be read as part of the
    // escape.
    Message odd{header_of("Bad\xe9Guy", "Sysop",
                          "Re: \x9b"
                          "1m"),
                "\x01MSGID: 1:2/3 1a2b\x01PID: x\x1b[1m", hostile_text};
    // 0x0400 is a bit that show prints as a hex number after the names of the other two.
    odd.header.attributes = attr_private | attr_local | 0x0400;
    odd.header.reply_to = 1;
    return {plain, odd};
}

// GoogleTest builds a new fixture object for each test, so each one gets its own directory and its
// own posted area, and no test sees what another has changed.
class BothStorages : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        path_ = dir_.file("area");
        post_messages(path_, GetParam().type, two_messages());
    }
    // The subcommand, the area's path, then the rest.
    testing::RunResult run(std::vector<std::string> arguments) {
        // The list must already hold the subcommand, or begin() + 1 would lie past the end.
        // {"show", "2"} becomes show, path, 2 and then the storage option.
        arguments.insert(arguments.begin() + 1, path_);
        arguments.push_back(GetParam().option);
        return run_command(dir_.path(), arguments);
    }
    TempDir dir_;
    std::string path_;
};

// The storage name becomes part of the test name, so it has to be alphanumeric.
INSTANTIATE_TEST_SUITE_P(Storages, BothStorages, ::testing::Values(msg_storage, squish_storage),
                         [](const auto& info) { return std::string(info.param.name); });

// Padding counts the escaped form: Bad\xE9Guy takes 10 columns and gets 10 more to fill the field
// of 20. The size column counts stored bytes, not the characters that escaping would make of them.
TEST_P(BothStorages, ListGivesOneSafeLinePerMessage) {
    const auto result = run({"list"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "NUMBER     UID  WRITTEN                SIZE  FROM                 TO                "
              "   SUBJECT\n"
              "     1       1  2026-12-22 03:05:04       8  Jane Doe             Sysop             "
              "   Questionnaire\n"
              "     2       2  2026-12-22 03:05:04      " +
                  std::to_string(hostile_text.size()) +
                  "  Bad\\xE9Guy           Sysop                Re: \\x9B1m\n");
}

// The counterpart of the plain listing: the parsed strings must equal the posted bytes, including
// 0xE9 and 0x9B, which are not valid UTF-8 by themselves.
TEST_P(BothStorages, ListJsonHoldsTheExactBytes) {
    const auto result = run({"list", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json.has_value()) << result.out;
    EXPECT_EQ((*json)["path"].text, path_);
    EXPECT_EQ((*json)["storage"].text, GetParam().name);
    const auto& messages = (*json)["messages"];
    // Has to hold before the elements are indexed below.
    ASSERT_EQ(messages.items.size(), 2u);
    EXPECT_EQ(messages[0]["number"].number, 1);
    EXPECT_EQ(messages[0]["uid"].number, 1);
    EXPECT_EQ(messages[0]["subject"].text, "Questionnaire");
    EXPECT_EQ(messages[0]["text_size"].number, 8);
    EXPECT_EQ(messages[1]["number"].number, 2);
    EXPECT_EQ(messages[1]["from"].text, "Bad\xe9Guy");
    EXPECT_EQ(messages[1]["subject"].text,
              "Re: \x9b"
              "1m");
    EXPECT_EQ(messages[1]["written"].text, "2026-12-22 03:05:04");
    // The checker keeps JSON numbers as doubles, hence the cast.
    EXPECT_EQ(messages[1]["text_size"].number, static_cast<double>(hostile_text.size()));
}

TEST_P(BothStorages, ShowGivesTheHeaderKludgesAndTextWithNoControlSequence) {
    const auto result = run({"show", "2"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The raw bytes are searched for in the whole output first, so one that slips through anywhere
    // fails the test, even in a part that the comparisons below leave out.
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.out.find('\x9b'), std::string::npos);
    EXPECT_EQ(result.out.find('\x07'), std::string::npos);
    const std::string header =
        "Message:    2 (uid 2)\n"
        "From:       Bad\\xE9Guy (1:0/0.0)\n"
        "To:         Sysop (1:0/0.0)\n"
        "Subject:    Re: \\x9B1m\n"
        "Written:    2026-12-22 03:05:04\n"
        "Arrived:    2026-12-22 03:05:04\n";
    // Only the start is compared here; the later part is searched for separately, so lines between
    // the two do not disturb the test.
    EXPECT_EQ(result.out.substr(0, header.size()), header);
    // Control bytes come out in caret form, 0x01 as ^A and escape as ^[, and stray high bytes as
    // \xE9, while the valid UTF-8 letter passes unchanged. Both the lone CR and the CR LF end one
    // line, so no empty line appears between them.
    EXPECT_NE(result.out.find("\nAttributes: private local 0x00000400\n"
                              "Reply to:   1\n"
                              "Control:\n"
                              "  ^AMSGID: 1:2/3 1a2b\n"
                              "  ^APID: x^[[1m\n"
                              "Text:       " +
                              std::to_string(hostile_text.size()) +
                              " bytes\n"
                              "Hello\n"
                              "^[[2J^[]0;title^Ggone\n"
                              "caf\xc3\xa9 caf\\xE9 \\x9B31m\n"),
              std::string::npos)
        << result.out;
}

TEST_P(BothStorages, ShowJsonHoldsTheExactBytes) {
    const auto result = run({"show", "2", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json.has_value()) << result.out;
    EXPECT_EQ((*json)["number"].number, 2);
    EXPECT_EQ((*json)["from"].text, "Bad\xe9Guy");
    EXPECT_EQ((*json)["origin"]["zone"].number, 1);
    // The number carries all the bits, including the one without a name.
    EXPECT_EQ((*json)["attributes"].number, attr_private | attr_local | 0x0400);
    // Three entries for three bits: the unnamed one gets an entry too.
    ASSERT_EQ((*json)["attribute_names"].items.size(), 3u);
    EXPECT_EQ((*json)["attribute_names"][1].text, "local");
    EXPECT_EQ((*json)["reply_to"].number, 1);
    // Message 2 answers message 1, but nothing answers message 2.
    EXPECT_TRUE((*json)["replies"].items.empty());
    EXPECT_EQ((*json)["control"].text, "\x01MSGID: 1:2/3 1a2b\x01PID: x\x1b[1m");
    // The control string is split at its 0x01 bytes, and the parts no longer hold them.
    ASSERT_EQ((*json)["kludges"].items.size(), 2u);
    EXPECT_EQ((*json)["kludges"][0].text, "MSGID: 1:2/3 1a2b");
    EXPECT_EQ((*json)["text"].text, hostile_text);
}

// The area holds two messages, so 3 is the first number past the end. Nothing may reach standard
// output, not even a heading.
TEST_P(BothStorages, ShowOfAMissingMessageIsAnError) {
    const auto result = run({"show", "3"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "msgbase: show: there is no message 3\n");
}

TEST_P(BothStorages, AMissingAreaIsAnErrorAndIsNotMade) {
    const std::string missing = dir_.file("missing");
    // Calls the helper directly because run() would insert the path of the fixture's area, which
    // exists.
    const auto result = run_command(dir_.path(), {"list", missing, GetParam().option});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("msgbase: list: cannot open the ") +
                              (GetParam().type != 0 ? "Squish base " : "*.MSG area ") + missing +
                              ": it does not exist\n");
    // Looks for the bare path and for the .sqd file, so that neither a directory nor a Squish data
    // file can be left behind by an attempt to open the area.
    EXPECT_FALSE(testing::path_exists(missing));
    EXPECT_FALSE(testing::path_exists(missing + ".sqd"));
}

TEST(Show, ALongTextComesWholeInOrder) {
    TempDir dir;
    std::string text;
    // Numbered lines make each stretch of the text different, so a piece that is lost, repeated or
    // swapped changes the result.
    for (int line = 0; text.size() < 200000; ++line) {
        text += "line " + std::to_string(line) + "\r";
    }
    // One write takes at most 65535 bytes of text in this storage: the rest goes on by hand.
    post_messages(dir.file("area"), 0, {{header_of("A", "B", "long"), "", ""}});
    const std::string file = dir.file("area/1.msg");
    // The message was posted with an empty text, so the appended bytes become its text.
    testing::write_file(file, testing::read_file(file) + text);
    const auto result = run_command(dir.path(), {"show", dir.file("area"), "1", "--msg", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parse_json(result.out);
    ASSERT_TRUE(json.has_value());
    const std::string& shown = (*json)["text"].text;
    // The size is checked first because it gives a short, telling failure.
    ASSERT_EQ(shown.size(), text.size());
    // EXPECT_TRUE is used so that a mismatch does not print two texts of 200000 bytes.
    EXPECT_TRUE(shown == text);
}

// The message is posted with no control text of its own, so the kludges shown are made from the
// header's addresses. INTL gives the destination before the origin and leaves out points; the
// origin's point 3 travels in FMPT. Reading the area back must join these again into 2:250/12.3.
TEST(Show, AddressesAndPointsOfAMsgAreaComeFromItsKludges) {
    TempDir dir;
    MessageHeader header = header_of("A", "B", "netmail");
    header.origin = {2, 250, 12, 3};
    header.destination = {1, 105, 42, 0};
    post_messages(dir.file("area"), 0, {{header, "", "hi\r"}});
    const auto result = run_command(dir.path(), {"show", dir.file("area"), "1", "--msg"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("From:       A (2:250/12.3)\nTo:         B (1:105/42.0)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Control:\n  ^AINTL 1:105/42 2:250/12\n  ^AFMPT 3\n"),
              std::string::npos)
        << result.out;
}

struct BadInput {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
};

// The suite below has no name generator, so this text identifies a case in failure reports while
// the test names carry an index.
void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.name;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// The working directory holds AREA.DAT with GENERAL, a *.MSG area of one message.
TEST_P(BadInputs, AreReportedOnStandardErrorWithStatus1) {
    TempDir dir;
    post_messages(dir.file("general"), 0, {{header_of("A", "B", "C"), "", "text\r"}});
    // The commands run with this directory as their working directory, so a tag is looked up here
    // when no --area-file is given.
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, dir.file("general")));
    const auto result = run_command(dir.path(), GetParam().arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The whole of standard error is compared, so a second report or a missing line end fails as
    // well.
    EXPECT_EQ(result.err, GetParam().err);
}

// The numbers probe the edges: 0 lies below the first message, 4294967293 fits 32 bits but is
// refused all the same, and 99999999999 does not fit. -1 never gets as far as being a number, as
// the dash makes it an option. The last case checks that a tag repeated in an error is escaped
// like other output.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"unknown_tag",
                 {"list", "NOSUCH"},
                 "msgbase: list: NOSUCH is not an area of AREA.DAT\n"},
        BadInput{"missing_area_file",
                 {"list", "GENERAL", "--area-file", "NONE.DAT"},
                 "msgbase: list: cannot open the area file NONE.DAT\n"},
        BadInput{"both_storages",
                 {"list", "x", "--msg", "--squish"},
                 "msgbase: list: --squish and --msg exclude each other\n"},
        BadInput{"area_file_with_path",
                 {"show", "x", "1", "--msg", "--area-file=A.DAT"},
                 "msgbase: show: --area-file looks up a tag; --squish and --msg take a path\n"},
        BadInput{
            "letters", {"show", "GENERAL", "one"}, "msgbase: show: one is not a message number\n"},
        BadInput{"zero", {"show", "GENERAL", "0"}, "msgbase: show: 0 is not a message number\n"},
        BadInput{"negative",
                 {"show", "GENERAL", "-1"},
                 "msgbase: show: unknown option -1 (msgbase show --help describes the "
                 "command)\n"},
        BadInput{"special",
                 {"show", "GENERAL", "4294967293"},
                 "msgbase: show: 4294967293 is not a message number\n"},
        BadInput{"too_big",
                 {"show", "GENERAL", "99999999999"},
                 "msgbase: show: 99999999999 is not a message number\n"},
        BadInput{
            "trailing", {"show", "GENERAL", "1x"}, "msgbase: show: 1x is not a message number\n"},
        BadInput{"missing_number",
                 {"show", "GENERAL"},
                 "msgbase: show: needs AREA and a message number\n"},
        BadInput{"no_area", {"list"}, "msgbase: list: needs one AREA\n"},
        BadInput{"hostile_tag",
                 {"list", "\x1b]0;x\x07"},
                 "msgbase: list: ^[]0;x^G is not an area of AREA.DAT\n"}));

TEST(DamagedSquishBase, ShowReportsItOnStandardErrorWithStatus1) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, {{header_of("A", "B", "C"), "", "text\r"}});
    std::string data = testing::read_file(base + ".sqd");
    data.replace(256, 4, std::string(4, '\0'));  // the first frame's signature
    testing::write_file(base + ".sqd", data);

    const auto shown = run_command(dir.path(), {"show", base, "1", "--squish", "--json"});
    EXPECT_EQ(shown.status, 1);
    // Even with --json nothing may be printed before the message is open, or a reader would get
    // half a document.
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err,
              "msgbase: show: message 1 cannot be opened: a file cannot be read or written, or is "
              "damaged\n");
}

// A base of five messages with subjects S1 to S5, one of its frames broken in one way.
struct ChainBreak {
    const char* name;
    int message;         // whose frame header is changed
    std::size_t field;   // offset within the frame header: 0 signature, 4 next, 8 previous
    int value;           // the frame of this message; 0: a place inside the first frame; -1: 0
    const char* listed;  // the subjects list prints, in order
    // The lines expected on standard error; 0 also means that list must exit with status 0.
    std::size_t problems;
};

// In the first case the next link of message 3 is set to the first frame's offset plus 100, where
// no frame begins. The third case is subtler: message 2 names the frame of message 4 as its
// previous one, which is a real frame but the wrong neighbour. Bad links cost no message, while a
// broken signature loses the message it belongs to and no other.
const ChainBreak chain_breaks[] = {
    {"a next link into the middle of a frame", 3, 4, 0, "S1 S2 S3 S4 S5", 1},
    {"a next link of 0 before the last message", 3, 4, -1, "S1 S2 S3 S4 S5", 1},
    {"a previous link that names another frame", 2, 8, 4, "S1 S2 S3 S4 S5", 1},
    {"a broken signature in the middle", 4, 0, -1, "S1 S2 S3 S5", 2},
    {"a broken signature of the first frame", 1, 0, -1, "S2 S3 S4 S5", 2},
    // The walk ends with the messages the base counts: a link past the last is for check.
    {"a next link of the last message into the middle of a frame", 5, 4, 0, "S1 S2 S3 S4 S5", 0},
};

// Reads four bytes, low byte first, by starting at the highest: 2C 01 00 00 gives 300. The caller
// must make sure that at + 4 lies within the string. The unsigned cast keeps bytes above 0x7F from
// spoiling the higher bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The inverse of u32_at: 300 becomes 2C 01 00 00. The result is always four bytes, so it can
// overwrite a field without moving what follows.
std::string u32_bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

TEST(DamagedSquishBase, ListPrintsEveryMessageItCanReadAndReportsTheRest) {
    for (const ChainBreak& broken : chain_breaks) {
        SCOPED_TRACE(broken.name);
        TempDir dir;
        const std::string base = dir.file("mail");
        std::vector<Message> messages;
        for (int i = 1; i <= 5; ++i) {
            messages.push_back({header_of("A", "B", "S" + std::to_string(i)), "", "text\r"});
        }
        post_messages(base, type_squish, messages);
        // The index stays as it was written, so it supplies the true offset of each frame while
        // the data file is being damaged.
        const std::string index = testing::read_file(base + ".sqi");
        // Messages count from 1 and entries take 12 bytes: message 3 has its entry at byte 24.
        const auto frame = [&](int number) { return u32_at(index, 12 * (number - 1)); };
        // Turns the case's code into the bytes to store: a message number becomes that frame's
        // offset, 0 a place 100 bytes into the first frame, and -1 plain zero.
        const std::uint32_t value = broken.value > 0    ? frame(broken.value)
                                    : broken.value == 0 ? frame(1) + 100
                                                        : 0;
        std::string data = testing::read_file(base + ".sqd");
        data.replace(frame(broken.message) + broken.field, 4, u32_bytes(value));
        testing::write_file(base + ".sqd", data);

        const auto listed = run_command(dir.path(), {"list", base, "--squish"});
        EXPECT_EQ(listed.status, broken.problems == 0 ? 0 : 1);
        std::string subjects;
        std::size_t lines = 0;
        // Starts after the heading. With no line end in the output, npos + 1 wraps to 0.
        for (std::size_t at = listed.out.find('\n') + 1; at < listed.out.size();
             at = listed.out.find('\n', at) + 1) {
            const std::size_t end = listed.out.find('\n', at);
            // The subject is the last column, so it is what follows the last space of the line.
            // This works because the subjects S1 to S5 hold no spaces themselves.
            subjects += (subjects.empty() ? "" : " ") +
                        listed.out.substr(listed.out.rfind(' ', end) + 1,
                                          end - listed.out.rfind(' ', end) - 1);
            ++lines;
        }
        EXPECT_EQ(subjects, broken.listed) << listed.out;
        EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), broken.problems)
            << listed.err;
        // Each report line must carry the full prefix, which is 15 characters long.
        for (std::size_t at = 0; at < listed.err.size(); at = listed.err.find('\n', at) + 1) {
            EXPECT_EQ(listed.err.compare(at, 15, "msgbase: list: "), 0) << listed.err;
        }
    }
}

// A stream that takes nothing, as standard output on a full disk.
class FullOutput : public std::streambuf {
  protected:
    // No buffer is ever set, so the first character written already lands here, and the
    // end-of-file result makes the stream go bad.
    int overflow(int) override { return traits_type::eof(); }
};

TEST(Output, AFailedWriteToStandardOutputIsReportedWithStatus1) {
    TempDir dir;
    const std::string base = dir.file("mail");
    post_messages(base, type_squish, {{header_of("A", "B", "C"), "", "text\r"}});
    // Covers help as well as commands that read an area. The base is intact, so the failed write
    // is the sole reason for status 1.
    const std::vector<std::string> runs[] = {
        {"--help"}, {"list", base, "--squish"}, {"check", base, "--squish"}, {"list", "--help"}};
    for (const std::vector<std::string>& arguments : runs) {
        // A run of one argument repeats it in the trace, which avoids reading past the end.
        SCOPED_TRACE(arguments.front() + " " + arguments[arguments.size() > 1 ? 1 : 0]);
        FullOutput full;
        std::ostream out(&full);
        std::ostringstream err;
        // Called in this process because the output stream has to be replaced by the one that
        // fails.
        EXPECT_EQ(cli::run_msgbase(arguments, out, err), 1);
        EXPECT_EQ(err.str(), "msgbase: cannot write the output\n");
    }
}

// Runs the built executable, with no storage option, so the argument is a tag. The lower-case
// general must find GENERAL, and the record's relative path must lead to the area in the working
// directory.
TEST(List, ThroughTheCommandWithTheDefaultAreaFile) {
    TempDir dir;
    post_messages(dir.file("general"), 0, {{header_of("Jane", "Sysop", "Hi"), "", "text\r"}});
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "general"));
    const auto listed = run_executable(dir.path(), {"list", "general"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "NUMBER     UID  WRITTEN                SIZE  FROM                 TO                "
              "   SUBJECT\n"
              "     1       1  2026-12-22 03:05:04       5  Jane                 Sysop             "
              "   Hi\n");
    const auto shown = run_executable(dir.path(), {"show", "GENERAL", "1", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Just the form is checked here; the JSON fields have their own tests above.
    EXPECT_TRUE(parse_json(shown.out).has_value()) << shown.out;
    const auto missing = run_executable(dir.path(), {"show", "GENERAL", "2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "msgbase: show: there is no message 2\n");
}

}  // namespace
}  // namespace msgbase
