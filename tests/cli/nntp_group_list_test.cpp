// The groups a news server offers: named after the area tags, with a prefix, or by a names
// file.
#include <gtest/gtest.h>

#include "cli/nntp/group_list.h"
#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"

namespace msgbase::cli::nntp {
namespace {

using msgbase::testing::TempDir;

// Checks how read_groups turns an area file into groups: default names, names from a prefix and a
// names file, and refusal of bad input. The fixture writes four area records before each test, and
// the tests hand its vectors and problem string to read_groups as outputs. Comparing the result of
// names_of checks the names, their order and their number at once.
std::vector<std::string> names_of(const std::vector<Group>& groups) {
    std::vector<std::string> names;
    for (const Group& group : groups) {
        names.push_back(group.name);
    }
    return names;
}

class GroupList : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last tag folds to the same name as the first, and the $ of the third comes out as an
        // underscore.
        for (const char* tag : {"GENERAL", "Fido.News", "ODD$TAG", "general"}) {
            ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), tag, type_squish | type_echo,
                                           dir_.file(tag)));
        }
    }

    TempDir dir_;
    std::vector<Group> groups_;
    std::vector<std::string> warnings_;
    std::string problem_;
};

TEST_F(GroupList, TagsInLowerCaseNameTheGroupsAndASecondOfOneNameIsLeftOut) {
    ASSERT_TRUE(read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings_, problem_)) << problem_;
    EXPECT_EQ(names_of(groups_), (std::vector<std::string>{"general", "fido.news", "odd_tag"}));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("general"), std::string::npos);
    EXPECT_EQ(groups_[1].tag, "Fido.News");
    EXPECT_EQ(groups_[1].area.path, dir_.file("Fido.News"));
    EXPECT_EQ(groups_[1].area.storage_type, type_squish | type_echo);
    EXPECT_TRUE(groups_[1].echo);
}

TEST_F(GroupList, APrefixAndANamesFileNameThemOtherwise) {
    testing::write_file(dir_.file("names"),
                        "# tag   group\n"
                        "general fido.main   # letters in either case\n"
                        "\n");
    // A name from the file is taken whole, without the prefix, while the others get it: Fido.News
    // becomes fido.fido.news. Both GENERAL and general map to fido.main, so one of them is left
    // out here too.
    ASSERT_TRUE(read_groups(dir_.file("AREA.DAT"), {"fido.", dir_.file("names")}, groups_,
                            warnings_, problem_))
        << problem_;
    EXPECT_EQ(names_of(groups_),
              (std::vector<std::string>{"fido.main", "fido.fido.news", "fido.odd_tag"}));
}

TEST_F(GroupList, AMalformedNamesFileIsRefused) {
    // In turn: no group given, a word too many, a capital in the group name, a leading dot.
    for (const char* names :
         {"GENERAL\n", "GENERAL two words\n", "GENERAL Upper\n", "GENERAL .dot\n"}) {
        SCOPED_TRACE(names);
        testing::write_file(dir_.file("names"), names);
        EXPECT_FALSE(read_groups(dir_.file("AREA.DAT"), {"", dir_.file("names")}, groups_,
                                 warnings_, problem_));
        EXPECT_NE(problem_.find("line 1"), std::string::npos) << problem_;
    }
    EXPECT_FALSE(read_groups(dir_.file("missing.dat"), {}, groups_, warnings_, problem_));
}

}  // namespace
}  // namespace msgbase::cli::nntp
