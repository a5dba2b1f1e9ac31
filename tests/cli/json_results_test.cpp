// --json of the commands that change an area: one document on standard output whose facts
// match the area afterwards, on each storage the command applies to; a refused command
// prints nothing on standard output and its reason on standard error, as without --json.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/json_checker.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::header_of;
using testing::JsonValue;
using testing::make_old;
using testing::parse_json;
using testing::patch_u32;
using testing::path_exists;
using testing::post_messages;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;
using testing::write_file;

using Storage = testing::TestedStorage;

// The fields are the name the JSON gives the storage, the type the library opens it with, and the
// options that select it as a command's area and as the destination of a copy.
const Storage msg_storage{"msg", 0, "--msg", "--to-msg"};
const Storage squish_storage{"squish", type_squish, "--squish", "--to-squish"};

// Copy cases write into the storage their source does not use, so that a run crosses from one
// format to the other.
const Storage& other_storage(const Storage& storage) {
    return storage.type == type_squish ? msg_storage : squish_storage;
}

// What a test compares of a message. The defaulted comparison lets whole vectors of these be
// checked at once, order included.
struct Listed {
    std::uint32_t number;
    std::uint32_t uid;
    std::string subject;

    bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& listed, std::ostream* os) {
    *os << listed.number << "/" << listed.uid << " " << listed.subject;
}

// The kind is checked because number is 0 in a value of another kind, which would pass for a true
// count of zero. The double holds whole numbers exactly up to 2^53, far above the sizes met here.
std::uint64_t count(const JsonValue& value) {
    EXPECT_EQ(value.kind, JsonValue::Kind::number);
    return static_cast<std::uint64_t>(value.number);
}

// Messages whose subjects are S1, S2, ..., each with 300 bytes of text.
std::vector<testing::Message> numbered(int messages) {
    // Counting from 1 makes the subject agree with the number a message gets in a new area: S2 is
    // message 2. Later checks rely on this to tell which messages survived.
    std::vector<testing::Message> made;
    for (int i = 1; i <= messages; ++i) {
        made.push_back({header_of("Jane", "Sysop", "S" + std::to_string(i)), "",
                        std::string(300, 't') + "\r"});
    }
    return made;
}

// One run: a directory, an area in it of one storage, and what the area listed before the
// command ran.
struct Scene {
    // The remaining members come from their own initializers; the area itself is not made here but
    // by the case's arrange step.
    explicit Scene(const Storage& chosen) : storage(chosen) {}

    RunResult run(const std::vector<std::string>& arguments) const {
        return testing::run_command(dir.path(), arguments);
    }

    // Asks the command itself for the list, under the storage given, so that the destination of a
    // copy can be read as well as the scene's own area. Output that is not valid JSON yields an
    // empty list.
    std::vector<Listed> listed(const std::string& path, const Storage& of) const {
        const RunResult result = run({"list", path, of.option, "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        const auto json = parse_json(result.out);
        std::vector<Listed> found;
        if (json) {
            for (const JsonValue& message : (*json)["messages"].items) {
                found.push_back({static_cast<std::uint32_t>(count(message["number"])),
                                 static_cast<std::uint32_t>(count(message["uid"])),
                                 message["subject"].text});
            }
        }
        return found;
    }
    std::vector<Listed> listed() const { return listed(area, storage); }

    // The bytes of both files of a Squish base.
    std::uint64_t base_size() const {
        // Read from disk at each call, so that a value noted before a command can be compared with
        // the size after it.
        return read_file(area + ".sqd").size() + read_file(area + ".sqi").size();
    }

    // The exit status is left aside, since callers expect a damaged area as well as a clean one.
    // The text for unreadable output equals neither status word, so the comparison fails.
    std::string check_status() const {
        const auto json = parse_json(run({"check", area, storage.option, "--json"}).out);
        return json ? (*json)["status"].text : "no JSON";
    }

    // Reads through the library what listed does not carry, such as reply links. When the open
    // fails, the zeroed header is returned, so the caller's check can go on without a null
    // pointer.
    MessageHeader header_of_message(std::uint32_t number) const {
        MessageHeader header{};
        AreaHandle* opened = open_area(area.c_str(), area_read_only, storage.type);
        EXPECT_NE(opened, nullptr);
        if (opened == nullptr) {
            return header;
        }
        MessageHandle* message = opened->ops->open_message(opened, open_read, number);
        EXPECT_NE(message, nullptr);
        if (message != nullptr) {
            // Zero lengths and null buffers ask for the header without text or control
            // information; a negative result means failure.
            EXPECT_GE(opened->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
            opened->ops->close_message(message);
        }
        opened->ops->close_area(opened);
        return header;
    }

    // Must stay above area: members are initialized in the order of declaration, and area's
    // initializer calls dir.file.
    TempDir dir;
    Storage storage;
    // A quote and a byte of Latin-1 in the path: the JSON must carry it exactly.
    std::string area = dir.file("are\"a\xe9");
    // Filled by the test between arrange and the command, so it shows the area as arranged, not as
    // first posted.
    std::vector<Listed> before;
    std::uint64_t noted_size = 0;  // what arrange noted of the area, when the case needs it
};

void expect_area(const JsonValue& json, const std::string& path, const Storage& storage) {
    EXPECT_EQ(json["path"].text, path);
    EXPECT_EQ(json["storage"].text, storage.name);
}

// killed holds the messages of these numbers as they were listed before, and the area holds
// the others, in order, and counts them.
void expect_killed(const JsonValue& json, const Scene& scene,
                   const std::vector<std::uint32_t>& numbers) {
    expect_area(json, scene.area, scene.storage);
    std::vector<Listed> killed;
    for (const JsonValue& message : json["killed"].items) {
        const auto number = static_cast<std::uint32_t>(count(message["number"]));
        const auto uid = static_cast<std::uint32_t>(count(message["uid"]));
        // The document gives number and uid; the subject is looked up in the earlier list, where
        // message n stands at index n - 1. This needs an area arranged without gaps. A number
        // beyond the list gets a text that matches no subject.
        killed.push_back(
            {number, uid,
             number <= scene.before.size() ? scene.before[number - 1].subject : "no such message"});
    }
    std::vector<Listed> expected_killed;
    std::vector<std::string> expected_left;
    for (const Listed& message : scene.before) {
        // The expected kills follow the order of the area, not that of numbers, so the document
        // must list them in ascending order even for "kill 4 2".
        if (std::find(numbers.begin(), numbers.end(), message.number) != numbers.end()) {
            expected_killed.push_back(message);
        } else {
            expected_left.push_back(message.subject);
        }
    }
    EXPECT_EQ(killed, expected_killed);
    const std::vector<Listed> after = scene.listed();
    std::vector<std::string> left;
    for (const Listed& message : after) {
        // Survivors are compared by subject because their numbers may change: with 2 and 4 of five
        // killed, a Squish base numbers S1, S3 and S5 as 1 to 3, while a *.MSG area keeps 1, 3 and
        // 5.
        left.push_back(message.subject);
    }
    EXPECT_EQ(left, expected_left);
    EXPECT_EQ(count(json["message_count"]), after.size());
}

// One entry wanted in a repair's list of changes. Giving the start of the line lets a case leave
// out details such as the values of a mended index entry.
struct Change {
    std::string kind;
    std::string line_start;  // the line begins so
};

void expect_changes(const JsonValue& json, const std::vector<Change>& changes) {
    const std::vector<JsonValue>& listed = json["changes"].items;
    // Must be an ASSERT: the loop indexes listed by the length of changes.
    ASSERT_EQ(listed.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(listed[i]["kind"].text, changes[i].kind);
        // A line shorter than line_start is cut to its own length and so compares unequal.
        EXPECT_EQ(listed[i]["line"].text.substr(0, changes[i].line_start.size()),
                  changes[i].line_start);
    }
}

// A Squish base that check finds damaged: a message count and a name hash are wrong.
void damaged_base(Scene& scene) {
    // The base must be complete and closed before its bytes are patched; written in the other
    // order, the posting would store correct values again.
    post_messages(scene.area, type_squish, numbered(3));
    // The true count is 3, which is why repair is expected to report "message_count 7 set to 3".
    patch_u32(scene.area + ".sqd", 4, 7);
    // The patched bytes belong to the first index entry, the one repair reports as entry 0.
    patch_u32(scene.area + ".sqi", 8, 99);
}

// A *.MSG area with two old leftovers to remove and a second file for message 1 to leave.
void msg_area_with_leftovers(Scene& scene) {
    post_messages(scene.area, 0, numbered(2));
    // The names differ in case alone, so this needs a file system that tells 1.MSG from 1.msg.
    write_file(scene.area + "/1.MSG", read_file(scene.area + "/1.msg"));
    write_file(scene.area + "/9.msg", "");
    write_file(scene.area + "/posting-0000abcd.tmp", "torn");
    // Comes after the writes, since writing would set the time of change to now. The copy of
    // message 1 is not aged: it is expected to stay.
    make_old(scene.area + "/9.msg");
    make_old(scene.area + "/posting-0000abcd.tmp");
}

// Serves the real and the dry run, which must report the same changes; the difference shows in the
// dry_run flag and in what check finds afterwards.
void expect_repair_of_damaged_base(const JsonValue& json, const Scene& scene, bool dry_run) {
    expect_area(json, scene.area, scene.storage);
    EXPECT_EQ(json["dry_run"].boolean, dry_run);
    // boolean is false in a value of another kind, so comparing it alone would let a string pass
    // for false.
    EXPECT_EQ(json["dry_run"].kind, JsonValue::Kind::boolean);
    // The index entry is expected first, although the count was patched first: the order is that
    // of repair's report.
    expect_changes(json, {{"mended", "index entry 0: "}, {"mended", "message_count 7 set to 3"}});
    EXPECT_EQ(count(json["change_count"]), 2u);
    EXPECT_EQ(count(json["left_count"]), 0u);
    EXPECT_EQ(count(json["failed_count"]), 0u);
    // Check still finds the damage after a dry run, which shows that the reported mends were not
    // written.
    EXPECT_EQ(scene.check_status(), dry_run ? "damaged" : "clean");
}

// Takes the run's result as well, because the problem left over is also told on standard error.
void expect_repair_of_leftovers(const JsonValue& json, const RunResult& result, const Scene& scene,
                                bool dry_run) {
    expect_area(json, scene.area, scene.storage);
    EXPECT_EQ(json["dry_run"].boolean, dry_run);
    // The kind is "removed" in both modes; just the end of the line says whether the removal took
    // place.
    const std::string done = dry_run ? ", to remove" : ", removed";
    expect_changes(json, {{"left", "1.msg: a second file for message 1 beside 1.MSG"},
                          {"removed", "9.msg: an empty message file" + done},
                          {"removed", "posting-0000abcd.tmp: a draft no writer holds" + done}});
    // The change list has three entries, but the one of kind "left" is counted apart: two changes
    // and one left.
    EXPECT_EQ(count(json["change_count"]), 2u);
    EXPECT_EQ(count(json["left_count"]), 1u);
    EXPECT_EQ(count(json["failed_count"]), 0u);
    EXPECT_EQ(result.err, "msgbase: repair: 1 problem left as they are\n");
    // A file still exists exactly when the run was dry. The second file for message 1 must be
    // there in both modes.
    EXPECT_EQ(path_exists(scene.area + "/9.msg"), dry_run);
    EXPECT_EQ(path_exists(scene.area + "/posting-0000abcd.tmp"), dry_run);
    EXPECT_TRUE(path_exists(scene.area + "/1.MSG"));
}

// Holds two mails, each begun by a line that starts with "From " and set apart by an empty line.
// The name carries a Latin-1 byte, so that the source path in the JSON is tested for exactness
// too.
std::string mbox_file(Scene& scene) {
    const std::string path = scene.dir.file("in\xe9.mbox");
    write_file(path,
               "From jane@example.org Mon Jan  1 00:00:00 2024\n"
               "From: Jane <jane@example.org>\nSubject: first mail\n\nhello\n\n"
               "From jane@example.org Mon Jan  1 00:00:00 2024\n"
               "From: Jane <jane@example.org>\nSubject: second mail\n\nagain\n");
    return path;
}

// The source, the destination and the messages written, which the area's new messages are.
void expect_written(const JsonValue& json, const Scene& scene, const std::string& format,
                    const std::vector<std::string>& subjects) {
    // The file names are repeated here and in the arguments of the import cases, since arrange
    // hands nothing back; a name must be changed in each place at once.
    EXPECT_EQ(json["source"]["path"].text,
              scene.dir.file(format == "mbox" ? "in\xe9.mbox" : "note\xe9.txt"));
    EXPECT_EQ(json["source"]["format"].text, format);
    expect_area(json["destination"], scene.area, scene.storage);
    const std::vector<Listed> after = scene.listed();
    EXPECT_EQ(count(json["messages_written"]), after.size() - scene.before.size());
    std::vector<std::string> added;
    // New messages come after those already there, so what was added starts at the old size: with
    // one message before and two imported, indexes 1 and 2 are compared.
    for (std::size_t i = scene.before.size(); i < after.size(); ++i) {
        added.push_back(after[i].subject);
    }
    EXPECT_EQ(added, subjects);
}

// One command with its setting and its checks. The test calls arrange, lists the area, calls
// arguments, runs the command and then calls expect. These are plain function pointers, so the
// lambdas in the table can capture nothing and share what they know through the Scene.
struct ResultCase {
    const char* name;
    std::vector<Storage> storages;  // where the command applies
    void (*arrange)(Scene&);
    std::vector<std::string> (*arguments)(const Scene&);  // without --json
    int status;
    void (*expect)(const JsonValue&, const RunResult&, const Scene&);
};

// The area goes in right after the command's name, so arguments must hold at least that name:
// {"kill", "4", "2"} becomes kill, the area, 4, 2 and --msg or --squish.
std::vector<std::string> with_area(const Scene& scene, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin() + 1, scene.area);
    arguments.push_back(scene.storage.option);
    return arguments;
}

// Has static storage, so the pointers that result_runs takes to its elements stay valid while the
// tests run.
const ResultCase result_cases[] = {
    {"KillGivesTheNumbersAndUidsKilled",
     {msg_storage, squish_storage},
     [](Scene& scene) { post_messages(scene.area, scene.storage.type, numbered(5)); },
     [](const Scene& scene) {
         // Given in descending order on purpose: the document must still list 2 before 4.
         return with_area(scene, {"kill", "4", "2"});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_killed(json, scene, {2, 4});
     }},
    {"PurgeKeepGivesTheOldestKilled",
     {msg_storage, squish_storage},
     [](Scene& scene) { post_messages(scene.area, scene.storage.type, numbered(5)); },
     [](const Scene& scene) {
         return with_area(scene, {"purge", "--keep", "2"});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         // Five messages less the two kept leaves three to kill, from the lowest number up.
         expect_killed(json, scene, {1, 2, 3});
     }},
    // In a Squish base the kill of message 1 moves message 3 to 2: the first numbers count.
    {"PurgeOlderThanGivesTheNumbersBeforeThePurge",
     {msg_storage, squish_storage},
     [](Scene& scene) {
         // Messages 1 and 3 are made old, with a newer one between them, so that the kills do not
         // form one run of numbers.
         std::vector<testing::Message> messages = numbered(4);
         std::tm old{};
         // tm_year counts from 1900 and tm_mon from 0, so 101 and 2 mean March 2001.
         old.tm_year = 101;  // 2001-03-04
         old.tm_mon = 2;
         old.tm_mday = 4;
         // Just the written stamp is changed; arrived keeps the value from header_of.
         messages[0].header.written = tm_to_stamp(old);
         messages[2].header.written = tm_to_stamp(old);
         post_messages(scene.area, scene.storage.type, messages);
     },
     [](const Scene& scene) {
         return with_area(scene, {"purge", "--older-than", "30"});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_killed(json, scene, {1, 3});
     }},
    {"PackGivesBothSizes",
     {squish_storage},
     [](Scene& scene) {
         post_messages(scene.area, type_squish, numbered(3));
         // Killing a message in the middle leaves space for pack to win back. The size is noted
         // after the kill, since that is the state pack finds.
         ASSERT_EQ(scene.run({"kill", scene.area, "2", "--squish"}).status, 0);
         scene.noted_size = scene.base_size();
     },
     [](const Scene& scene) { return with_area(scene, {"pack"}); },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_area(json, scene.area, scene.storage);
         EXPECT_EQ(count(json["bytes_before"]), scene.noted_size);
         // The document must agree with the files on disk, and the check after it makes sure that
         // pack did shrink them.
         EXPECT_EQ(count(json["bytes_after"]), scene.base_size());
         EXPECT_LT(scene.base_size(), scene.noted_size);
         EXPECT_EQ(count(json["message_count"]), 2u);
         // before was listed after the kill, so it holds S1 and S3: packing must leave their
         // numbers, uids and subjects as they were.
         EXPECT_EQ(scene.listed(), scene.before);
     }},
    // Message 3 replies to 1 and takes number 2; message 1 keeps its number, its link follows.
    {"RenumberGivesTheMovedAndTheRelinked",
     {msg_storage},
     [](Scene& scene) {
         std::vector<testing::Message> messages = numbered(3);
         // The link is set in both directions: message 1 names 3 as a reply, and message 3 names 1
         // as what it replies to.
         messages[0].header.replies[0] = 3;
         messages[2].header.reply_to = 1;
         post_messages(scene.area, 0, messages);
         // Deleting the file directly leaves the numbers 1 and 3 with a gap, without running the
         // command's kill.
         ASSERT_EQ(std::remove((scene.area + "/2.msg").c_str()), 0);
     },
     [](const Scene& scene) { return with_area(scene, {"renumber"}); },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_area(json, scene.area, scene.storage);
         EXPECT_EQ(count(json["message_count"]), 2u);
         // Message 3 becoming 2 is the one move. The one relinked message is 1, whose reply link
         // goes from 3 to 2; the link back to 1 needs no change.
         EXPECT_EQ(count(json["renumbered"]), 1u);
         EXPECT_EQ(count(json["relinked"]), 1u);
         // The uid moves with the number here: S3 is listed as number 2 with uid 2.
         EXPECT_EQ(scene.listed(), (std::vector<Listed>{{1, 1, "S1"}, {2, 2, "S3"}}));
         // Links are read from the stored headers, so the counts above are held against what was
         // really written.
         EXPECT_EQ(scene.header_of_message(1).replies[0], 2u);
         EXPECT_EQ(scene.header_of_message(2).reply_to, 1u);
     }},
    {"RepairOfASquishBaseGivesEachMend",
     {squish_storage},
     damaged_base,
     [](const Scene& scene) { return with_area(scene, {"repair"}); },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_repair_of_damaged_base(json, scene, false);
     }},
    {"ADryRepairOfASquishBaseWritesNothing",
     {squish_storage},
     damaged_base,
     [](const Scene& scene) {
         return with_area(scene, {"repair", "--dry-run"});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_repair_of_damaged_base(json, scene, true);
     }},
    {"RepairOfAMsgAreaGivesEachLineWithItsKind",
     {msg_storage},
     msg_area_with_leftovers,
     [](const Scene& scene) { return with_area(scene, {"repair"}); },
     1,
     [](const JsonValue& json, const RunResult& result, const Scene& scene) {
         expect_repair_of_leftovers(json, result, scene, false);
     }},
    {"ADryRepairOfAMsgAreaRemovesNothing",
     {msg_storage},
     msg_area_with_leftovers,
     [](const Scene& scene) {
         return with_area(scene, {"repair", "--dry-run"});
     },
     1,
     [](const JsonValue& json, const RunResult& result, const Scene& scene) {
         expect_repair_of_leftovers(json, result, scene, true);
     }},
    {"ImportOfAnMboxGivesTheMessagesWritten",
     {msg_storage, squish_storage},
     [](Scene& scene) {
         // A message is already present, so the count written must differ from the count in the
         // area.
         post_messages(scene.area, scene.storage.type, numbered(1));
         // The path returned is not kept; the arguments below build the same name again.
         mbox_file(scene);
     },
     [](const Scene& scene) {
         return with_area(scene, {"import", scene.dir.file("in\xe9.mbox")});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_written(json, scene, "mbox", {"first mail", "second mail"});
     }},
    {"ImportOfATextFileGivesOneMessage",
     {msg_storage, squish_storage},
     [](Scene& scene) {
         post_messages(scene.area, scene.storage.type, numbered(1));
         write_file(scene.dir.file("note\xe9.txt"), "a note\n");
     },
     [](const Scene& scene) {
         // The subject comes from the option and is what expect looks for in the area.
         return with_area(scene, {"import", scene.dir.file("note\xe9.txt"), "--subject", "A note"});
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         expect_written(json, scene, "text", {"A note"});
     }},
    {"CopyGivesBothAreasAndTheMessagesWritten",
     {msg_storage, squish_storage},
     [](Scene& scene) { post_messages(scene.area, scene.storage.type, numbered(3)); },
     [](const Scene& scene) {
         // with_area does not fit, as two paths and two storage options are needed: a *.MSG source
         // gives --msg and --to-squish.
         return std::vector<std::string>{"copy", scene.area, scene.dir.file("copy\xe9"),
                                         scene.storage.option,
                                         other_storage(scene.storage).to_option};
     },
     0,
     [](const JsonValue& json, const RunResult&, const Scene& scene) {
         const Storage& other = other_storage(scene.storage);
         expect_area(json["source"], scene.area, scene.storage);
         expect_area(json["destination"], scene.dir.file("copy\xe9"), other);
         // The destination has to be listed under its own storage. Its count is checked against
         // the document and then against the source.
         const std::vector<Listed> copied = scene.listed(scene.dir.file("copy\xe9"), other);
         EXPECT_EQ(count(json["messages_written"]), copied.size());
         EXPECT_EQ(copied.size(), scene.before.size());
         // The source must come out of the copy unchanged.
         EXPECT_EQ(scene.listed(), scene.before);
     }},
};

// One command on one storage, the unit that becomes a test of its own.
struct ResultRun {
    const ResultCase* command;
    Storage storage;
};

void PrintTo(const ResultRun& run, std::ostream* os) {
    *os << run.command->name << " " << run.storage.name;
}

std::vector<ResultRun> result_runs() {
    std::vector<ResultRun> runs;
    // The reference matters: a copy made by the loop would leave each stored pointer dangling.
    for (const ResultCase& command : result_cases) {
        // A command that applies to both storages gives two runs, such as the kill case; pack
        // gives one.
        for (const Storage& storage : command.storages) {
            runs.push_back({&command, storage});
        }
    }
    return runs;
}

class JsonResults : public ::testing::TestWithParam<ResultRun> {};

TEST_P(JsonResults, OneDocumentWhoseFactsTheAreaShows) {
    const ResultCase& command = *GetParam().command;
    Scene scene(GetParam().storage);
    // Arrange comes first, then the listing that later checks compare with, and the arguments
    // after both, since they are built from the scene.
    command.arrange(scene);
    scene.before = scene.listed();
    std::vector<std::string> arguments = command.arguments(scene);
    arguments.push_back("--json");
    const RunResult result = scene.run(arguments);
    EXPECT_EQ(result.status, command.status) << result.err;
    // A case that ends with another status checks standard error in its own expect, as the repair
    // of leftovers does.
    if (command.status == 0) {
        EXPECT_EQ(result.err, "");
    }
    const auto json = parse_json(result.out);
    // parse_json accepts nothing after the value, so this also shows that the output is a single
    // document. It must stop the test here, as json is dereferenced next.
    ASSERT_TRUE(json) << result.out;
    ASSERT_EQ(json->kind, JsonValue::Kind::object) << result.out;
    command.expect(*json, result, scene);
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonResults, ::testing::ValuesIn(result_runs()),
                         [](const ::testing::TestParamInfo<ResultRun>& info) {
                             // The storage is part of the name because a command may run on both:
                             // KillGivesTheNumbersAndUidsKilled_msg and the same with _squish.
                             return std::string(info.param.command->name) + "_" +
                                    info.param.storage.name;
                         });

// A command that must be refused. The paths are not known when the table is built, so arguments
// name them "area" and "none", and err writes the temporary directory as DIR/.
struct FailureCase {
    const char* name;
    Storage storage;
    std::vector<std::string> arguments;  // after the command, the area path first; no --json
    std::string err;                     // what standard error holds
};

void PrintTo(const FailureCase& failure, std::ostream* os) {
    *os << failure.name;
}

class JsonFailures : public ::testing::TestWithParam<FailureCase> {};

// The area "area" of the case's storage holds three messages; "none" does not exist.
TEST_P(JsonFailures, PrintNothingOnStandardOutputAndTheReasonOnStandardError) {
    const FailureCase& failure = GetParam();
    TempDir dir;
    // Filled even for the cases that name "none", so the directory is never empty.
    post_messages(dir.file("area"), failure.storage.type, numbered(3));
    std::vector<std::string> arguments = failure.arguments;
    for (std::string& argument : arguments) {
        // Whole words are compared, so a command name or a number passes unchanged; both paths of
        // the copy case become the same area.
        if (argument == "area" || argument == "none") {
            argument = dir.file(argument);
        }
    }
    arguments.push_back(failure.storage.option);
    // Both runs use the same area, so the first must leave it as it was: "kill 2 7" kills nothing,
    // not even message 2, and the second run can fail in the same way.
    const RunResult text = testing::run_command(dir.path(), arguments);
    arguments.push_back("--json");
    const RunResult json = testing::run_command(dir.path(), arguments);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out, "");
    std::string err = failure.err;
    // Puts the real directory in for each DIR/, four characters long, so DIR/none ends as the path
    // the command was given. A message without DIR/ stays as it is.
    for (std::string::size_type at; (at = err.find("DIR/")) != std::string::npos;) {
        err.replace(at, 4, dir.path() + "/");
    }
    EXPECT_EQ(json.err, err);
    // Compared with the plain run as well, so that --json changes neither the exit status nor the
    // reason given.
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, text.err);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, JsonFailures,
    ::testing::Values(
        FailureCase{"RepairOfAMissingDirectory",
                    msg_storage,
                    {"repair", "none"},
                    "msgbase: repair: cannot list the *.MSG area directory DIR/none\n"},
        FailureCase{"PackOfAMsgArea",
                    msg_storage,
                    {"pack", "area"},
                    "msgbase: pack: DIR/area is a *.MSG area, which keeps no free space; msgbase "
                    "renumber closes the gaps in its numbers\n"},
        FailureCase{"RenumberOfASquishBase",
                    squish_storage,
                    {"renumber", "area"},
                    "msgbase: renumber: DIR/area is a Squish base, whose numbers always run "
                    "1..n\n"},
        FailureCase{"KillOfAMissingMessage",
                    squish_storage,
                    {"kill", "area", "2", "7"},
                    "msgbase: kill: there is no message 7\nmsgbase: kill: nothing was killed\n"},
        FailureCase{"PurgeWithoutALimit",
                    msg_storage,
                    {"purge", "area"},
                    "msgbase: purge: needs --keep N or --older-than DAYS (the area sets no "
                    "limit)\n"},
        FailureCase{"ImportOfAMissingFile",
                    squish_storage,
                    {"import", "area", "none"},
                    "msgbase: import: cannot open DIR/none\n"},
        FailureCase{"CopyIntoItself",
                    msg_storage,
                    {"copy", "area", "area", "--to-msg"},
                    "msgbase: copy: SRC and DST are the same area\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgbase
