// A posting process killed at any moment loses no mail. A child posts questionnaire after
// questionnaire the way anspost does (the run in-process), telling the parent through a pipe
// the marker of every post that succeeded; the parent kills it with SIGKILL after a random
// time of at most 50 ms from its start (4 ms where the base has free frames, which only the
// first posts take). Then: every message there before and every one reported posted reads
// back whole, exactly once; the one post that was under way may have left its message whole
// or nothing; and the next post succeeds and leaves the area whole.
//
// What an unfinished post may leave, from the order of its writes:
//  - *.MSG: the message is written and committed as a draft (posting-XXXXXXXX.tmp), which
//    then takes its number: no message file is ever short or partial, and what is left is at
//    most one draft, which no listing counts.
//  - Squish: first the last message's next_offset is set to the new frame, then the frame
//    (header and contents) is written, past end_offset or into a free frame, which then
//    leaves the free chain; on unlock the index entry after the last is written, and last the
//    base header, which counts it. Cut short after the link, the chain's tail links on to the
//    uncounted frame; cut after the index entry, the index also holds it one entry past the
//    last message. A frame at end_offset leaves nothing else; a frame taken from the free
//    chain also leaves the free chain and the frames' tiling of the file disturbed. The next
//    post repairs it all: it writes its own link and index entry over the old ones, and it
//    rebuilds the free chain when the tail links on to a frame within the base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "tests/reliability/host_fixture.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/reliability/run_size.h"
#include "tests/squish/squish_fixture.h"

namespace msgbase::testing {
namespace {

constexpr std::uintmax_t stored_header_size = 190;

std::string marker_for(int run, int post) {
    return "run" + std::to_string(run) + "-" + std::to_string(post);
}

// The child: posts until it is killed, one byte to the pipe when it starts and one line
// after each post.
[[noreturn]] void post_until_killed(const std::string& host, const Storage& storage, int run,
                                    int pipe) {
    try {
        if (::write(pipe, "+", 1) != 1) {
            ::_exit(2);
        }
        for (int post = 0;; ++post) {
            const std::string marker = marker_for(run, post);
            write_file(host + "/q.txt", questionnaire_with(marker));
            const PostRun result = post_questionnaire(host, storage, "q.txt");
            const std::string line = (result.status == 0 ? "posted " : "failed ") + marker + "\n";
            if (::write(pipe, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                result.status != 0) {
                ::_exit(2);
            }
        }
    } catch (...) {
        ::_exit(3);
    }
}

struct Crash {
    std::vector<std::string> posted;  // markers, in the order the child reported them
    std::string trouble;              // the child failed by itself
};

Crash post_and_kill(const std::string& host, const Storage& storage, int run, int microseconds) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {{}, "cannot make a pipe"};
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        post_until_killed(host, storage, run, pipe[1]);
    }
    ::close(pipe[1]);
    Crash crash;
    if (child < 0) {
        ::close(pipe[0]);
        return {{}, "cannot fork"};
    }
    // The moment of the kill counts from the child's start, not from the fork, so that a
    // slow start on a busy machine does not leave the posts no time.
    char started = 0;
    if (::read(pipe[0], &started, 1) != 1) {
        crash.trouble = "the child did not start";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string lines;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        lines.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    std::istringstream in(lines);
    for (std::string word, marker; in >> word >> marker;) {
        if (word == "posted") {
            crash.posted.push_back(marker);
        } else {
            crash.trouble = "the post of " + marker + " failed";
        }
    }
    if (!WIFSIGNALED(status)) {
        crash.trouble += " (the child ended by itself, status " + std::to_string(status) + ")";
    }
    return crash;
}

// Whether the checker's finding is one that an unfinished post may leave (see the top of the
// file): the tail's link, the index entry past the last message and, where the post took a
// free frame, the free chain and the tiling; never a finding about a counted message.
bool unfinished_post_finding(const std::string& base, FreeFrame free_frames,
                             const std::string& problem) {
    const SquishBaseHeader header = file_header(base);
    const std::string tail_link =
        "message chain: its tail " + std::to_string(header.message_tail) + " links on to ";
    if (problem == "index entry " + std::to_string(header.message_count) +
                       ": past the last message but not zero" ||
        problem == tail_link + std::to_string(header.end_offset)) {
        return true;
    }
    const auto starts = [&problem](const std::string& start) { return problem.starts_with(start); };
    return free_frames != FreeFrame::none &&
           (starts(tail_link) || starts("free chain: ") ||
            (starts("bytes ") && problem.ends_with(" belong to no frame")));
}

struct CrashSetup {
    const char* name;
    Storage storage;
    FreeFrame free_frames;
    int most_microseconds;  // the latest moment of the kill
};

void PrintTo(const CrashSetup& setup, std::ostream* out) {
    *out << setup.name;
}

class CrashRuns : public ::testing::TestWithParam<CrashSetup> {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
    }

    const Storage& storage() const { return GetParam().storage; }

    // The mail of the area, read in the host directory; the problem when it cannot be read.
    std::optional<MailSnapshot> mail(std::vector<std::string>& problems) const {
        std::string problem;
        std::optional<MailSnapshot> found = read_mail(storage().path, storage().type, problem);
        if (!found) {
            problems.push_back(problem);
        }
        return found;
    }

    // Compares the area with what was there before and what the child reported posted.
    // Gives the messages lost; the other problems go to problems.
    std::size_t check_mail(const MailSnapshot& before, const std::vector<std::string>& posted,
                           std::vector<std::string>& problems) const;
    // Problems with the files beyond what an unfinished post may leave; unfinished tells
    // whether it left something.
    std::vector<std::string> check_files(const std::string& host, bool after_next_post,
                                         bool& unfinished) const;
};

std::size_t CrashRuns::check_mail(const MailSnapshot& before,
                                  const std::vector<std::string>& posted,
                                  std::vector<std::string>& problems) const {
    const std::optional<MailSnapshot> now = mail(problems);
    if (!now) {
        return before.size() + posted.size();
    }
    std::size_t lost = 0;
    std::map<std::string, int> found;  // marker: messages carrying it
    for (const auto& [key, message] : *now) {
        const auto old = before.find(key);
        if (old != before.end()) {
            if (!(old->second == message)) {
                problems.push_back("message " + std::to_string(key) + " changed");
                ++lost;
            }
            continue;
        }
        const std::string marker = marker_in(storage().type, message.text);
        if (marker.empty()) {
            problems.push_back("a message that is not whole: " + describe(message));
        } else {
            ++found[marker];
        }
    }
    for (const auto& [key, message] : before) {
        lost += now->contains(key) ? 0 : 1;
    }
    const std::set<std::string> reported(posted.begin(), posted.end());
    for (const std::string& marker : reported) {
        const int times = found.contains(marker) ? found.at(marker) : 0;
        lost += times == 0 ? 1 : 0;
    }
    int unreported = 0;
    for (const auto& [marker, times] : found) {
        if (times > 1) {
            problems.push_back(marker + " is there " + std::to_string(times) + " times");
        }
        unreported += reported.contains(marker) ? 0 : times;
    }
    // The post under way when the child was killed may have ended before it could report.
    if (unreported > 1) {
        problems.push_back(std::to_string(unreported) + " messages nobody reported posted");
    }
    return lost;
}

std::vector<std::string> CrashRuns::check_files(const std::string& host, bool after_next_post,
                                                bool& unfinished) const {
    std::vector<std::string> problems;
    unfinished = false;
    if (storage().type == squish_storage.type) {
        for (const std::string& problem : squish::check_squish_base(storage().path)) {
            if (after_next_post ||
                !unfinished_post_finding(storage().path, GetParam().free_frames, problem)) {
                problems.push_back("checker: " + problem);
            }
            unfinished = true;
        }
        return problems;
    }
    int drafts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host + "/" + storage().path)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("posting-") && name.ends_with(".tmp")) {
            ++drafts;
        } else if (entry.file_size() < stored_header_size) {
            problems.push_back(name + " is a message file without a header");
        }
    }
    unfinished = drafts > 0;
    // Each killed post may leave its draft; the next post leaves none.
    if (drafts > 1) {
        problems.push_back(std::to_string(drafts) + " drafts");
    }
    return problems;
}

TEST_P(CrashRuns, KilledPostsLoseNoMail) {
    const std::uint32_t runs = run_size("RELIABILITY_CRASH_RUNS", 10);
    const std::uint32_t seed = run_size("RELIABILITY_SEED", 1);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, GetParam().most_microseconds);
    HostFixture fixture(GetParam().free_frames);
    std::size_t posted = 0;
    std::size_t lost = 0;
    std::size_t failed = 0;
    std::size_t leftovers = 0;  // runs whose unfinished post left something behind
    std::size_t reusing = 0;    // of those, runs whose unfinished post took a free frame
    for (std::uint32_t run = 1; run <= runs; ++run) {
        const int microseconds = moment(random);
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed) +
                     ", killed after " + std::to_string(microseconds) + " microseconds");
        const std::string host = fixture.fresh_run();
        ASSERT_EQ(::chdir(host.c_str()), 0);
        std::vector<std::string> problems;
        const std::optional<MailSnapshot> before = mail(problems);
        ASSERT_TRUE(before) << problems.front();

        const Crash crash = post_and_kill(host, storage(), static_cast<int>(run), microseconds);
        if (!crash.trouble.empty()) {
            problems.push_back(crash.trouble);
        }
        posted += crash.posted.size();
        const std::size_t lost_now = check_mail(*before, crash.posted, problems);
        lost += lost_now;
        bool unfinished = false;
        for (const std::string& problem : check_files(host, false, unfinished)) {
            problems.push_back(problem);
        }
        leftovers += unfinished ? 1 : 0;
        reusing += unfinished && GetParam().free_frames == FreeFrame::several &&
                           crash.posted.size() < several_free_frames
                       ? 1
                       : 0;

        // The next post succeeds, and the area is whole after it.
        write_file(host + "/after.txt", questionnaire_with("after"));
        const PostRun next = post_questionnaire(host, storage(), "after.txt");
        if (next.status != 0 || !next.err.empty()) {
            problems.push_back("the next post gave status " + std::to_string(next.status) + ": " +
                               next.err);
        }
        std::vector<std::string> posted_after = crash.posted;
        posted_after.push_back("after");
        std::vector<std::string> later;
        const std::size_t lost_later = check_mail(*before, posted_after, later);
        lost += lost_later > lost_now ? lost_later - lost_now : 0;
        for (const std::string& problem : check_files(host, true, unfinished)) {
            later.push_back(problem);
        }
        for (const std::string& problem : later) {
            problems.push_back("after the next post: " + problem);
        }
        failed += problems.empty() ? 0 : 1;
        for (const std::string& problem : problems) {
            ADD_FAILURE() << problem;
        }
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(posted + leftovers, 0u);  // the kills did not all come before any write
    std::cout << "RELIABILITY crashes runs=" << runs << " lost=" << lost << " failed=" << failed
              << " posted=" << posted << " unfinished=" << leftovers << " reusing=" << reusing
              << " storage=" << GetParam().name << " seed=" << seed << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Storages, CrashRuns,
    ::testing::Values(CrashSetup{"MAIL", msg_storage, FreeFrame::none, 50000},
                      CrashSetup{"SQUISH", squish_storage, FreeFrame::none, 50000},
                      CrashSetup{"SQUISH_FREE_FRAMES", squish_storage, FreeFrame::several, 4000}),
    [](const ::testing::TestParamInfo<CrashSetup>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgbase::testing
