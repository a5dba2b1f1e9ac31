/*
 * Checks that renumbering gives the messages of a directory the numbers 1 to N in their old order
 * and carries the reply links along. Each test writes raw message files, runs the renumber through
 * the fixture, and compares the whole directory by name and bytes with what it should hold.
 * Refused runs are held to the same comparison or to a file still being in place, along with the
 * reason given in the problem text. The tests also cover runs that meet in one directory, where a
 * hold on that directory lets one work at a time.
 */
#include "msgbase/msgfiles/renumber.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "support/platform.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using msgfiles::RenumberResult;

// The files of a directory, by name, with their bytes.
std::map<std::string, std::string> files_of(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// Builds the same bytes for the same arguments, so an expected file is written as the same subject
// with its new links. The subject appears in header and text and identifies a message after its
// file has been renamed.
std::string message(const std::string& subject, std::uint16_t reply_to, std::uint16_t next_reply) {
    RawHeader fields;
    fields.from_user = "Jane";
    fields.to_user = "Sysop";
    fields.subject = subject;
    fields.reply_to = reply_to;
    fields.next_reply = next_reply;
    return raw_header(fields) + "text of " + subject + "\r";
}

class Renumber : public ::testing::Test {
  protected:
    void write(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
    }
    // Result and problem are members, so a later run in the same test reports into the same two
    // objects.
    bool renumber() { return msgfiles::renumber_msg_area(dir.path(), result, problem); }

    TempDir dir;
    RenumberResult result;
    std::string problem;
};

// Messages 1, 3, 5 and 6 (2 and 4 killed): 1 and 3 reply to each other, 5 replies to 3, 6
// to the killed 4.
TEST_F(Renumber, NumbersOneToNInOrderAndMovesTheReplyLinks) {
    write("1.msg", message("first", 0, 3));
    write("3.msg", message("second", 1, 5));
    write("5.MSG", message("third", 3, 0));
    write("6.msg", message("fourth", 4, 0));
    write("README.TXT", "not a message");
    ASSERT_TRUE(renumber()) << problem;
    EXPECT_EQ(result.messages, 4u);
    // 3, 5 and 6 become 2, 3 and 4, so three files move. Message 1 keeps its number but its link
    // to 3 must now say 2, and relinked counts just this rewrite in place: the links changed in
    // moved files are not counted again.
    EXPECT_EQ(result.moved, 3u);
    EXPECT_EQ(result.relinked, 1u);
    // The link to the killed 4 becomes 0, since no message has that place any more and the new 4
    // is a different one. 5.MSG comes out with a lower-case ending, and the file that is no
    // message is untouched.
    EXPECT_EQ(files_of(dir.path()), (std::map<std::string, std::string>{
                                        {"1.msg", message("first", 0, 2)},
                                        {"2.msg", message("second", 1, 3)},
                                        {"3.msg", message("third", 2, 0)},
                                        {"4.msg", message("fourth", 0, 0)},
                                        {"README.TXT", "not a message"},
                                    }));
    // A second run finds nothing to do.
    ASSERT_TRUE(renumber()) << problem;
    EXPECT_EQ(result.messages, 4u);
}

TEST_F(Renumber, LeavesAnAreaNumberedOneToNAsItIs) {
    write("1.msg", message("first", 0, 2));
    write("2.msg", message("second", 1, 0));
    const auto before = files_of(dir.path());
    ASSERT_TRUE(renumber()) << problem;
    // Both counts are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(result.moved + result.relinked, 0u);
    EXPECT_EQ(files_of(dir.path()), before);
}

// While one renumber is at work in a directory, another is refused and changes nothing.
TEST_F(Renumber, ASecondRenumberAtTheSameTimeIsRefused) {
    write("2.msg", message("first", 0, 0));
    write("4.msg", message("second", 0, 0));
    const auto before = files_of(dir.path());
    // The test takes the part of the other renumber by holding the directory itself. The hold
    // lasts until the descriptor is closed, after which the same call succeeds.
    const int other = platform().hold_directory(dir.path().c_str());
    ASSERT_GE(other, 0);
    EXPECT_FALSE(renumber());
    EXPECT_NE(problem.find("another renumber is at work"), std::string::npos) << problem;
    EXPECT_EQ(files_of(dir.path()), before);

    platform().close_file(other);
    ASSERT_TRUE(renumber()) << problem;
    EXPECT_EQ(files_of(dir.path()), (std::map<std::string, std::string>{
                                        {"1.msg", message("first", 0, 0)},
                                        {"2.msg", message("second", 0, 0)},
                                    }));
}

// Renumbers started together: each is refused or runs whole, and every message ends under
// exactly one number, in order.
TEST_F(Renumber, RenumbersStartedTogetherLoseNothing) {
    constexpr int messages = 30;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < messages; ++i) {
        const std::string subject = "message " + std::to_string(i);
        // Numbers 3, 5 up to 61 become 1 to 30. Old and new names overlap: 3.msg is the first
        // message before and the third one after, so two runs mixing their steps could overwrite a
        // message.
        write(std::to_string(2 * i + 3) + ".msg", message(subject, 0, 0));
        expected[std::to_string(i + 1) + ".msg"] = message(subject, 0, 0);
    }
    std::vector<std::string> problems(3);
    std::vector<bool> done(problems.size());
    std::vector<std::thread> runs;
    for (std::size_t run = 0; run < problems.size(); ++run) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined before anything is
        // checked.
        runs.emplace_back([&, run] {
            RenumberResult own;
            done[run] = msgfiles::renumber_msg_area(dir.path(), own, problems[run]);
        });
    }
    for (auto& run : runs) {
        run.join();
    }
    for (std::size_t run = 0; run < problems.size(); ++run) {
        EXPECT_TRUE(done[run] || problems[run].find("another renumber") != std::string::npos)
            << problems[run];
    }
    // Since the starting numbers are not 1 to 30, this also proves that at least one run was
    // carried out to its end.
    EXPECT_EQ(files_of(dir.path()), expected);
}

TEST_F(Renumber, RefusesFilesInTheWayAndChangesNothing) {
    // The first file is too short to hold a header. The second has the same number as 3.msg and
    // differs only in the case of its ending, so two messages would claim one place.
    const std::vector<std::pair<std::string, std::string>> in_the_way = {
        {"7.msg", "short"},
        {"3.MSG", message("again", 0, 0)},
    };
    for (const auto& [name, bytes] : in_the_way) {
        SCOPED_TRACE(name);
        // Both cases share one fixture directory, so it is emptied and made anew before each.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        write("3.msg", message("second", 0, 0));
        write("5.msg", message("third", 3, 0));
        write(name, bytes);
        const auto before = files_of(dir.path());
        EXPECT_FALSE(renumber());
        // The refusal has to name the file that caused it, so that a user knows what to remove.
        EXPECT_NE(problem.find(name), std::string::npos) << problem;
        EXPECT_EQ(files_of(dir.path()), before);
    }
}

TEST_F(Renumber, RefusesAPlanItCannotRead) {
    write("3.msg", message("second", 0, 0));
    // A file under the plan's name with foreign content stops the run before any renaming: 3.msg,
    // which would have become 1.msg, is still there.
    write(msgfiles::renumber_plan_name, "something else");
    EXPECT_FALSE(renumber());
    EXPECT_NE(problem.find("not the plan of a renumber"), std::string::npos) << problem;
    EXPECT_TRUE(path_exists(dir.file("3.msg")));
}

}  // namespace
}  // namespace msgbase::testing
