/*
 * Opens directories of numbered .msg files as areas of storage type 0 and checks what gets listed,
 * which errors come back and what the files hold afterwards. The tests work in a temporary
 * directory, call open_area and then go through the operation table in area->ops, closing a
 * message before the area that holds it. A failed call shows as nullptr or -1, with the reason in
 * last_error. Directory errors and races come from platform objects that answer in place of the
 * system calls while they are alive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/msgbase.h"
#include "support/platform.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/support/fault_platform.h"
#include "tests/support/platform_layer.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using ::testing::ElementsAre;

// Only 1.msg and 7.msg qualify: a name needs a nonzero leading number and the .msg extension, and
// the file needs at least 190 bytes. The count is therefore 2 while the highest number is 7, since
// gaps are kept and nothing is renumbered.
TEST(MsgArea, ScanListsMessageFilesOnly) {
    TempDir dir;
    write_sized(dir.file("1.msg"), 300);
    write_sized(dir.file("7.msg"), 190);
    write_sized(dir.file("3.msg"), 100);      // too short for a header
    write_sized(dir.file("0.msg"), 300);      // no message number 0
    write_sized(dir.file("NOTES.msg"), 300);  // no number in the name
    write_sized(dir.file("5.txt"), 300);

    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_EQ(area->type, 0);
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->highest_number, 7u);
    EXPECT_EQ(area->current_number, 0u);
    EXPECT_EQ(area->high_water, 0xFFFFFFFFu);
    EXPECT_EQ(area->header_size, 238);
    EXPECT_EQ(area->locked, 0);
    EXPECT_EQ(area->is_echo, 0);
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u, 7u));
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// A large directory is looked up on several threads: what it lists must not change.
TEST(MsgArea, ALargeDirectoryListsAsASmallOneDoes) {
    TempDir dir;
    std::vector<std::uint32_t> messages;
    for (std::uint32_t number = 1; number <= 3000; ++number) {
        const std::string name = dir.file(std::to_string(number) + ".msg");
        // Seven numbers in every ten are listed: those ending in 3 are one byte short, those
        // ending in 7 are directories and those ending in 9 are absent. That leaves 2100 of the
        // 3000, and 3000 itself ends in 0, so it is the highest number.
        if (number % 10 == 3) {
            write_sized(name, 189);  // too short for a header
        } else if (number % 10 == 7) {
            ::mkdir(name.c_str(), 0700);
        } else if (number % 10 != 9) {  // 9: no file at all
            write_sized(name, 190 + number % 5);
            messages.push_back(number);
        }
    }
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, messages.size());
    EXPECT_EQ(area->highest_number, messages.back());
    EXPECT_EQ(listed_numbers(area), messages);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

// Readers open a message by its name in the listed directory; one whose name is in upper
// case is found all the same, and each tells its text length.
TEST(MsgArea, AMessageReadsWhicheverCaseItsNameIsIn) {
    TempDir dir;
    write_sized(dir.file("4.MSG"), 200);
    write_sized(dir.file("5.msg"), 230);
    AreaHandle* area = open_area(dir.path().c_str(), area_read_only, 0);
    ASSERT_NE(area, nullptr);
    // The text length is the file size less the 190-byte header: 200 - 190 = 10 for 4.MSG and 230
    // - 190 = 40 for 5.msg.
    for (const auto& [number, length] : {std::pair{4u, 10u}, std::pair{5u, 40u}}) {
        MessageHandle* message = area->ops->open_message(area, open_read, number);
        ASSERT_NE(message, nullptr) << number;
        MessageHeader header{};
        EXPECT_GE(area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
        EXPECT_EQ(area->ops->get_text_length(message), length) << number;
        EXPECT_EQ(area->ops->close_message(message), 0);
    }
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST(MsgArea, ADirectoryThatCannotBeListedIsAFileErrorNotAnEmptyArea) {
    TempDir dir;
    write_sized(dir.file("1.msg"), 300);
    {
        FaultPlatform faults;
        // With the last field true the fault persists, so trying the listing again cannot rescue
        // the open.
        faults.plan({Call::open_directory, 1, Fault::error, true});
        // Cleared first, so that the error_file checked below can only come from this open.
        set_last_error(error_none);
        EXPECT_EQ(open_area(dir.path().c_str(), area_open_existing, 0), nullptr);
        EXPECT_EQ(last_error(), error_file);
    }
    // One listing that fails, then listings that work: the area is listed whole.
    FaultPlatform faults;
    faults.plan({Call::open_directory, 1, Fault::error, false});
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // Shows that the planned failure did happen, so the listing came from a later attempt and not
    // from an undisturbed first one.
    EXPECT_EQ(faults.faults(), 1u);
    EXPECT_THAT(listed_numbers(area), ElementsAre(1u));
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST(MsgArea, AnEmptyDirectoryIsAnEmptyArea) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 0u);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST(MsgArea, NamesGiveTheirLeadingNumberOnce) {
    TempDir dir;
    // 65538 is 65536 + 2, so three of these files claim number 2, which is listed once. 12abc.msg
    // counts as 12 because reading stops at the first character that is not a digit. The result is
    // two messages with 12 as the highest.
    write_sized(dir.file("65538.msg"), 190);  // low 16 bits: 2
    write_sized(dir.file("2.MSG"), 190);
    write_sized(dir.file("02.msg"), 190);
    write_sized(dir.file("12abc.msg"), 190);

    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 2u);
    EXPECT_EQ(area->highest_number, 12u);
    area->ops->close_area(area);
}

TEST(MsgArea, ManyMessagesGrowTheList) {
    TempDir dir;
    // Files are made from the highest number down, so the ascending order checked below cannot
    // simply follow the order of creation.
    for (int n = 600; n >= 1; --n) {
        write_sized(dir.file(std::to_string(n) + ".msg"), 190);
    }
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->message_count, 600u);
    EXPECT_EQ(area->highest_number, 600u);
    const auto numbers = listed_numbers(area);
    ASSERT_EQ(numbers.size(), 600u);
    for (std::uint32_t i = 0; i < 600; ++i) {
        ASSERT_EQ(numbers[i], i + 1);
    }
    area->ops->close_area(area);
}

TEST(MsgArea, MissingDirectoryIsCreatedOrRefusedByMode) {
    TempDir dir;
    const std::string path = dir.file("netmail");
    EXPECT_EQ(open_area(path.c_str(), area_open_existing, 0), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_FALSE(path_exists(path));

    for (std::uint16_t mode : {area_create, area_open_or_create}) {
        // Appending the mode gives each pass a directory that does not exist yet, and leaves path
        // itself missing for the last check.
        const std::string made = path + std::to_string(mode);
        AreaHandle* area = open_area(made.c_str(), mode, 0);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->message_count, 0u);
        EXPECT_EQ(validate_area(0, made.c_str()), 1);
        area->ops->close_area(area);
    }
    EXPECT_EQ(validate_area(0, path.c_str()), 0);
}

TEST(MsgArea, DirectoryThatCannotBeMadeIsNoEntry) {
    TempDir dir;
    FaultPlatform faults;
    faults.plan({Call::make_directory});
    EXPECT_EQ(open_area(dir.file("new").c_str(), area_open_or_create, 0), nullptr);
    EXPECT_EQ(last_error(), error_no_entry);
}

// Another process makes the directory between the test and our make_directory.
class OtherMakesTheDirectory final : public PlatformLayer {
    // Makes the directory for real but reports failure, which is what a caller sees when another
    // process got there first.
    int make_directory(const char* path) override {
        posix_platform().make_directory(path);
        return -1;
    }
};

// A failed make_directory is not final: here the directory exists by then and the open succeeds,
// whereas in the test above it is still absent and the open gives error_no_entry.
TEST(MsgArea, DirectoryMadeByAnotherProcessMeanwhileIsOpened) {
    TempDir dir;
    AreaHandle* area = nullptr;
    {
        OtherMakesTheDirectory racing;
        area = open_area(dir.file("new").c_str(), area_open_or_create, 0);
    }
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST(MsgArea, TrailingSeparatorIsOptional) {
    TempDir dir;
    // Both spellings must reach the same directory: the first post becomes 1.msg, and the second
    // finds that file there and becomes 2.msg.
    for (const std::string& path : {dir.path(), dir.path() + "/"}) {
        AreaHandle* area = open_area(path.c_str(), area_open_existing, 0);
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(post(area, "x"), 0);
        area->ops->close_area(area);
    }
    EXPECT_TRUE(path_exists(dir.file("1.msg")));
    EXPECT_TRUE(path_exists(dir.file("2.msg")));
}

TEST(MsgArea, LongPathsWork) {
    TempDir dir;
    use_default_zone(1);
    std::string path = dir.path();
    // Each pass adds one level of 29 characters and creates it, so the parent is there when the
    // next level is made.
    while (path.size() < 300) {
        path += "/a-rather-long-directory-name";
        AreaHandle* area = open_area(path.c_str(), area_create, 0);
        ASSERT_NE(area, nullptr);
        area->ops->close_area(area);
    }
    AreaHandle* area = open_area(path.c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(post(area, "deep"), 0);
    area->ops->close_area(area);
    // The file holds the 190-byte header, 18 bytes ahead of the text and the 4 bytes of "deep",
    // 212 in all.
    EXPECT_EQ(read_file(path + "/1.msg").size(), 190u + 18u + 4u);
}

TEST(MsgArea, EchoBitIsKept) {
    TempDir dir;
    // The echo flag travels in the same argument as the storage type; the open area reports the
    // two apart, as type 0 and is_echo 1.
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, type_echo);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->type, 0);
    EXPECT_EQ(area->is_echo, 1);
    area->ops->close_area(area);
}

TEST(MsgArea, LockAndUnlockChangeNothing) {
    TempDir dir;
    write_sized(dir.file("1.msg"), 300);
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // An old error is planted so that the next checks show a successful lock_area resetting
    // last_error.
    set_last_error(error_file);
    EXPECT_EQ(area->ops->lock_area(area), 0);
    EXPECT_EQ(last_error(), error_none);
    EXPECT_EQ(area->locked, 0);
    EXPECT_EQ(area->ops->unlock_area(area), 0);
    EXPECT_EQ(area->message_count, 1u);
    EXPECT_EQ(read_file(dir.file("1.msg")), std::string(300, 'x'));
    area->ops->close_area(area);
}

TEST(MsgArea, CloseRefusesWhileMessagesAreOpen) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    ASSERT_NE(message, nullptr);
    // A refused close must leave the handle usable: its id stays valid, and the same call succeeds
    // once the message is closed.
    EXPECT_EQ(area->ops->close_area(area), -1);
    EXPECT_EQ(last_error(), error_messages_open);
    EXPECT_EQ(area->id, area_handle_id);
    EXPECT_EQ(area->ops->close_message(message), 0);
    EXPECT_EQ(area->ops->close_area(area), 0);
    EXPECT_EQ(last_error(), error_none);
}

TEST(MsgArea, BadHandlesAreRefused) {
    TempDir dir;
    AreaHandle* area = open_area(dir.path().c_str(), area_open_existing, 0);
    ASSERT_NE(area, nullptr);
    // The table is copied so that its functions can be called with a null handle or with a zeroed
    // one, which has no table of its own.
    const AreaOps ops = *area->ops;
    AreaHandle stale{};
    EXPECT_EQ(ops.close_area(nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
    EXPECT_EQ(ops.open_message(&stale, open_create, 0), nullptr);
    EXPECT_EQ(last_error(), error_bad_handle);
    EXPECT_EQ(ops.lock_area(&stale), -1);
    EXPECT_EQ(ops.unlock_area(nullptr), -1);
    EXPECT_EQ(ops.close_message(nullptr), -1);
    EXPECT_EQ(ops.write_message(nullptr, 0, nullptr, "x", 1, 1, 0, nullptr), -1);
    EXPECT_EQ(last_error(), error_bad_handle);
    area->ops->close_area(area);
}

}  // namespace
}  // namespace msgbase::testing
