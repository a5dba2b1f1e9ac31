// A *.MSG post cut short at each of its platform calls in turn (crash_points.h): killed there
// (every call from the nth on fails) or failing at that one call. Whatever the moment, the
// area's message files are the ones it had and at most the new message, whole: never a
// zero-length or partial message file. Every listed message reads back whole, anything else
// left is a draft, and the next post succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/reliability/crash_points.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using Files = std::map<std::string, std::string>;  // name: bytes

bool is_message_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() > 4 && name.ends_with(".msg");
}

bool is_draft_name(const std::string& name) {
    return name.starts_with("posting-") && name.ends_with(".tmp");
}

// The message files of the directory; any other file that is no draft goes to `strays`.
Files message_files(const std::string& directory, std::vector<std::string>& strays) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (is_message_name(name)) {
            files[name] = read_file(entry.path().string());
        } else if (!is_draft_name(name)) {
            strays.push_back(name);
        }
    }
    return files;
}

// One message posted the tool's way into the area at path.
int post_into(const std::string& path, const std::string& text) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, 0);
    if (area == nullptr) {
        return -1;
    }
    const int result = post(area, text);
    return area->ops->close_area(area) != 0 ? -1 : result;
}

std::vector<std::string> texts_in(const std::string& path) {
    std::string problem;
    const std::optional<MailSnapshot> mail = read_mail(path, 0, problem);
    EXPECT_TRUE(mail) << problem;
    std::vector<std::string> texts;
    for (const auto& [number, message] : mail.value_or(MailSnapshot{})) {
        texts.push_back(message.text);
    }
    return texts;
}

class MsgCrashPoints : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        use_default_zone(1);
        area = dir.file("area");
        for (const char* text : {"first", "second", "third"}) {
            ASSERT_EQ(post_into(area, text), 0);
        }
        std::vector<std::string> strays;
        before = message_files(area, strays);
        ASSERT_EQ(before.size(), 3u);
    }
    void TearDown() override { close_interface(); }

    // Kills (every call from the nth on fails) or a single failing call.
    bool killed() const { return GetParam(); }

    TempDir dir;
    std::string area;
    Files before;
};

TEST_P(MsgCrashPoints, NoPartialMessageIsEverListed) {
    const std::string probe = dir.file("probe");
    copy_area(0, area, probe);
    std::uint64_t calls = 0;
    {
        FaultPlatform counting;
        ASSERT_EQ(post_into(probe, "fourth"), 0);
        calls = counting.calls();
    }
    std::vector<std::string> strays;
    Files posted = message_files(probe, strays);
    ASSERT_EQ(posted.size(), 4u);
    int whole = 0;
    int absent = 0;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE((killed() ? "killed at call " : "call failing: ") + std::to_string(nth));
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_area(0, area, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, "fourth", nth, killed(), post_into));

        strays.clear();
        const Files left = message_files(crashed, strays);
        EXPECT_EQ(strays, std::vector<std::string>{});
        EXPECT_TRUE(left == before || left == posted) << left.size() << " message files";
        const std::vector<std::string> texts = texts_in(crashed);
        if (left == posted) {
            ++whole;
            EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third", "fourth"}));
        } else {
            ++absent;
            EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
        }

        ASSERT_EQ(post_into(crashed, "after"), 0);
        std::vector<std::string> expected = texts;
        expected.push_back("after");
        EXPECT_EQ(texts_in(crashed), expected);
    }
    // Some cuts came before the message took its number, some after.
    EXPECT_GT(whole, 0);
    EXPECT_GT(absent, 0);
}

// The high-water message written anew by close_area, cut short at each call: message 1 is
// the old one whole, the new one whole, or (cut between the two names) not there; the mail
// stays as it was.
int move_mark(const std::string& path, const std::string&) {
    AreaHandle* area = open_area(path.c_str(), area_open_existing, type_echo);
    if (area == nullptr) {
        return -1;
    }
    area->ops->set_high_water(area, 7);
    return area->ops->close_area(area);
}

// The mark of message 1 as stored, or 0 when the file is missing; -1 when it is no whole
// high-water message.
int stored_mark(const std::string& directory) {
    const std::string path = directory + "/1.msg";
    if (!path_exists(path)) {
        return 0;
    }
    const std::string bytes = read_file(path);
    constexpr std::size_t high_water_size = 367;
    return bytes.size() == high_water_size ? u16_at(bytes, 184) : -1;
}

TEST_P(MsgCrashPoints, HighWaterMessageIsOldOrNewOrAbsent) {
    const std::string area = dir.file("echo");  // message 1 the high-water message, then mail
    AreaHandle* echo = open_area(area.c_str(), area_create, type_echo);
    ASSERT_NE(echo, nullptr);
    ASSERT_EQ(echo->ops->set_high_water(echo, 3), 0);
    ASSERT_EQ(echo->ops->close_area(echo), 0);
    for (const char* text : {"first", "second"}) {
        ASSERT_EQ(post_into(area, text), 0);
    }
    std::vector<std::string> strays;
    const Files with_mark = message_files(area, strays);
    ASSERT_EQ(stored_mark(area), 3);
    const std::string probe = dir.file("probe");
    copy_area(0, area, probe);
    std::uint64_t calls = 0;
    {
        FaultPlatform counting;
        ASSERT_EQ(move_mark(probe, ""), 0);
        calls = counting.calls();
    }
    ASSERT_EQ(stored_mark(probe), 7);
    std::map<int, int> marks;  // mark found: runs
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE((killed() ? "killed at call " : "call failing: ") + std::to_string(nth));
        const std::string crashed = dir.file("crash" + std::to_string(nth));
        copy_area(0, area, crashed);
        ASSERT_NO_FATAL_FAILURE(post_failing_from(crashed, "", nth, killed(), move_mark));
        const int mark = stored_mark(crashed);
        EXPECT_TRUE(mark == 0 || mark == 3 || mark == 7) << mark;
        ++marks[mark];
        strays.clear();
        Files left = message_files(crashed, strays);
        EXPECT_EQ(strays, std::vector<std::string>{});
        left.erase("1.msg");
        Files mail = with_mark;
        mail.erase("1.msg");
        EXPECT_TRUE(left == mail);
        EXPECT_EQ(texts_in(crashed).size(), mark == 0 ? 2u : 3u);

        ASSERT_EQ(move_mark(crashed, ""), 0);
        EXPECT_EQ(stored_mark(crashed), 7);
    }
    EXPECT_GT(marks[3], 0);
    EXPECT_GT(marks[7], 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, MsgCrashPoints, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Killed" : "OneCallFailing");
                         });

}  // namespace
}  // namespace msgbase::testing
