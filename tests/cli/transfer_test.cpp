// export, import and copy: mail out of an area and back, in both storages, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/mbox_read.h"
#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::Message;
using testing::post_messages;
using testing::read_file;
using testing::run_command;
using testing::run_executable;
using testing::TempDir;
using testing::write_file;

using Storage = testing::TestedStorage;

// Type 0 stands for the *.MSG storage throughout these tests; to_option names the storage of a
// copy's target.
const Storage msg_storage{"msg", 0, "--msg", "--to-msg"};
const Storage squish_storage{"squish", type_squish, "--squish", "--to-squish"};

Message message(const std::string& from, const std::string& subject, std::string control,
                std::string text) {
    return {header_of(from, "Sysop", subject), std::move(control), std::move(text)};
}

// Texts of every kind an export must carry back: charsets named or not, every line-end
// style, "From " lines, control bytes, kludges that are no ASCII.
std::vector<Message> varied_messages() {
    // Literals are split where the letter after a hex escape is itself a hex digit: \x01 followed
    // directly by CHRS would take the C into the escape. The text with a NUL gives its length, 4,
    // since a plain char pointer would end it after the a. The tests address messages by position
    // and expect 12 of them, so a new message belongs at the end and changes those counts.
    std::vector<Message> messages = {
        message("Jane Doe", "Questionnaire", "", "Answers\rFrom the start\r>From quoted\r"),
        message("J\x94rg M\x81ller", "Caf\x82 au lait",
                "\x01MSGID: 2:5020/1042.1 5f3c2a10\x01REPLY: 2:5020/99 1a2b\x01"
                "CHRS: CP437 2\x01TZUTC: -0500",
                "Gr\x81\xe1"
                "e aus M\x81nchen\r\xc9\xcd\xbb box\r"),
        message("\x88\xa8\xa0\xad", "\x8f\xe0\xa8\xa2\xa5\xe2",
                "\x01"
                "CHRS: CP866 2\x01TZUTC: 0100",
                "\x8f\xe0\xa8\xa2\xa5\xe2 \xac\xa8\xe0\r"),
        message("Ren\xe9", "na\xefve",
                "\x01"
                "CHRS: LATIN-1 2",
                "d\xe9j\xe0 vu\r"),
        message("Zo\xc3\xab", "UTF-8 \xe2\x9c\x93",
                "\x01"
                "CHRS: UTF-8 4",
                "\xe2\x9c\x93 ok\r"),
        message("Unnamed", "raw", "", "caf\x82 without CHRS\r"),
        message("Lines", "lf and crlf", "\x01PID: x\x1b[1m", "unix\nlines\n"),
        message("Lines", "crlf", "", "dos\r\nlines\r\n"),
        message("Lines", "mixed", "\x01", "cr\rlf\ncrlf\r\n"),
        message("Lines", "unterminated",
                "\x01"
                "CHRS: BOGUS 2",
                "no end"),
        message("Quote \"me\" \\", "  spaced  subject ", "", ""),
        message("Nul", "nul",
                "\x01"
                "FLAGS DIR",
                std::string("a\0b\r", 4)),
    };
    messages[0].header.reply_to = 7;
    messages[0].header.replies[0] = 9;
    messages[1].header.origin = {2, 5020, 1042, 1};
    messages[1].header.destination = {2, 5020, 99, 0};
    messages[2].header.attributes = attr_private | attr_local | 0x0400;
    // The shifts pack day 0, month 13 and year 1980 + 46 = 2026, with all time bits set. No
    // calendar has such a stamp, so it can survive an export only if the raw value travels along
    // with any formatted date.
    messages[3].header.written = {static_cast<std::uint16_t>(0 | 13 << 5 | 46 << 9), 0xFFFF};
    return messages;
}

class Transfer : public ::testing::TestWithParam<Storage> {
  protected:
    std::string area(const std::string& name) const { return dir_.file(name); }
    testing::RunResult run(std::vector<std::string> arguments) const {
        return run_command(dir_.path(), arguments);
    }
    // Passes the option of the storage under test, so an area in another storage needs a direct
    // run with its own option, as in the copy test.
    testing::RunResult export_area(const std::string& path,
                                   const std::string& format = "mbox") const {
        return run({"export", path, GetParam().option, "--format", format});
    }
    TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Storages, Transfer, ::testing::Values(msg_storage, squish_storage),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal exports show that the import lost nothing the mbox form carries. A loss in the first
// export would look the same in both, so the next test compares with the posted messages instead.
TEST_P(Transfer, ExportImportExportGivesTheSameBytes) {
    post_messages(area("first"), GetParam().type, varied_messages());
    const auto first = export_area(area("first"));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    write_file(dir_.file("first.mbox"), first.out);

    const auto imported =
        run({"import", area("second"), dir_.file("first.mbox"), GetParam().option});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "12 messages imported\n");
    const auto second = export_area(area("second"));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
}

// Parses the mbox in this process without a second area, so a difference points at the export or
// the parser and not at the storing of an import.
TEST_P(Transfer, ImportGivesBackEveryStoredByte) {
    const std::vector<Message> messages = varied_messages();
    post_messages(area("first"), GetParam().type, messages);
    const auto first = export_area(area("first"));
    ASSERT_EQ(first.status, 0) << first.err;
    std::istringstream mbox(first.out);
    cli::MboxReader reader(mbox);
    std::string entry;
    std::size_t index = 0;
    for (; reader.next(entry); ++index) {
        // Message 0 has a body line that starts with the word From and a space. Left unquoted it
        // would begin a new entry, and the surplus entry would index past the end of messages.
        ASSERT_LT(index, messages.size());
        cli::MessageParts parts;
        std::string problem;
        ASSERT_TRUE(cli::parse_mbox_entry(entry, parts, problem)) << problem;
        const Message& posted = messages[index];
        EXPECT_EQ(parts.text, posted.text) << index;
        EXPECT_EQ(std::string(parts.header.from_name), std::string(posted.header.from_name));
        EXPECT_EQ(std::string(parts.header.subject), std::string(posted.header.subject));
        EXPECT_EQ(parts.header.origin.net, posted.header.origin.net);
        EXPECT_EQ(parts.header.origin.point, posted.header.origin.point);
        EXPECT_EQ(parts.header.reply_to, posted.header.reply_to);
        // A *.MSG area makes a stamp that is no date anew from its date text.
        if (GetParam().type == type_squish) {
            // Message 3 is the hard one: its date, 0 + 13 * 32 + 46 * 512 = 23968, has to come
            // back as that very number.
            EXPECT_EQ(parts.header.written.date, posted.header.written.date) << index;
            EXPECT_EQ(parts.header.written.time, posted.header.written.time) << index;
            EXPECT_EQ(parts.control, posted.control) << index;
            EXPECT_EQ(parts.header.attributes, posted.header.attributes);
        }
    }
    EXPECT_EQ(index, messages.size());
}

TEST_P(Transfer, CopyKeepsEveryMessageInOrder) {
    post_messages(area("source"), GetParam().type, varied_messages());
    for (const Storage& target : {msg_storage, squish_storage}) {
        const std::string copy = area(std::string("copy-") + target.name);
        const auto copied =
            run({"copy", area("source"), copy, GetParam().option, target.to_option});
        ASSERT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(copied.out, "12 messages copied\n");
        const auto source = export_area(area("source"));
        // No --format is given, yet the bytes are compared with an export made with --format mbox,
        // so this also relies on mbox being the default.
        const auto result = run({"export", copy, target.option});
        ASSERT_EQ(result.status, 0) << result.err;
        // A *.MSG area keeps less than a Squish base; what a *.MSG area holds fits either.
        if (GetParam().type == 0 || target.type == type_squish) {
            // Three of the four directions compare whole exports: *.MSG to either storage, and
            // Squish to Squish.
            EXPECT_EQ(result.out, source.out) << target.name;
        } else {
            EXPECT_NE(result.out.find("Subject: crlf\n"), std::string::npos);
        }
    }
}

// Path and storage are both the same. A copy that reads from the area it appends to could meet its
// own new messages, so the command has to refuse.
TEST_P(Transfer, CopyRefusesTheSameArea) {
    post_messages(area("source"), GetParam().type, varied_messages());
    const auto result =
        run({"copy", area("source"), area("source"), GetParam().option, GetParam().to_option});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "msgbase: copy: SRC and DST are the same area\n");
}

TEST_P(Transfer, ExportAsJsonAndTextStreamsEveryMessage) {
    post_messages(area("first"), GetParam().type, varied_messages());
    const auto json = export_area(area("first"), "json");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = testing::parse_json(json.out);
    ASSERT_TRUE(parsed) << json.out;
    ASSERT_EQ((*parsed)["messages"].items.size(), 12u);
    // The zone comes from the TZUTC kludge of message 1. The text of message 4 keeps its stored
    // carriage return, while the text format below ends its lines with newlines.
    EXPECT_EQ((*parsed)["messages"][1]["zone"].text, "-0500");
    EXPECT_EQ((*parsed)["messages"][4]["text"].text, "\xe2\x9c\x93 ok\r");

    const auto text = export_area(area("first"), "text");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Subject:    Caf\xc3\xa9 au lait\n"), std::string::npos);
    EXPECT_NE(text.out.find("Gr\xc3\xbc\xc3\x9f"
                            "e aus M\xc3\xbcnchen\n"),
              std::string::npos);
    // Message 1 alone has TZUTC -0500, so this line must be its own; the zone is appended and the
    // clock time is not shifted.
    EXPECT_NE(text.out.find("Written:    2026-12-22 03:05:04 -0500\n"), std::string::npos);
}

// A file that is no mbox becomes the text of one message here, where --from and --subject are
// given; the refusal test below passes neither and gets an error for such a file. Both line ends
// in it, newline alone and carriage return with newline, are stored as a single carriage return.
TEST_P(Transfer, ImportOfATextFileIsOneMessage) {
    write_file(dir_.file("answers.txt"), "Name: Zo\xc3\xab\nCity: K\xc3\xb6ln\r\n");
    const auto result = run({"import", area("area"), dir_.file("answers.txt"), GetParam().option,
                             "--from", "Zoe", "--subject", "Answers"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto shown = run({"show", area("area"), "1", GetParam().option, "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto json = testing::parse_json(shown.out);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["from"].text, "Zoe");
    EXPECT_EQ((*json)["to"].text, "All");
    EXPECT_EQ((*json)["subject"].text, "Answers");
    EXPECT_EQ((*json)["text"].text, "Name: Zo\xc3\xab\rCity: K\xc3\xb6ln\r");
    EXPECT_EQ((*json)["kludges"][0].text, "CHRS: UTF-8 4");
}

// Each bad file is refused with its reason, and the area is not even made.
TEST_P(Transfer, ImportRefusesBadInputAndChangesNothing) {
    post_messages(area("good"), GetParam().type, varied_messages());
    const std::string good = export_area(area("good")).out;
    // Twelve good messages come before the one with the unreadable stamp, so an import that stored
    // while it read would leave an area behind. The error has to name number 13.
    const std::string bad_entry =
        good + "From x Tue Dec 22 03:05:04 2026\nSubject: x\nX-FTN-Written: yesterday\n\nbody\n\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"plain", "Hello\n", "is no mbox: it does not begin with a From line"},
        {"stamp", bad_entry, "message 13 of"},
    };
    for (const Case& c : cases) {
        const std::string file = dir_.file(c.name);
        write_file(file, c.bytes);
        const auto result = run({"import", area("new"), file, GetParam().option});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        // A *.MSG area is a directory at the path itself, while a Squish base has files named by
        // the path plus an extension, so both names are looked for.
        EXPECT_FALSE(testing::path_exists(area("new")) ||
                     testing::path_exists(area("new") + ".sqd"))
            << c.name;
    }
    const auto missing = run({"import", area("new"), dir_.file("absent"), GetParam().option});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

TEST_P(Transfer, ExportToAFullDeviceFails) {
    post_messages(area("first"), GetParam().type, varied_messages());
    // /dev/full is a Linux device on which writes fail for lack of space; a system without it
    // cannot run this test.
    if (!testing::path_exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // The redirection needs a shell. Standard error is not redirected, so the message can still be
    // captured, and the shell passes on the status of its last command, which is msgbase.
    const testing::ProcessResult result =
        testing::run_process({"/bin/sh",
                              {"-c", std::string(MSGBASE_COMMAND_PATH) + " export " +
                                         area("first") + " " + GetParam().option + " >/dev/full"},
                              dir_.path(),
                              60});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot write the output"), std::string::npos) << result.err;
}

// Mail that another program wrote: names, subject and text come in as UTF-8.
TEST(ImportForeignMail, TakesNamesSubjectDateAndText) {
    TempDir dir;
    // The From line says 22 December 03:05:04 and the Date header 21 December 22:10:00 +0100; the
    // header has to win. The names use encoded words, the body is raw ISO-8859-1, and its last
    // line carries mbox quoting that must be taken off.
    write_file(dir.file("in.mbox"),
               "From someone Tue Dec 22 03:05:04 2026\n"
               "From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.org>\n"
               "To: Sysop <sysop@f3.n2.z1.fidonet>\n"
               "Subject: Hello =?UTF-8?B?4pyT?=\n"
               "Date: Mon, 21 Dec 2026 22:10:00 +0100\n"
               "Content-Type: text/plain; charset=iso-8859-1\n"
               "\n"
               "d\xe9j\xe0\n>From here\n\n");
    const auto imported =
        run_command(dir.path(), {"import", dir.file("area"), dir.file("in.mbox"), "--squish"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto shown = run_command(dir.path(), {"show", dir.file("area"), "1", "--squish"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The sender's domain is no Fidonet name, so the message gets 1:0/0.0. The recipient's labels
    // f3, n2 and z1 give node 3, net 2 and zone 1, hence 1:2/3.0.
    EXPECT_NE(shown.out.find("From:       Ren\xc3\xa9 (1:0/0.0)\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("To:         Sysop (1:2/3.0)\n"), std::string::npos);
    EXPECT_NE(shown.out.find("Subject:    Hello \xe2\x9c\x93\n"), std::string::npos);
    EXPECT_NE(shown.out.find("Written:    2026-12-21 22:10:00 +0100\n"), std::string::npos);
    EXPECT_NE(shown.out.find("d\xc3\xa9j\xc3\xa0\nFrom here\n"), std::string::npos);
}

// Tries the directories of PATH in order and returns the first python3 that may be executed, or an
// empty string, on which the caller skips its test. With PATH unset, /usr/bin is searched alone.
std::string python3() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/python3";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Checks the export with a reader from outside the project, so a mistake shared by the project's
// own writer and parser would still show.
TEST(ExportedMbox, PythonsMailboxModuleReadsIt) {
    const std::string python = python3();
    if (python.empty()) {
        GTEST_SKIP() << "python3 is missing";
    }
    TempDir dir;
    post_messages(dir.file("area"), type_squish, varied_messages());
    const auto exported = run_command(dir.path(), {"export", dir.file("area"), "--squish"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    write_file(dir.file("out.mbox"), exported.out);
    const testing::ProcessResult read = testing::run_process(
        {python, {MSGBASE_READ_MBOX_SCRIPT, dir.file("out.mbox")}, dir.path(), 60});
    ASSERT_EQ(read.status, 0) << read.err;
    std::vector<std::string> lines;
    std::istringstream out(read.out);
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 12u) << read.out;
    const auto first = testing::parse_json(lines[0]);
    const auto second = testing::parse_json(lines[1]);
    const auto third = testing::parse_json(lines[2]);
    ASSERT_TRUE(first && second && third) << read.out;
    // Message 0 sets no origin and goes out as 1:0/0, hence f0, n0 and z1. The blank in the name
    // becomes an underscore in the address.
    EXPECT_EQ((*first)["from"].text, "\"Jane Doe\" <Jane_Doe@f0.n0.z1.fidonet>");
    EXPECT_EQ((*first)["from_line"].text, "Jane_Doe@f0.n0.z1.fidonet Tue Dec 22 03:05:04 2026");
    // mboxrd quoting, which the module leaves in place.
    EXPECT_EQ((*first)["text"].text, "Answers\n>From the start\n>>From quoted\n");
    // In a mail date -0000 says that the zone is unknown; this message has no TZUTC kludge.
    EXPECT_EQ((*first)["date"].text, "Tue, 22 Dec 2026 03:05:04 -0000");
    EXPECT_EQ((*second)["subject"].text, "Caf\xc3\xa9 au lait");
    // Letters outside ASCII are dropped from the address, giving Jrg_Mller, while the display name
    // keeps them. Origin 2:5020/1042.1 is written from the point up to the zone.
    EXPECT_EQ((*second)["from"].text,
              "J\xc3\xb6rg M\xc3\xbcller <Jrg_Mller@p1.f1042.n5020.z2.fidonet>");
    EXPECT_EQ((*second)["date"].text, "Tue, 22 Dec 2026 03:05:04 -0500");
    // The serial number of the MSGID kludge moves to the front, and the colon and slash of
    // 2:5020/1042.1 become dots behind it.
    EXPECT_EQ((*second)["message_id"].text, "<5f3c2a10@2.5020.1042.1.fidonet>");
    EXPECT_EQ((*second)["in_reply_to"].text, "<1a2b@2.5020.99.fidonet>");
    EXPECT_EQ((*second)["text"].text,
              "Gr\xc3\xbc\xc3\x9f"
              "e aus M\xc3\xbcnchen\n\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 box\n");
    EXPECT_EQ((*second)["kludges"][2].text, "CHRS: CP437 2");
    EXPECT_EQ((*third)["subject"].text, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    EXPECT_EQ((*third)["date"].text, "Tue, 22 Dec 2026 03:05:04 +0100");
}

}  // namespace
}  // namespace msgbase
