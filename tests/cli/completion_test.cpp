// The bash completion of msgbase, sourced into bash and asked as bash asks it: what it offers
// for the words typed so far.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"

namespace msgbase {
namespace {

using testing::TempDir;

// One command line and the replies wanted for it. An empty word being typed stands for a cursor
// after a space, where a new word is about to begin.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;  // after the program
    std::string offered;             // the replies, sorted, one space between
    int typed = -1;                  // the index in words of the one being typed; -1: the last
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

class Completion : public ::testing::TestWithParam<CompletionCase> {};

// The working directory holds AREA.DAT (GENERAL, NEWUSERS), OTHER.DAT (FIDONEWS) and the
// file notes.txt.
TEST_P(Completion, OffersWhatTheLineCanTakeNext) {
    TempDir dir;
    // The two area files hold different tags, so the reply shows which of them the completion
    // read.
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "GENERAL", 0, "/bbs/general"));
    ASSERT_TRUE(append_area_record(dir.file("AREA.DAT"), "NEWUSERS", type_squish, "/bbs/new"));
    ASSERT_TRUE(append_area_record(dir.file("OTHER.DAT"), "FIDONEWS", type_squish, "/bbs/fn"));
    testing::write_file(dir.file("notes.txt"), "");
    // The first word is the script's argument 1, the path of the built command: bash takes the "-"
    // after the script as $0 and the path as $1.
    std::string words = "\"$1\"";
    for (const std::string& word : GetParam().words) {
        // Single quotes keep an empty word as an array element of its own. A word that held a
        // single quote would end the quoting early, so the cases use none.
        words += " '" + word + "'";
    }
    const int last = static_cast<int>(GetParam().words.size()) - 1;
    // Bash counts from the program at index 0, so an index into words goes up by one: the lone
    // word "p" gives COMP_CWORD 1, and typed = 1 in AnAreaFileNamedLater gives 2.
    const std::string typed = std::to_string(1 + (GetParam().typed < 0 ? last : GetParam().typed));
    // The completion function is called by hand, with the variables bash would have set. When
    // COMPREPLY is empty, printf still writes one newline, so a case that offers nothing compares
    // equal to an empty string plus the newline. Sorting frees the cases from the order in which
    // the replies are made.
    const std::string script = "source '" MSGBASE_COMPLETION_PATH
                               "'\n"
                               "COMP_WORDS=(" +
                               words +
                               ")\n"
                               "COMP_CWORD=" +
                               typed +
                               "\n"
                               "_msgbase\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '\n";
    const auto result = testing::run_process(
        {"/bin/bash", {"-c", script, "-", MSGBASE_COMMAND_PATH}, dir.path(), 60});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().offered + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Completion,
    ::testing::Values(
        CompletionCase{"CommandsByTheirStart", {"p"}, "pack passwd purge"},
        CompletionCase{"EveryCommandIsOffered", {"a"}, "add-area areas"},
        CompletionCase{"TagsFromTheAreaFile", {"list", ""}, "GENERAL NEWUSERS"},
        CompletionCase{"TagsByTheirStart", {"show", "N"}, "NEWUSERS"},
        CompletionCase{
            "TagsFromTheAreaFileNamed", {"check", "--area-file", "OTHER.DAT", ""}, "FIDONEWS"},
        CompletionCase{
            "AnAreaFileNamedLater", {"kill", "", "--area-file", "OTHER.DAT"}, "FIDONEWS", 1},
        CompletionCase{"OptionsOfTheCommand",
                       {"purge", "GENERAL", "--"},
                       "--area-file --json --keep --msg --older-than --squish"},
        CompletionCase{
            "TheJsonOptionOfACommandThatChangesAnArea", {"pack", "GENERAL", "--j"}, "--json"},
        CompletionCase{"AValueIsNotCompletedAsATag", {"list", "GENERAL", "--from", ""}, ""},
        CompletionCase{"APathWithMsg", {"list", "--msg", "no"}, "notes.txt"},
        CompletionCase{"TheAreaFileOfAreas", {"areas", "O"}, "OTHER.DAT"},
        CompletionCase{"TheAreaFileOfServe", {"serve", "O"}, "OTHER.DAT"},
        CompletionCase{"ThePasswordFileOfServe", {"serve", "--passwords", "no"}, "notes.txt"}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) {
        // Googletest needs these names to be unique and free of spaces and punctuation, which is
        // why the cases are named in run-together words.
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace msgbase
