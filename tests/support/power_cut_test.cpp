/*
 * Runs pieces of work in forked children that end in a simulated power cut, then compares the
 * files they leave with the contents a disk could hold. Apart from the test of chosen cut points,
 * the tests go through after_cuts, which resets the file, runs the work once per seed and reads
 * the result back in the parent. Where results are compared as a set, equality means both that
 * nothing unexpected turned up and that the seeds between them met each expected outcome. Parent
 * and child share only the disk, so the work opens its own handles.
 */
#include "tests/support/power_cut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// Set comparisons fail when an expected outcome is never drawn, so lowering this can break a test
// with many outcomes. The seeds are fixed, 1 to 40, so a result repeats from run to run.
constexpr std::uint64_t seeds = 40;

int open_for_writing(const std::string& path, unsigned flags = 0) {
    return platform().open_file(path.c_str(), file_read_write | flags);
}

// Goes through platform(), where the cut can see the write, unlike write_file, whose plain stream
// lays down contents that count as committed. A short write fails the check as an error does.
void write_at(int handle, const std::string& bytes, std::uint64_t offset) {
    ASSERT_EQ(platform().write_at(handle, bytes.data(), bytes.size(), offset),
              static_cast<std::int64_t>(bytes.size()));
}

// The file's contents after a cut of each seed in turn, missing files read as "<none>".
std::vector<std::string> after_cuts(const std::string& path, const std::string& original,
                                    const std::function<void()>& work) {
    std::vector<std::string> outcomes;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        // An empty original stands for no file at all. The round before may have left one, which
        // would make a file_exclusive open in the work fail.
        if (original.empty()) {
            std::remove(path.c_str());
        } else {
            write_file(path, original);
        }
        // This status shows that the child was ended by the cut and not by a crash or an ordinary
        // exit.
        EXPECT_EQ(run_until_power_cut({.seed = seed}, work), power_cut_status);
        outcomes.push_back(path_exists(path) ? read_file(path) : "<none>");
    }
    return outcomes;
}

// Builds expected contents: bytes past the old end lengthen the text, and a gap before them is
// filled with zeros. "XYZ" at 20 over ten characters gives 23 bytes, with zeros at 10 to 19.
std::string overlaid(std::string base, const std::string& bytes, std::size_t offset) {
    if (base.size() < offset + bytes.size()) {
        base.resize(offset + bytes.size());
    }
    base.replace(offset, bytes.size(), bytes);
    return base;
}

TEST(PowerCut, AWriteSinceTheCommitIsKeptDroppedOrTornAtASector) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::string committed(1024, 'a');
    // Three sectors over a file of two: the write has two boundaries inside it, at 512 and 1024,
    // and also lengthens the file.
    const std::string written(3 * sector_size, 'b');
    const std::vector<std::string> outcomes = after_cuts(path, committed, [&] {
        const int handle = open_for_writing(path);
        write_at(handle, written, 0);
    });
    const std::string kept = written;
    const std::string dropped = committed;
    // Torn at 512, the file is 512 b and 512 a. Torn at 1024, it is 1024 b, as long as the
    // committed file but with none of its text left.
    const std::set<std::string> torn = {overlaid(committed, written.substr(0, sector_size), 0),
                                        overlaid(committed, written.substr(0, 2 * sector_size), 0)};
    std::set<std::string> seen;
    for (const std::string& outcome : outcomes) {
        // Sorting outcomes into kinds lets a failure show an odd one by its length and not as a
        // kilobyte of letters. A tear at either boundary is enough; the test does not ask for
        // both.
        const std::string kind = outcome == kept      ? "kept"
                                 : outcome == dropped ? "dropped"
                                 : torn.contains(outcome)
                                     ? "torn"
                                     : "other: " + std::to_string(outcome.size()) + " bytes";
        seen.insert(kind);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"kept", "dropped", "torn"}));
}

TEST(PowerCut, OverwritesAtOffsetsAreAppliedInOrderOverTheCommittedContents) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::string committed = "0123456789";
    const std::vector<std::string> outcomes = after_cuts(path, committed, [&] {
        const int handle = open_for_writing(path);
        // All three writes lie inside the first sector, so none can be torn: each is wholly there
        // or wholly absent, which gives eight outcomes.
        write_at(handle, "ab", 3);
        write_at(handle, "XYZ", 20);  // past the end: the gap reads as zeros
        write_at(handle, "c", 4);     // over the first
    });
    std::set<std::string> allowed;
    for (const bool first : {false, true}) {
        for (const bool second : {false, true}) {
            for (const bool third : {false, true}) {
                std::string disk = committed;
                disk = first ? overlaid(disk, "ab", 3) : disk;
                disk = second ? overlaid(disk, "XYZ", 20) : disk;
                // With the first write also kept this gives 012ac56789. Applied in the wrong order
                // the pair would give 012ab56789, which the first write alone also gives, so it is
                // the count of eight below that catches a wrong order.
                disk = third ? overlaid(disk, "c", 4) : disk;
                allowed.insert(disk);
            }
        }
    }
    const std::set<std::string> seen(outcomes.begin(), outcomes.end());
    for (const std::string& outcome : seen) {
        EXPECT_TRUE(allowed.contains(outcome)) << outcome;
    }
    EXPECT_EQ(seen.size(), allowed.size());  // 40 seeds meet all eight
}

TEST(PowerCut, ATruncatingWriteOfNoBytesSetsTheLengthOnlyWhenKept) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::vector<std::string> outcomes = after_cuts(path, "0123456789", [&] {
        const int handle = open_for_writing(path);
        // A write of no bytes sets the file's end at the handle's position, so this seek decides
        // the length: four characters if the write is kept, all ten if it is dropped.
        ASSERT_EQ(platform().seek_file(handle, 4, SeekFrom::start), 4);
        ASSERT_EQ(platform().write_file(handle, "", 0), 0);
    });
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
              (std::set<std::string>{"0123456789", "0123"}));
}

TEST(PowerCut, ACommittedWriteAlwaysSurvives) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::vector<std::string> outcomes = after_cuts(path, "0123456789", [&] {
        const int handle = open_for_writing(path);
        write_at(handle, "ab", 2);
        ASSERT_EQ(platform().commit_file(handle), 0);
        // The only write still open to chance. The committed "ab" shows in both outcomes, with or
        // without this c.
        write_at(handle, "c", 0);
    });
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
              (std::set<std::string>{"01ab456789", "c1ab456789"}));
}

TEST(PowerCut, ACommitThroughAnotherHandleOfTheFileCommitsIt) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::vector<std::string> outcomes = after_cuts(path, "0123", [&] {
        // Pending writes belong to the file and not to the handle. If they were kept per handle,
        // the commit below would miss "ab" and some seeds would leave 0123.
        const int writing = open_for_writing(path);
        const int committing = open_for_writing(path);
        write_at(writing, "ab", 0);
        ASSERT_EQ(platform().commit_file(committing), 0);
    });
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
              (std::set<std::string>{"ab23"}));
}

TEST(PowerCut, ANewFileVanishesUnlessItsDirectoryWasCommitted) {
    TempDir dir;
    const std::string path = dir.file("new");
    const auto create = [&](bool commit_directory) {
        const int handle = open_for_writing(path, file_create | file_exclusive);
        write_at(handle, "made", 0);
        // Commits the contents but not the name. If the name survives, the file therefore holds
        // the whole text and is never found empty.
        ASSERT_EQ(platform().commit_file(handle), 0);
        if (commit_directory) {
            ASSERT_EQ(platform().commit_directory(dir.path().c_str()), 0);
        }
    };
    const std::vector<std::string> uncommitted = after_cuts(path, "", [&] { create(false); });
    EXPECT_EQ(std::set<std::string>(uncommitted.begin(), uncommitted.end()),
              (std::set<std::string>{"made", "<none>"}));
    const std::vector<std::string> committed = after_cuts(path, "", [&] { create(true); });
    EXPECT_EQ(std::set<std::string>(committed.begin(), committed.end()),
              (std::set<std::string>{"made"}));
}

TEST(PowerCut, ASecondNameVanishesUnlessItsDirectoryWasCommitted) {
    TempDir dir;
    const std::string path = dir.file("old");
    const std::string second = dir.file("second");
    // after_cuts resets only the second name, so the work has to write the first file again in
    // each round.
    const std::vector<std::string> outcomes = after_cuts(second, "", [&] {
        write_file(path, "linked");  // before the cut's books: taken as committed
        ASSERT_EQ(platform().link_file(path.c_str(), second.c_str()), 0);
    });
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
              (std::set<std::string>{"linked", "<none>"}));
}

TEST(PowerCut, ARemovedFileComesBackUnlessItsDirectoryWasCommitted) {
    TempDir dir;
    const std::string path = dir.file("old");
    const auto remove = [&](bool commit_directory) {
        const int handle = open_for_writing(path);
        write_at(handle, "X", 0);  // never committed: what comes back is the committed file
        ASSERT_EQ(platform().close_file(handle), 0);
        // Undoing this must bring back "kept"; "Xept" would mean that the uncommitted write had
        // come back with the file.
        ASSERT_EQ(platform().remove_file(path.c_str()), 0);
        if (commit_directory) {
            ASSERT_EQ(platform().commit_directory(dir.path().c_str()), 0);
        }
    };
    const std::vector<std::string> uncommitted = after_cuts(path, "kept", [&] { remove(false); });
    EXPECT_EQ(std::set<std::string>(uncommitted.begin(), uncommitted.end()),
              (std::set<std::string>{"kept", "<none>"}));
    const std::vector<std::string> committed = after_cuts(path, "kept", [&] { remove(true); });
    EXPECT_EQ(std::set<std::string>(committed.begin(), committed.end()),
              (std::set<std::string>{"<none>"}));
}

TEST(PowerCut, ATruncatingOpenLeavesTheCommittedContentsOrNone) {
    TempDir dir;
    const std::string path = dir.file("data");
    const std::vector<std::string> outcomes = after_cuts(path, "0123456789", [&] {
        // The file exists, so file_create makes no new name. The truncation is a pending change of
        // its own, chosen apart from the write after it: neither kept leaves the ten digits, the
        // write alone ab23456789, the truncation alone an empty file, both "ab".
        const int handle = open_for_writing(path, file_create | file_truncate);
        write_at(handle, "ab", 0);
    });
    EXPECT_EQ(std::set<std::string>(outcomes.begin(), outcomes.end()),
              (std::set<std::string>{"0123456789", "ab23456789", "", "ab"}));
}

TEST(PowerCut, TheCutComesBeforeTheChosenChangeOrCommit) {
    TempDir dir;
    const std::string path = dir.file("data");
    // As the cut counts them, the changes are: write a 1, commit 2, write b 3, commit 4, write c
    // 5. The open creates and truncates nothing, so it is not counted.
    const auto work = [&] {
        const int handle = open_for_writing(path);
        write_at(handle, "a", 0);
        ASSERT_EQ(platform().commit_file(handle), 0);
        write_at(handle, "b", 1);
        ASSERT_EQ(platform().commit_file(handle), 0);
        write_at(handle, "c", 2);
    };
    struct Case {
        CutPlan plan;
        std::set<std::string> outcomes;
    };
    // Before change 1 nothing is written, and before change 3 a is committed and b not yet
    // written, so both leave one outcome. Before commit 2, b is pending and may go either way.
    const std::vector<Case> cases = {
        {{.at_change = 1}, {"012"}},
        {{.at_change = 2}, {"a12", "012"}},  // before the first commit
        {{.at_change = 3}, {"a12"}},
        {{.at_commit = 2}, {"a12", "ab2"}},
        {{.at_change = 99}, {"ab2", "abc"}},  // never reached: cut when the work ends
    };
    for (const Case& cut : cases) {
        std::set<std::string> seen;
        // after_cuts plans nothing but a seed, so this test has its own loop to add the chosen cut
        // point.
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            write_file(path, "012");
            CutPlan plan = cut.plan;
            plan.seed = seed;
            EXPECT_EQ(run_until_power_cut(plan, work), power_cut_status);
            seen.insert(read_file(path));
        }
        EXPECT_EQ(seen, cut.outcomes)
            << "change " << cut.plan.at_change << ", commit " << cut.plan.at_commit;
    }
}

TEST(PowerCut, TheSameSeedGivesTheSameOutcome) {
    TempDir dir;
    const std::string path = dir.file("data");
    const auto work = [&] {
        const int handle = open_for_writing(path);
        // Each write is longer than a sector, so it can be torn, and runs into the next two: the
        // first covers 0 to 699, the others start at 300 and 600. Small differences in the choices
        // thus show in the contents.
        for (int write = 0; write < 16; ++write) {
            write_at(handle, std::string(700, static_cast<char>('a' + write)),
                     static_cast<std::uint64_t>(write) * 300);
        }
    };
    const std::vector<std::string> first = after_cuts(path, "0123", work);
    const std::vector<std::string> again = after_cuts(path, "0123", work);
    EXPECT_EQ(first, again);
    // Equal lists would also come from a cut that ignored its seed. More than 20 different
    // outcomes from 40 seeds rule that out.
    EXPECT_GT(std::set<std::string>(first.begin(), first.end()).size(), seeds / 2);
}

}  // namespace
}  // namespace msgbase::testing
