/*
 * Checks the platform's file, directory, lock, clock and environment calls against real files in a
 * temporary directory, then checks the layer that makes chosen calls fail. The tests make their
 * calls through os(), while helpers and direct system calls set the files up and read them back,
 * so a result is not judged by the call under test. A FaultPlatform built inside a test stands in
 * for the real calls until it goes out of scope. Its plan picks the kind of call, which one and
 * how it fails, and its counters tell afterwards what went through it.
 */
#include "support/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.h"
#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlan;
using testing::FaultPlatform;
using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Asks platform() again on each use instead of keeping a reference, so a FaultPlatform that starts
// or ends in the middle of a test takes effect at the next call.
const Platform& os() {
    return platform();
}

// The names differ in letter case alone, so the open has to fall back from the exact name to a
// match that ignores case. This needs a temporary directory on a case-sensitive file system to
// mean anything.
TEST(Platform, OpensAnExistingFileByANameInTheOtherCase) {
    TempDir dir;
    write_file(dir.file("MAIL.SQD"), "data");
    const int handle = os().open_file(dir.file("mail.sqd").c_str(), file_read);
    ASSERT_GE(handle, 0);
    char buffer[4];
    EXPECT_EQ(os().read_file(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "data");
    os().close_file(handle);
}

TEST(Platform, CreatingOpensTheOtherCaseInsteadOfMakingASecondFile) {
    TempDir dir;
    write_file(dir.file("12.MSG"), "old");
    // Truncation shows which file was opened: "old" in 12.MSG must become empty, and no 12.msg may
    // appear beside it.
    const int handle =
        os().open_file(dir.file("12.msg").c_str(), file_read_write | file_create | file_truncate);
    ASSERT_GE(handle, 0);
    os().close_file(handle);
    EXPECT_FALSE(path_exists(dir.file("12.msg")));
    EXPECT_EQ(read_file(dir.file("12.MSG")), "");
}

TEST(Platform, ExclusiveCreateFailsWhenTheFileExists) {
    TempDir dir;
    const std::string name = dir.file("new.msg");
    const unsigned flags = file_read_write | file_create | file_exclusive;
    const int handle = os().open_file(name.c_str(), flags);
    ASSERT_GE(handle, 0);
    os().close_file(handle);
    // The first open made the file, so the same flags must now fail; without file_exclusive the
    // second open would succeed.
    EXPECT_EQ(os().open_file(name.c_str(), flags), -1);
}

TEST(Platform, OpenWithoutCreateOfAMissingFileFails) {
    TempDir dir;
    EXPECT_EQ(os().open_file(dir.file("none").c_str(), file_read), -1);
    // A failed open must not leave an empty file behind.
    EXPECT_FALSE(path_exists(dir.file("none")));
}

// Only regular files are data: a FIFO without a writer, a directory and a device are refused
// at once, in every mode, instead of blocking or being read as a file.
TEST(Platform, OnlyRegularFilesOpen) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* path;
        int reason;
    };
    const Case cases[] = {
        {fifo.c_str(), EINVAL}, {dir.path().c_str(), EISDIR}, {"/dev/null", EINVAL}};
    for (const Case& wanted : cases) {
        for (const unsigned flags : {file_read, file_read_write, file_write | file_create}) {
            // Cleared before each open, so that an errno left by an earlier case cannot pass for
            // this one's reason.
            errno = 0;
            EXPECT_EQ(os().open_file(wanted.path, flags), -1) << wanted.path << " " << flags;
            // The reason is compared for plain reading alone; the modes that write need only fail.
            if (flags == file_read) {
                EXPECT_EQ(errno, wanted.reason) << wanted.path;
            }
        }
    }
}

TEST(Platform, AHandleThatWritesIsBlocking) {
    TempDir dir;
    write_file(dir.file("data"), "abc");
    for (const unsigned flags : {file_write, file_read_write, file_read_write | file_truncate}) {
        const int handle = os().open_file(dir.file("data").c_str(), flags);
        ASSERT_GE(handle, 0);
        // F_GETFL reads back the status flags of the open file itself, so this sees what the
        // handle really carries and not what was asked for.
        EXPECT_EQ(::fcntl(handle, F_GETFL) & O_NONBLOCK, 0) << flags;
        os().close_file(handle);
    }
}

// A reading handle may keep the O_NONBLOCK it was opened with; should the system ever answer
// EAGAIN, the transfer waits instead of failing. A pipe is what answers EAGAIN here.
TEST(Platform, ATransferThatWouldBlockWaitsInsteadOfFailing) {
    int ends[2];
    // Both ends are non-blocking. While the write end stays open, a read of the empty pipe gives
    // EAGAIN and not the 0 that would mean end of file.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    std::thread writer([&] {
        // The delay lets the read below reach the pipe while it is still empty; without it the
        // bytes could already be there and no wait would be tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(::write(ends[1], "abc", 3), 3);
    });
    char bytes[3] = {};
    EXPECT_EQ(os().read_file(ends[0], bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    // Joined before the ends are closed, since the thread uses ends[1] and a std::thread destroyed
    // while joinable ends the program.
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(Platform, AnEntryOpensByItsExactNameAndTellsItsSize) {
    TempDir dir;
    write_file(dir.file("12.msg"), "abcdef");
    ::mkfifo(dir.file("fifo").c_str(), 0600);
    void* listing = os().open_directory(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    FileInfo info{};
    // One call both opens the entry and fills info, so the size of 6 is known without a separate
    // look-up.
    const int handle = os().open_entry(listing, "12.msg", file_read, &info);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(info.kind, FileKind::regular);
    EXPECT_EQ(info.size, 6u);
    char bytes[6] = {};
    EXPECT_EQ(os().read_at(handle, bytes, sizeof bytes, 0), 6);
    EXPECT_EQ(std::string(bytes, 6), "abcdef");
    os().close_file(handle);
    errno = 0;
    // Unlike open_file, open_entry does not fall back to another letter case: 12.msg is there, yet
    // 12.MSG is reported as missing.
    EXPECT_EQ(os().open_entry(listing, "12.MSG", file_read, &info), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A null info is accepted when the caller has no use for the kind and size.
    EXPECT_EQ(os().open_entry(listing, "fifo", file_read, nullptr), -1);  // without blocking
    EXPECT_EQ(errno, EINVAL);
    os().close_directory(listing);
}

// Unlooked, an entry opens whatever its kind, and what is no regular file fails its reads; a
// link is opened with the look (one to a FIFO is refused).
TEST(Platform, AnUnlookedEntryOpensAsItIsAndOnlyAFileReads) {
    TempDir dir;
    write_file(dir.file("12.msg"), "abcdef");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("12.msg").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    void* listing = os().open_directory(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    // The expected errors are those of a positioned read: a FIFO has no offsets and gives ESPIPE,
    // a directory gives EISDIR. Both opens succeed first, which is what file_unlooked changes.
    const struct {
        const char* name;
        int read_error;  // 0: reads "abcdef"
    } cases[] = {{"12.msg", 0}, {"link", 0}, {"fifo", ESPIPE}, {"sub", EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int handle = os().open_entry(listing, c.name, file_read | file_unlooked, nullptr);
        ASSERT_GE(handle, 0);
        // Two bytes longer than the file, so a result of 6 shows that the read stopped at the end
        // of the file.
        char bytes[8] = {};
        errno = 0;
        const std::int64_t got = os().read_at(handle, bytes, sizeof bytes, 0);
        if (c.read_error == 0) {
            EXPECT_EQ(got, 6);
            EXPECT_EQ(std::string(bytes, 6), "abcdef");
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(errno, c.read_error);
        }
        os().close_file(handle);
    }
    errno = 0;
    EXPECT_EQ(os().open_entry(listing, "fifo-link", file_read | file_unlooked, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    os().close_directory(listing);
}

// Enough names for the look-ups to be shared among threads: every entry the filter takes is
// given once, in the listing's order, with the answer a look-up of that name alone gives;
// missing names (a dangling link) and other kinds among them.
TEST(Platform, ListedEntriesAnswerAsLookUpsOneAtATime) {
    TempDir dir;
    for (int i = 0; i < 5000; ++i) {
        // The suffix and the kind are chosen independently. So 3.msg is a dangling link, 4.txt a
        // file of 4 bytes, 5.msg a directory and 17.txt a dangling link. The suffix .txt falls on
        // 385 of the 5000 names, leaving 4615 that the filter takes.
        const std::string name = dir.file(std::to_string(i) + (i % 13 == 4 ? ".txt" : ".msg"));
        if (i % 7 == 3) {
            ASSERT_EQ(::symlink("nowhere", name.c_str()), 0);
        } else if (i % 11 == 5) {
            ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
        } else {
            write_file(name, std::string(static_cast<std::size_t>(i % 300), 'x'));
        }
    }
    // What one look-up told about a name. The info has meaning only when found is true.
    struct Answer {
        std::string name;
        bool found;
        FileInfo info;
    };
    std::vector<Answer> alone;
    void* listing = os().open_directory(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    // The reference pass: each name is looked up by itself before the next one is fetched. A
    // dangling link is listed but fails its look-up, so it is kept with found false.
    while (const char* name = os().next_entry(listing)) {
        if (std::string_view(name).ends_with(".msg")) {
            FileInfo info{};
            const bool found = os().stat_entry(listing, name, &info) == 0;
            alone.push_back({name, found, info});
        }
    }
    os().close_directory(listing);

    std::vector<Answer> together;
    // The first listing was read to its end, so the second pass opens a new one. Comparing by
    // index relies on the unchanged directory giving its names in the same order both times.
    listing = os().open_directory(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    const auto wanted = [](const char* name) { return std::string_view(name).ends_with(".msg"); };
    // The lambda captures nothing and reaches the vector through context. A null info is how a
    // name without an answer arrives. Name and info are copied into the Answer, so nothing depends
    // on how long the pointers stay valid.
    const auto take = [](void* context, const char* name, const FileInfo* info) {
        static_cast<std::vector<Answer>*>(context)->push_back(
            {name, info != nullptr, info != nullptr ? *info : FileInfo{}});
    };
    EXPECT_EQ(os().list_entries(listing, wanted, take, &together), 0);
    os().close_directory(listing);

    // An assertion and not an expectation: with unequal sizes the loop below could index past the
    // end of together.
    ASSERT_EQ(together.size(), alone.size());
    // Guards against both passes agreeing on too short a list, which would leave the shared
    // look-ups untested.
    ASSERT_GT(alone.size(), 4000u);
    for (std::size_t i = 0; i < alone.size(); ++i) {
        ASSERT_EQ(together[i].name, alone[i].name);
        ASSERT_EQ(together[i].found, alone[i].found) << alone[i].name;
        if (alone[i].found) {
            EXPECT_EQ(together[i].info.kind, alone[i].info.kind) << alone[i].name;
            EXPECT_EQ(together[i].info.size, alone[i].info.size) << alone[i].name;
        }
    }
}

TEST(Platform, LinkGivesASecondNameAndRefusesATakenOne) {
    TempDir dir;
    write_file(dir.file("tmp"), "text");
    write_file(dir.file("taken"), "other");
    EXPECT_EQ(os().link_file(dir.file("tmp").c_str(), dir.file("2.msg").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("2.msg")), "text");
    errno = 0;
    // Refusal must also leave the taken name alone, so its contents are read again afterwards.
    // This is where link_file differs from rename_file, which replaces.
    EXPECT_EQ(os().link_file(dir.file("tmp").c_str(), dir.file("taken").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir.file("taken")), "other");
}

// A held directory is held for the open that took it alone, until its handle is closed.
TEST(Platform, ADirectoryIsHeldByOneOpenAtATime) {
    TempDir dir;
    const int first = os().hold_directory(dir.path().c_str());
    ASSERT_GE(first, 0);
    errno = 0;
    // The second attempt comes from the same process and is still refused, at once and without
    // waiting for the holder.
    EXPECT_EQ(os().hold_directory(dir.path().c_str()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Closing the handle is the release; there is no separate call to let the directory go.
    ASSERT_EQ(os().close_file(first), 0);
    const int second = os().hold_directory(dir.path().c_str());
    EXPECT_GE(second, 0);
    os().close_file(second);
    EXPECT_EQ(os().hold_directory(dir.file("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Platform, RenameReplacesTheFileOfTheNewName) {
    TempDir dir;
    write_file(dir.file("draft"), "new");
    write_file(dir.file("2.msg"), "old");
    EXPECT_EQ(os().rename_file(dir.file("draft").c_str(), dir.file("2.msg").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("2.msg")), "new");
    EXPECT_FALSE(path_exists(dir.file("draft")));
    // The first rename used up the name draft, so a second one has no source and fails.
    EXPECT_EQ(os().rename_file(dir.file("draft").c_str(), dir.file("3.msg").c_str()), -1);
}

// Removal uses the same fallback as opening: asked for 7.msg, it deletes 7.MSG. The second removal
// then finds no spelling left and fails.
TEST(Platform, RemovesByANameInTheOtherCase) {
    TempDir dir;
    write_file(dir.file("7.MSG"), "x");
    EXPECT_EQ(os().remove_file(dir.file("7.msg").c_str()), 0);
    EXPECT_FALSE(path_exists(dir.file("7.MSG")));
    EXPECT_EQ(os().remove_file(dir.file("7.msg").c_str()), -1);
}

// Neither file carries the exact name a.msg and both match it without regard to case. Picking one
// would depend on directory order, so the open must fail.
TEST(Platform, AmbiguousOtherCaseIsNotGuessed) {
    TempDir dir;
    write_file(dir.file("A.MSG"), "1");
    write_file(dir.file("a.Msg"), "2");
    EXPECT_EQ(os().open_file(dir.file("a.msg").c_str(), file_read), -1);
}

TEST(Platform, PositionedTransfersLeaveThePositionAlone) {
    TempDir dir;
    write_file(dir.file("a"), "abcdef");
    const int handle = os().open_file(dir.file("a").c_str(), file_read_write);
    ASSERT_GE(handle, 0);
    // Position 2 is the mark to watch. Writing XY at 4 makes the file "abcdXY", and reading 3
    // bytes from 1 gives "bcd"; neither may move the mark, so the sequential read further down
    // starts at 2 and gets "cdXY".
    ASSERT_EQ(os().seek_file(handle, 2, SeekFrom::start), 2);
    EXPECT_EQ(os().write_at(handle, "XY", 2, 4), 2);
    char buffer[8] = {};
    EXPECT_EQ(os().read_at(handle, buffer, 3, 1), 3);
    EXPECT_EQ(std::string(buffer, 3), "bcd");
    EXPECT_EQ(os().seek_file(handle, 0, SeekFrom::current), 2);
    // Eight bytes are asked for and four remain between position 2 and the end at 6, so a short
    // count is a normal result and not an error.
    EXPECT_EQ(os().read_file(handle, buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "cdXY");
    // Short at the end of the file, nothing past it; a write past it leaves a hole of zeros.
    EXPECT_EQ(os().read_at(handle, buffer, 8, 5), 1);
    EXPECT_EQ(os().read_at(handle, buffer, 8, 6), 0);
    EXPECT_EQ(os().write_at(handle, "z", 1, 8), 1);
    // A positioned write of nothing cuts nothing.
    EXPECT_EQ(os().write_at(handle, "", 0, 3), 0);
    os().close_file(handle);
    // The explicit length of 9 keeps the two zero bytes at offsets 6 and 7; built from the literal
    // alone, the string would stop at the first of them.
    EXPECT_EQ(read_file(dir.file("a")), std::string("abcdXY\0\0z", 9));
}

// Classic POSIX record locks belong to the process: a second descriptor would get the lock too,
// and closing any descriptor of the file would drop it. The two handles here are in one process,
// so both refusals show that the lock follows the open file instead.
TEST(Platform, ByteLocksBelongToTheOpenFileAndSurviveOtherCloses) {
    TempDir dir;
    write_file(dir.file("base.sqd"), std::string(256, '\0'));
    const std::string name = dir.file("base.sqd");
    const int holder = os().open_file(name.c_str(), file_read_write);
    const int other = os().open_file(name.c_str(), file_read_write);
    ASSERT_GE(holder, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(os().lock_range(holder, 0, 1), 0);
    EXPECT_EQ(os().lock_range(other, 0, 1), -1);
    // Closing another descriptor of the same file keeps the holder's lock.
    const int third = os().open_file(name.c_str(), file_read);
    os().close_file(third);
    EXPECT_EQ(os().lock_range(other, 0, 1), -1);
    EXPECT_EQ(os().unlock_range(holder, 0, 1), 0);
    // Granted once the holder has let go, which shows that the refusals came from the holder's
    // lock and not from the handle.
    EXPECT_EQ(os().lock_range(other, 0, 1), 0);
    os().close_file(holder);
    os().close_file(other);
    EXPECT_TRUE(os().locks_available());
}

TEST(Platform, MakeDirectoryFailsWhenItExists) {
    TempDir dir;
    EXPECT_EQ(os().make_directory(dir.file("sub").c_str()), 0);
    EXPECT_EQ(os().make_directory(dir.file("sub").c_str()), -1);
    // Committing works on a directory named by its path and needs no handle; a missing one is
    // reported as a failure.
    EXPECT_EQ(os().commit_directory(dir.file("sub").c_str()), 0);
    EXPECT_EQ(os().commit_directory(dir.file("none").c_str()), -1);
}

TEST(Platform, ClockAndEnvironment) {
    std::tm local{};
    EXPECT_TRUE(os().local_time(os().current_time(), &local));
    // tm_year counts from 1900, so 120 is the year 2020. The bound catches a clock or conversion
    // that yields the epoch.
    EXPECT_GE(local.tm_year, 120);
    ::setenv("MSGBASE_TEST_VALUE", "abc", 1);
    EXPECT_STREQ(os().get_environment("MSGBASE_TEST_VALUE"), "abc");
    ::unsetenv("MSGBASE_TEST_VALUE");
    // An unset variable gives a null pointer, which callers can tell from one set to nothing.
    EXPECT_EQ(os().get_environment("MSGBASE_TEST_VALUE"), nullptr);
}

TEST(FaultSeam, FailsTheChosenCallOnceOrFromThenOn) {
    TempDir dir;
    write_file(dir.file("a"), "");
    FaultPlatform faults;
    const int handle = os().open_file(dir.file("a").c_str(), file_read_write);
    ASSERT_GE(handle, 0);

    // The plan lets the first write through, fails the second and is then spent, so "ab" and "ef"
    // reach the file and "cd" does not.
    faults.plan(FaultPlan{.call = Call::write_file, .nth = 2, .fault = Fault::error});
    EXPECT_EQ(write_block(handle, "ab", 2), 2);
    EXPECT_EQ(write_block(handle, "cd", 2), -1);
    EXPECT_EQ(write_block(handle, "ef", 2), 2);

    // Without nth the next write is hit, although three have already been counted: a new plan
    // starts its own count. Half of "ghij" is moved.
    faults.plan(FaultPlan{.call = Call::write_file, .fault = Fault::short_transfer});
    EXPECT_EQ(write_block(handle, "ghij", 4), 2);

    // A full disk shows as 0 bytes moved, not as -1. Being persistent, the plan fails both writes
    // that follow.
    faults.plan(FaultPlan{.call = Call::write_file, .fault = Fault::disk_full, .persistent = true});
    EXPECT_EQ(write_block(handle, "kl", 2), 0);
    EXPECT_EQ(write_block(handle, "mn", 2), 0);
    faults.clear_plan();
    os().close_file(handle);
    EXPECT_EQ(read_file(dir.file("a")), "abefgh");
    // One error, one short transfer and two full disks make four faults. The six write calls count
    // across all three plans, whether they failed or not.
    EXPECT_EQ(faults.faults(), 4u);
    EXPECT_EQ(faults.calls(Call::write_file), 6u);
}

TEST(FaultSeam, FailsPositionedTransfersAsTheOthers) {
    TempDir dir;
    write_file(dir.file("a"), "abcdefgh");
    FaultPlatform faults;
    const int handle = os().open_file(dir.file("a").c_str(), file_read_write);
    ASSERT_GE(handle, 0);
    char buffer[8] = {};

    faults.plan(FaultPlan{.call = Call::read_at, .nth = 2, .fault = Fault::error});
    EXPECT_EQ(os().read_at(handle, buffer, 4, 0), 4);
    EXPECT_EQ(os().read_at(handle, buffer, 4, 0), -1);
    faults.plan(FaultPlan{.call = Call::read_at, .fault = Fault::short_transfer});
    // Half of the four bytes asked for, taken from offset 2, hence "cd".
    EXPECT_EQ(os().read_at(handle, buffer, 4, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "cd");

    faults.plan(FaultPlan{.call = Call::write_at, .fault = Fault::error});
    EXPECT_EQ(os().write_at(handle, "WXYZ", 4, 0), -1);
    faults.plan(FaultPlan{.call = Call::write_at, .fault = Fault::short_transfer});
    // The failed write before it left the file alone, and this one moves just "WX". The full-disk
    // write at 4 then moves nothing, so the file ends as "WXcdefgh".
    EXPECT_EQ(os().write_at(handle, "WXYZ", 4, 0), 2);
    faults.plan(FaultPlan{.call = Call::write_at, .fault = Fault::disk_full});
    EXPECT_EQ(os().write_at(handle, "WXYZ", 4, 4), 0);
    faults.clear_plan();
    os().close_file(handle);
    EXPECT_EQ(read_file(dir.file("a")), "WXcdefgh");
    EXPECT_EQ(faults.faults(), 5u);
    EXPECT_EQ(faults.calls(Call::read_at), 3u);
    EXPECT_EQ(faults.calls(Call::write_at), 3u);
    // Positioned transfers have counters of their own and are not counted as sequential ones as
    // well. The helper that has just read the file back does not show here either.
    EXPECT_EQ(faults.calls(Call::read_file) + faults.calls(Call::write_file), 0u);
}

TEST(FaultSeam, RefusesLocksAndCountsEveryKindOfCall) {
    TempDir dir;
    write_file(dir.file("a"), "x");
    FaultPlatform faults;
    faults.plan(FaultPlan{.call = Call::lock_range});
    const int handle = os().open_file(dir.file("a").c_str(), file_read_write);
    EXPECT_EQ(os().lock_range(handle, 0, 1), -1);
    EXPECT_EQ(os().lock_range(handle, 0, 1), 0);
    os().close_file(handle);
    // One open, two locks and one close. The refused lock counts like the granted one, and the
    // plan, not being persistent, is used up by it.
    EXPECT_EQ(faults.calls(), 4u);
    EXPECT_EQ(faults.calls(Call::lock_range), 2u);
}

TEST(FaultSeam, RestoresTheRealCallsWhenDone) {
    TempDir dir;
    {
        FaultPlatform faults;
        // Persistent, so the open after the block could not succeed if the layer or its plan
        // outlived the scope.
        faults.plan(FaultPlan{.call = Call::open_file, .persistent = true});
        EXPECT_EQ(os().open_file(dir.file("a").c_str(), file_write | file_create), -1);
    }
    const int handle = os().open_file(dir.file("a").c_str(), file_write | file_create);
    EXPECT_GE(handle, 0);
    os().close_file(handle);
}

}  // namespace
}  // namespace msgbase
