/*
 * Tests block reads and writes, file lookup, directory search, number sorting and small string
 * helpers against real files in a temporary directory. Tests that work on an open file get its
 * handle from open_for_update and close it themselves. Lookup and search are checked side by side
 * because they differ: a long name can be found by file_exists and still be left out of a listing.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/platform.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gives a negative handle on failure, which callers check before using it. The caller must close
// the handle.
int open_for_update(const std::string& path) {
    return platform().open_file(path.c_str(), file_read_write);
}

// A read larger than the rest of the file gives the bytes there are, here 3 of 8. Only the next
// read gives 0, so a short count alone is no error.
TEST(BlockIo, ReadAtEndOfFileGivesZero) {
    TempDir dir;
    write_file(dir.file("a"), "abc");
    const int handle = open_for_update(dir.file("a"));
    ASSERT_GE(handle, 0);
    char buffer[8];
    EXPECT_EQ(read_block(handle, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(read_block(handle, buffer, sizeof buffer), 0);
    platform().close_file(handle);
}

// An empty write is not a no-op: it makes the current position the new end of the file, so 500
// bytes become 190. Callers must not pass a zero count by accident.
TEST(BlockIo, WriteOfZeroBytesCutsTheFileAtThePosition) {
    TempDir dir;
    write_file(dir.file("a"), std::string(500, 'x'));
    const int handle = open_for_update(dir.file("a"));
    ASSERT_GE(handle, 0);
    ASSERT_EQ(platform().seek_file(handle, 190, SeekFrom::start), 190);
    EXPECT_EQ(write_block(handle, "", 0), 0);
    platform().close_file(handle);
    EXPECT_EQ(read_file(dir.file("a")).size(), 190u);
}

TEST(BlockIo, ErrorsAreMinusOne) {
    char buffer[4];
    EXPECT_EQ(read_block(-1, buffer, sizeof buffer), -1);
    EXPECT_EQ(write_block(-1, "abcd", 4), -1);
}

// The last part of the path may hold wildcards and matches in either case. Directories and names
// with a leading dot don't count, and a missing directory gives 0 like a missing file.
TEST(FileTests, FileExistsCountsOrdinaryFilesOnly) {
    TempDir dir;
    write_file(dir.file("12.msg"), "x");
    ASSERT_EQ(::mkdir(dir.file("SUB.msg").c_str(), 0777), 0);
    write_file(dir.file(".hidden"), "x");
    EXPECT_EQ(file_exists(dir.file("12.msg").c_str()), 1);
    EXPECT_EQ(file_exists(dir.file("12.MSG").c_str()), 1);  // either case
    EXPECT_EQ(file_exists(dir.file("1?.msg").c_str()), 1);
    EXPECT_EQ(file_exists(dir.file("*.msg").c_str()), 1);
    EXPECT_EQ(file_exists(dir.file("13.msg").c_str()), 0);
    EXPECT_EQ(file_exists(dir.file("sub.msg").c_str()), 0);  // a directory
    EXPECT_EQ(file_exists(dir.file(".hidden").c_str()), 0);  // a hidden file
    EXPECT_EQ(file_exists(dir.file("none/*.msg").c_str()), 0);
}

TEST(FileTests, AShortNameIsFoundInAnyCaseWithoutListingTheDirectory) {
    TempDir dir;
    write_file(dir.file("12.mSg"), std::string(7, 'x'));
    // Has no plan and serves purely as a call counter. It is created after the file is written, so
    // it sees just the lookups below.
    testing::FaultPlatform calls;
    EXPECT_EQ(file_exists(dir.file("12.msg").c_str()), 1);
    EXPECT_EQ(file_size(dir.file("12.MSG").c_str()), 7u);
    EXPECT_EQ(file_exists(dir.file("13.msg").c_str()), 0);
    EXPECT_EQ(file_size(dir.file("13.msg").c_str()), 0xFFFFFFFFu);
    // Holds for the misses as well: finding that 13.msg doesn't exist must not cost a directory
    // listing either.
    EXPECT_EQ(calls.calls(testing::Call::open_directory), 0u);
}

// The base name has 13 characters and doesn't fit 8.3, so find_first passes it over even when
// given the exact name. The existence and size checks must still find it, in either case.
TEST(FileTests, NamesTooLongToListStillExist) {
    TempDir dir;
    write_file(dir.file("questionnaire.sqd"), std::string(256, 'x'));
    EXPECT_EQ(file_exists(dir.file("questionnaire.sqd").c_str()), 1);
    EXPECT_EQ(file_exists(dir.file("QUESTIONNAIRE.SQD").c_str()), 1);
    EXPECT_EQ(file_size(dir.file("questionnaire.sqd").c_str()), 256u);
    EXPECT_EQ(find_first(dir.file("questionnaire.sqd").c_str(), 0), nullptr);
}

TEST(FileTests, FileSizeOfFirstMatchOrAllOnes) {
    TempDir dir;
    write_file(dir.file("a.sqd"), std::string(300, 'x'));
    EXPECT_EQ(file_size(dir.file("a.sqd").c_str()), 300u);
    // A missing file gives all ones rather than 0, which keeps it apart from an empty file.
    EXPECT_EQ(file_size(dir.file("b.sqd").c_str()), 0xFFFFFFFFu);
}

// One trailing slash is accepted, but an empty path is no directory and doesn't stand for the
// current one.
TEST(FileTests, DirExists) {
    TempDir dir;
    write_file(dir.file("plain"), "x");
    ASSERT_EQ(::mkdir(dir.file("MSG").c_str(), 0777), 0);
    EXPECT_EQ(dir_exists("/"), 1);
    EXPECT_EQ(dir_exists(dir.file("MSG").c_str()), 1);
    EXPECT_EQ(dir_exists((dir.file("MSG") + "/").c_str()), 1);
    EXPECT_EQ(dir_exists(dir.file("plain").c_str()), 0);
    EXPECT_EQ(dir_exists(dir.file("missing").c_str()), 0);
    EXPECT_EQ(dir_exists(""), 0);
}

TEST(DirectorySearch, ListsEveryMatchWithNameSizeAndAttributes) {
    TempDir dir;
    write_file(dir.file("1.msg"), std::string(10, 'x'));
    write_file(dir.file("22.MSG"), std::string(20, 'x'));
    write_file(dir.file("notes.txt"), "x");
    write_file(dir.file("averyverylongname.msg"), "x");  // does not fit 8.3
    ASSERT_EQ(::mkdir(dir.file("d.msg").c_str(), 0777), 0);

    // A set, because the order in which a directory lists its entries is not fixed.
    std::set<std::string> names;
    DirSearch* search = find_first(dir.file("*.msg").c_str(), 0);
    ASSERT_NE(search, nullptr);
    // find_first already holds the first match, so the entry is used before find_next is called.
    // find_next gives 0 as long as it has moved to another match.
    do {
        names.insert(search->entry_name);
        EXPECT_EQ(search->entry_attributes & attribute_directory, 0);
        EXPECT_EQ(search->entry_size, search->entry_name[0] == '1' ? 10u : 20u);
        EXPECT_NE(search->entry_date, 0);
    } while (find_next(search) == 0);
    find_close(search);
    EXPECT_EQ(names, (std::set<std::string>{"1.msg", "22.MSG"}));

    names.clear();
    // With this attribute argument the directory d.msg is listed beside the files, which 0 left
    // out. The long name stays out in both searches.
    search = find_first(dir.file("*.msg").c_str(), 0x13);
    ASSERT_NE(search, nullptr);
    do {
        names.insert(search->entry_name);
    } while (find_next(search) == 0);
    find_close(search);
    EXPECT_EQ(names, (std::set<std::string>{"1.msg", "22.MSG", "d.msg"}));
}

// A search without matches gives null and no object, and both follow-up calls must accept that
// null.
TEST(DirectorySearch, NothingMatchingGivesNone) {
    TempDir dir;
    EXPECT_EQ(find_first(dir.file("*.msg").c_str(), 0), nullptr);
    EXPECT_EQ(find_next(nullptr), -1);
    find_close(nullptr);  // does nothing
}

TEST(DirectorySearch, StarAndQuestionMark) {
    TempDir dir;
    write_file(dir.file("ab.c"), "x");
    struct Case {
        const char* pattern;
        bool found;
    } cases[] = {{"*", true},    {"a*", true},   {"*.c", true},  {"?b.c", true},
                 {"??.?", true}, {"AB.C", true}, {"a?.c", true}, {"???.c", false},
                 {"*.d", false}, {"b*", false},  {"ab", false},  {"*b*c", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(file_exists(dir.file(c.pattern).c_str()), c.found ? 1 : 0) << c.pattern;
    }
}

TEST(Numbers, SortAscendingAsUnsigned) {
    // As a signed 16-bit number 40000 would be negative and sort first; it must come last.
    std::vector<std::uint16_t> numbers = {5, 3, 1, 40000};
    sort_numbers(numbers.data(), static_cast<std::uint16_t>(numbers.size()));
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{1, 3, 5, 40000}));
    std::uint16_t one = 7;
    sort_numbers(&one, 1);
    EXPECT_EQ(one, 7);
}

// Long arrays (an area's scan) are sorted by counting: repeats, both ends of the range and
// numbers that differ in one byte only come out as a comparison sort gives them.
TEST(Numbers, LongArraysSortAsAComparisonSortDoes) {
    // The sizes lie on both sides of 256, and 65535 is the largest count that the 16-bit parameter
    // can carry.
    for (const std::size_t size : {255, 256, 257, 3000, 65535}) {
        std::vector<std::uint16_t> numbers(size);
        // A fixed seed gives the same numbers in every run, so a failure can be repeated.
        std::uint32_t state = 12345;
        for (std::uint16_t& number : numbers) {
            state = state * 1103515245u + 12345u;
            // Takes the upper half of the state, because the low bits of such a generator repeat
            // after short periods.
            const std::uint32_t pick = state >> 16;
            // Three in seven picks are steered: to the top of the range, to 1, or to 0x0100 to
            // 0x01FF, where just the low byte differs. The others are used as they are.
            number = pick % 7 == 0   ? std::uint16_t{0xFFFF}
                     : pick % 7 == 1 ? std::uint16_t{1}
                     : pick % 7 == 2 ? static_cast<std::uint16_t>(0x0100 | (pick & 0xFF))
                                     : static_cast<std::uint16_t>(pick);
        }
        std::vector<std::uint16_t> expected = numbers;
        std::sort(expected.begin(), expected.end());
        sort_numbers(numbers.data(), static_cast<std::uint16_t>(numbers.size()));
        EXPECT_EQ(numbers, expected) << size;
    }
}

// Adding is idempotent, while stripping removes one separator per call. An empty path stays empty,
// as a separator would turn it into the root directory. The array version works in place, so the
// buffer needs room for one more character.
TEST(Strings, TrailingSeparators) {
    char path[32];
    std::strcpy(path, "/mail/msg");
    EXPECT_STREQ(add_trailing(path, '/'), "/mail/msg/");
    EXPECT_STREQ(add_trailing(path, '/'), "/mail/msg/");
    std::strcpy(path, "");
    EXPECT_STREQ(add_trailing(path, '/'), "");
    std::strcpy(path, "/mail//");
    EXPECT_STREQ(strip_trailing(path, '/'), "/mail/");
    EXPECT_STREQ(strip_trailing(path, '/'), "/mail");
    EXPECT_STREQ(strip_trailing(path, '/'), "/mail");
    EXPECT_EQ(strip_trailing(nullptr, '/'), nullptr);
    EXPECT_EQ(add_trailing(nullptr, '/'), nullptr);

    std::string text = "/mail";
    add_trailing(text, '/');
    EXPECT_EQ(text, "/mail/");
    text.clear();
    add_trailing(text, '/');
    EXPECT_EQ(text, "");
}

// Source and target overlap: the four bytes from offset 6, terminator included, go to offset 3,
// and the terminator lands where the d was. strcpy is undefined for such ranges.
TEST(Strings, MoveStringClosesAGapWithinOneBuffer) {
    char text[] = "abc---def";
    move_string(text + 3, text + 6);
    EXPECT_STREQ(text, "abcdef");
}

TEST(Commit, CommitsAnOpenFile) {
    TempDir dir;
    write_file(dir.file("a"), "abc");
    const int handle = open_for_update(dir.file("a"));
    ASSERT_GE(handle, 0);
    EXPECT_EQ(commit_handle(handle), 0);
    platform().close_file(handle);
    // A handle that isn't open must be reported as -1, not taken as committed.
    EXPECT_EQ(commit_handle(-1), -1);
}

}  // namespace
}  // namespace msgbase
