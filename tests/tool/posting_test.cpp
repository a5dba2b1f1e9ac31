// Postings end to end: the message file a run leaves in a *.MSG area, byte for byte, and
// what a run reports when the area's files fail under it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/dates.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"
#include "msgbase/area_file.h"
#include "tool/run.h"

namespace msgbase {
namespace {

using testing::Call;
using testing::Command;
using testing::Fault;
using testing::FaultPlatform;
using testing::local_moment;
using testing::path_exists;
using testing::ProcessResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The name between the leading CR LF and the tab is what a run without /f stores as the sender.
const std::string answers = "\r\nJane Doe\tnew caller\r\nCity: Springfield\r\nModem: 14400\r\n";
// Stored in front of the text in a message body. It is 18 bytes long, which with the 190 of the
// header gives the 208 that the size checks add to the length of the text.
const std::string intl_line = "\x01INTL 0:0/0 0:0/0\r";
constexpr std::size_t stored_header_size = 190;

// Reads a 16-bit value stored low byte first: 0x65 0x58 gives 0x5865. The casts to unsigned char
// keep a byte above 0x7F from being sign-extended into the other half. The caller makes sure that
// offset + 1 is inside the string.
std::uint16_t word_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// A text field of the stored header: its bytes up to the NUL.
std::string text_at(const std::string& bytes, std::size_t offset, std::size_t width) {
    const std::string field = bytes.substr(offset, width);
    // Without a NUL, find returns npos and the whole width is returned, so a completely filled
    // field is read correctly too.
    return field.substr(0, field.find('\0'));
}

// A set makes the comparison independent of the order in which the directory lists its entries.
// The iterator throws if the directory does not exist, so this also proves that a run has made it.
std::set<std::string> message_files(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct StoredMessage {
    std::string from, to, subject, date_text;
    std::uint16_t attribute;
    DosStamp written, arrived;
    std::string body;
};

// Splits a stored message at fixed offsets. The four text fields take 36 + 36 + 72 + 20 = 164
// bytes and thirteen 16-bit words follow, which ends the header at 190. What remains is the body,
// still with the INTL line in front.
StoredMessage decode(const std::string& file) {
    EXPECT_GE(file.size(), stored_header_size);
    StoredMessage message;
    message.from = text_at(file, 0, 36);
    message.to = text_at(file, 36, 36);
    message.subject = text_at(file, 72, 72);
    message.date_text = text_at(file, 144, 20);
    message.written = {word_at(file, 176), word_at(file, 178)};
    message.arrived = {word_at(file, 180), word_at(file, 182)};
    message.attribute = word_at(file, 186);
    message.body = file.substr(stored_header_size);
    // times_read, the nodes, cost, the nets, reply_to and next_reply: all zero.
    for (const std::size_t offset : {164, 166, 168, 170, 172, 174, 184, 188}) {
        EXPECT_EQ(word_at(file, offset), 0) << "offset " << offset;
    }
    return message;
}

// A fixture directory, the working directory of the runs, with AREA.DAT naming a *.MSG area
// GENERAL in ./general and an echo area ECHO in ./echo.
class Posting : public ::testing::Test {
  protected:
    // The directories general and echo are not made here, so a run has to create them. The change
    // of directory is needed because the area paths and the switch values in the tests are
    // relative.
    void SetUp() override {
        ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "GENERAL", 0, "general"));
        ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "ECHO", type_echo, "echo"));
        write_file(dir_.file("answers"), answers);
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }

    // Runs the program's entry point inside the test process, where a FaultPlatform can act on it.
    // The text in err_ belongs to the latest run alone, and standard output is dropped.
    int run(const std::vector<std::string>& arguments) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = run_anspost(arguments, out, err);
        err_ = err.str();
        return status;
    }

    std::string message(const std::string& area, int number) const {
        return read_file(dir_.file(area + "/" + std::to_string(number) + ".msg"));
    }

    TempDir dir_;
    std::string err_;
};

TEST_F(Posting, MakesTheAreaAndOneMessage) {
    FaultPlatform clock;
    clock.set_time(local_moment(2024, 3, 5, 10, 15, 59));
    // The tag is given in lower case while AREA.DAT holds GENERAL, so this run also shows that
    // case does not matter in the lookup.
    ASSERT_EQ(run({"/mgeneral", "/vanswers"}), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(message_files(dir_.file("general")), std::set<std::string>{"1.msg"});

    const std::string file = message("general", 1);
    EXPECT_EQ(file.size(), 208 + answers.size());
    const StoredMessage stored = decode(file);
    EXPECT_EQ(stored.from, "Jane Doe");
    EXPECT_EQ(stored.to, "Sysop");
    EXPECT_EQ(stored.subject, "Questionnaire");
    EXPECT_EQ(stored.attribute, 0x0001);
    EXPECT_EQ(stored.written.date, 5 + 3 * 32 + (2024 - 1980) * 512);
    EXPECT_EQ(stored.written.time, 29 + 15 * 32 + 10 * 2048);
    EXPECT_EQ(stored.arrived.date, stored.written.date);
    EXPECT_EQ(stored.arrived.time, stored.written.time);
    // The text shows second 58 although the clock was set to 59, in line with the stamp above: 59
    // is halved to 29, and 29 * 2 is 58.
    EXPECT_EQ(stored.date_text, "05 Mar 24  10:15:58");
    EXPECT_EQ(stored.body, intl_line + answers);
}

TEST_F(Posting, StoresTheFieldsTheSwitchesGive) {
    // Bare words continue the /f and /s values with a space between them, and the underscore in /t
    // becomes a space.
    ASSERT_EQ(run({"/fJohn", "Smith", "/tThe_Sysop", "/sNew", "user", "answers", "/mGENERAL",
                   "/vanswers"}),
              0)
        << err_;
    const StoredMessage stored = decode(message("general", 1));
    EXPECT_EQ(stored.from, "John Smith");
    EXPECT_EQ(stored.to, "The Sysop");
    EXPECT_EQ(stored.subject, "New user answers");
}

TEST_F(Posting, TextIsTheValidationFileAsItStands) {
    struct TextCase {
        std::string file;
        std::string text;
        std::string sender;
    };
    std::string big;
    for (int i = 0; i < 3000; ++i) {
        // The byte values repeat after 256 steps and include NUL, CR and tab, so a conversion
        // anywhere in the text would show. The sender comes from i = 2 to 36, where the values run
        // from 14 to 252 without wrapping. That range holds neither a NUL nor a tab (9), which
        // first appears at i = 111, so the name is a full 35 bytes.
        big += static_cast<char>(i * 7);
    }
    // The cases are an empty file, a short one with a NUL in it, one above the limit of 2048 bytes
    // and one exactly at it. The explicit length of 5 is needed because a plain literal would end
    // at its first NUL. The two bytes skipped before the sender need not be CR LF: here they are
    // NUL and CR.
    const std::vector<TextCase> cases = {
        {"", "", ""},
        {std::string("\0\r\xff\x01\n", 5), std::string("\0\r\xff\x01\n", 5), "\xff\x01\n"},
        {big, big.substr(0, 2048), big.substr(2, 35)},
        {big.substr(0, 2048), big.substr(0, 2048), big.substr(2, 35)},
    };
    // The area is kept between the cases, so their messages are numbered 1 to 4 in turn.
    int number = 0;
    for (const TextCase& c : cases) {
        write_file(dir_.file("odd"), c.file);
        ASSERT_EQ(run({"/mGENERAL", "/vodd"}), 0) << err_;
        const std::string file = message("general", ++number);
        EXPECT_EQ(file.size(), 208 + c.text.size());
        const StoredMessage stored = decode(file);
        EXPECT_EQ(stored.body, intl_line + c.text);
        EXPECT_EQ(stored.from, c.sender);
    }
}

// A new message gets the highest number present plus one. With 3 and 7 there, the two runs make 8
// and 9, and the gaps below stay open. The old files hold filler instead of real messages and must
// come through unchanged.
TEST_F(Posting, NumberingContinuesAfterTheMessagesThere) {
    ASSERT_EQ(::mkdir(dir_.file("general").c_str(), 0777), 0);
    const std::string other(300, 'o');
    write_file(dir_.file("general/3.msg"), other);
    write_file(dir_.file("general/7.msg"), other);
    ASSERT_EQ(run({"/mGENERAL", "/vanswers"}), 0) << err_;
    ASSERT_EQ(run({"/mGENERAL", "/vanswers"}), 0) << err_;
    EXPECT_EQ(message_files(dir_.file("general")),
              (std::set<std::string>{"3.msg", "7.msg", "8.msg", "9.msg"}));
    EXPECT_EQ(message("general", 3), other);
    EXPECT_EQ(message("general", 7), other);
    EXPECT_EQ(decode(message("general", 9)).body, intl_line + answers);
}

// Numbering in an empty echo area starts at 2, where the plain area GENERAL starts at 1.
TEST_F(Posting, FirstMessageOfAnEchoAreaIsTwo) {
    ASSERT_EQ(run({"/mECHO", "/vanswers"}), 0) << err_;
    EXPECT_EQ(message_files(dir_.file("echo")), std::set<std::string>{"2.msg"});
    EXPECT_EQ(decode(message("echo", 2)).body, intl_line + answers);
}

// The whole path is used, not its first 127 characters, which would name another directory.
TEST_F(Posting, LongAreaPathIsUsedWhole) {
    // The path is 200 + 1 + 100 = 301 characters long, while both of its parts stay short enough
    // for a file name. The test makes the parent itself, which leaves only the last directory for
    // the run to create.
    const std::string parent(200, 'd');
    const std::string path = parent + "/" + std::string(100, 'g');
    ASSERT_EQ(::mkdir(dir_.file(parent).c_str(), 0777), 0);
    ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "LONG", 0, path));
    ASSERT_EQ(run({"/mLONG", "/vanswers"}), 0) << err_;
    EXPECT_EQ(decode(message(path, 1)).body, intl_line + answers);
    EXPECT_EQ(message_files(dir_.file(parent)), std::set<std::string>{std::string(100, 'g')});
}

// The record's storage type reaches open_area: a Squish area never becomes a *.MSG directory.
TEST_F(Posting, SquishAreaGoesToTheSquishStorage) {
    ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "SQUISH", type_squish, "squish"));
    const int status = run({"/mSQUISH", "/vanswers"});
    EXPECT_FALSE(std::filesystem::is_directory(dir_.file("squish")));
    // Both outcomes are accepted: either the run succeeds and leaves squish.sqd, or it reports
    // that the area cannot be opened. The message names the path of the area, not its tag.
    if (status == 0) {
        EXPECT_EQ(err_, "");
        EXPECT_TRUE(path_exists(dir_.file("squish.sqd")));
    } else {
        EXPECT_EQ(err_, "ANSPOST: Unable to open squish!\n");
    }
}

TEST_F(Posting, ThroughTheCommand) {
    // The child is a process of its own and takes the real time, so the stamp can only be held
    // between one read before the run and one read after it.
    const DosStamp before = current_stamp();
    const ProcessResult result =
        testing::run_process({ANSPOST_PATH, {"/mGENERAL", "/vanswers"}, dir_.path()});
    const DosStamp after = current_stamp();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("ANSPOST 1.9", 0), 0u);
    const StoredMessage stored = decode(message("general", 1));
    EXPECT_EQ(stored.body, intl_line + answers);
    EXPECT_EQ(stored.from, "Jane Doe");
    // With the date in the upper 16 bits and the time in the lower, plain integer comparison
    // orders stamps correctly, even when midnight falls between them.
    const auto moment = [](DosStamp stamp) { return std::uint32_t{stamp.date} << 16 | stamp.time; };
    EXPECT_LE(moment(before), moment(stored.written));
    EXPECT_LE(moment(stored.written), moment(after));
}

TEST_F(Posting, ProcessesStartedTogetherEachGetTheirOwnMessage) {
    constexpr int writers = 12;
    std::vector<Command> commands;
    std::set<std::string> texts;
    for (int i = 0; i < writers; ++i) {
        const std::string name = "answers" + std::to_string(i);
        // Each writer has its own name, fill letter and length, from 100 to 507 fill characters. A
        // message that was overwritten, cut or mixed with another would therefore not match a text
        // in the set.
        const std::string text = "\r\nCaller " + std::to_string(i) + "\tanswers " +
                                 std::string(static_cast<std::size_t>(100 + i * 37), 'a' + i);
        write_file(dir_.file(name), text);
        texts.insert(text);
        commands.push_back({ANSPOST_PATH, {"/mGENERAL", "/v" + name}, dir_.path()});
    }
    for (const ProcessResult& result : testing::run_together(commands)) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
    const std::set<std::string> names = message_files(dir_.file("general"));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(writers));
    std::set<std::string> stored;
    // Reading 1 to 12 also proves that the numbers have no gaps. The order in which the writers
    // got them is open, so the texts are compared as sets.
    for (int number = 1; number <= writers; ++number) {
        // The local variable hides the member function of the same name, hence the this->.
        const StoredMessage message = decode(this->message("general", number));
        ASSERT_EQ(message.body.rfind(intl_line, 0), 0u);
        const std::string text = message.body.substr(intl_line.size());
        // The tab position counts the two leading bytes, so they are subtracted: in "\r\nCaller
        // 0\t" the tab is at 10 and the name has 8 characters.
        EXPECT_EQ(message.from, text.substr(2, text.find('\t') - 2));
        stored.insert(text);
    }
    EXPECT_EQ(stored, texts);
}

TEST_F(Posting, MessageThatCannotBeCreatedIsReportedWithItsNumber) {
    ASSERT_EQ(::mkdir(dir_.file("general").c_str(), 0777), 0);
    write_file(dir_.file("general/5.msg"), std::string(200, 'm'));
    FaultPlatform faults;
    // The area file, the validation file, then the new message's file.
    faults.plan({Call::open_file, 3, Fault::error, true});
    EXPECT_EQ(run({"/mGENERAL", "/vanswers"}), 1);
    // The highest message there is 5, so the failed one would have been 6. The text is compared
    // exactly, spelling included.
    EXPECT_EQ(err_, "ANSPOST: Unable to write to ouptut area.  msg#6\n");
    EXPECT_EQ(message_files(dir_.file("general")), std::set<std::string>{"5.msg"});
}

// Every failure of a write or close under the posting is reported once, with status 1.
TEST_F(Posting, FailedWriteOrCloseIsReported) {
    struct FaultCase {
        Call call;
        Fault fault;
    };
    const std::vector<FaultCase> cases = {
        {Call::write_file, Fault::error},          {Call::write_file, Fault::disk_full},
        {Call::write_file, Fault::short_transfer}, {Call::close_file, Fault::error},
        {Call::commit_file, Fault::error},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        // Starts the case with no area, so that nothing left by the case before can affect it.
        std::filesystem::remove_all(dir_.file("general"));
        FaultPlatform faults;
        // Only the area's files are written, and only they are closed after the first two.
        const std::uint64_t nth = c.call == Call::close_file ? 3 : 1;
        faults.plan({c.call, nth, c.fault, true});
        EXPECT_EQ(run({"/mGENERAL", "/vanswers"}), 1);
        EXPECT_EQ(err_, "ANSPOST: Unable to write message to general!\n");
        // Confirms that the planned fault was really reached and that the report does not come
        // from some other failure.
        EXPECT_GE(faults.faults(), 1u);
    }
}

// Whatever single platform call fails, the run either posts the whole message and says so,
// or reports one line and ends with status 1.
TEST_F(Posting, EachFailingCallGivesAWholeMessageOrAReport) {
    std::uint64_t calls = 0;
    {
        // A run without faults counts the platform calls, which sets the range for the loop below.
        // The inner block ends this platform before the loop creates its own.
        FaultPlatform counting;
        ASSERT_EQ(run({"/mGENERAL", "/vanswers"}), 0) << err_;
        calls = counting.calls();
    }
    // With a count of zero the loop would not run at all and the test would pass without checking
    // anything.
    ASSERT_GT(calls, 5u);
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(nth);
        std::filesystem::remove_all(dir_.file("general"));
        FaultPlatform faults;
        faults.plan({Call::any, nth, Fault::error});
        const int status = run({"/mGENERAL", "/vanswers"});
        // Success is allowed because a run may get past some failures, but then the message must
        // be complete and nothing may be reported.
        if (status == 0) {
            EXPECT_EQ(err_, "");
            EXPECT_EQ(decode(message("general", 1)).body, intl_line + answers);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err_.rfind("ANSPOST: ", 0), 0u) << err_;
            // The first newline must also be the last character, which limits the report to one
            // line.
            EXPECT_EQ(err_.find('\n'), err_.size() - 1) << err_;
        }
    }
}

}  // namespace
}  // namespace msgbase
