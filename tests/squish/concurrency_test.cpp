// Several processes on one base at once. Each child opens its own area handle, reports
// through its exit status and ends with _exit; the parent waits a bounded time and checks
// the base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "cli/run.h"
#include "support/platform.h"
#include "tests/reliability/run_size.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/platform_layer.h"

namespace msgbase::testing {
namespace {

constexpr int wait_bound_ms = 30000;

// A one-way signal between processes: a pipe whose reader blocks until the writer sends.
class Signal {
  public:
    Signal() { EXPECT_EQ(::pipe(ends_), 0); }
    ~Signal() {
        ::close(ends_[0]);
        close_sending_end();
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Once every process has closed its sending end, receive() gives false at once: a gate
    // that lets every waiting process go together.
    void close_sending_end() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
    }
    void send() const {
        const char byte = 1;
        (void)!::write(ends_[1], &byte, 1);
    }
    // False when the other end is gone first.
    bool receive() const {
        char byte = 0;
        return ::read(ends_[0], &byte, 1) == 1;
    }

  private:
    int ends_[2] = {-1, -1};
};

pid_t spawn(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    return pid;
}

// The exit statuses of the children, in order; -1 for one that did not end in time (it is
// killed) or did not exit normally.
std::vector<int> wait_for(const std::vector<pid_t>& pids) {
    std::vector<int> statuses(pids.size(), -2);
    const std::int64_t deadline = posix_platform().monotonic_milliseconds() + wait_bound_ms;
    std::size_t left = pids.size();
    while (left > 0 && posix_platform().monotonic_milliseconds() < deadline) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            if (statuses[i] == -2 && ::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                --left;
            }
        }
        posix_platform().sleep_milliseconds(2);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (statuses[i] == -2) {
            ::kill(pids[i], SIGKILL);
            ::waitpid(pids[i], nullptr, 0);
            statuses[i] = -1;
        }
    }
    return statuses;
}

int wait_for(pid_t pid) {
    return wait_for(std::vector<pid_t>{pid})[0];
}

class SquishProcesses : public SquishTest {
  protected:
    pid_t spawn_lock_holder(Signal& locked, Signal& release);
};

// Both open the base before either writes; the second one's stale header is merged with the
// first one's message.
TEST_F(SquishProcesses, TwoUnlockedWritersOneAfterTheOther) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(add_message(area, "old " + std::to_string(i)), 0);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);

    Signal ready;
    Signal go[2];
    std::vector<pid_t> pids;
    for (int i = 0; i < 2; ++i) {
        pids.push_back(spawn([&, i] {
            AreaHandle* mine = open();
            if (mine == nullptr) {
                return 1;
            }
            ready.send();
            if (!go[i].receive()) {
                return 2;
            }
            const std::string text = i == 0 ? "first" : "second";
            return add_message(mine, text) == 0 && mine->ops->close_area(mine) == 0 ? 0 : 3;
        }));
    }
    ASSERT_TRUE(ready.receive());
    ASSERT_TRUE(ready.receive());
    go[0].send();
    EXPECT_EQ(wait_for(pids[0]), 0);
    go[1].send();
    EXPECT_EQ(wait_for(pids[1]), 0);

    const SquishBaseHeader header = file_header(base);
    EXPECT_EQ(header.message_count, 7u);
    EXPECT_EQ(header.highest_number, 7u);
    const std::vector<std::string> texts = texts_at(base);
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(texts[5], "first");
    EXPECT_EQ(texts[6], "second");
    EXPECT_BASE_WHOLE(base);
}

// The posting tool's road without lock_area.
int post_unlocked(const std::string& path, const std::string& text,
                  const std::string& to = "Sysop") {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type_squish);
    if (area == nullptr) {
        return -1;
    }
    const int written = add_message(area, text, to);
    const int closed = area->ops->close_area(area);
    return written == 0 && closed == 0 ? 0 : -1;
}

void many_posters(const std::string& base, bool half_unlocked) {
    constexpr int posters = 16;
    constexpr int posts = 20;
    Signal start;
    std::vector<pid_t> pids;
    for (int poster = 0; poster < posters; ++poster) {
        pids.push_back(spawn([&, poster] {
            start.close_sending_end();
            if (start.receive()) {
                return 9;  // the gate opens without a byte
            }
            const bool unlocked = half_unlocked && poster % 2 == 1;
            for (int post = 0; post < posts; ++post) {
                const std::string text =
                    "poster " + std::to_string(poster) + " post " + std::to_string(post);
                const int result =
                    unlocked ? post_unlocked(base, text) : post_like_tool(base, text);
                if (result != 0) {
                    return 10 + last_error();  // tells the parent why
                }
            }
            return 0;
        }));
    }
    start.close_sending_end();  // every poster starts now
    const std::vector<int> statuses = wait_for(pids);
    EXPECT_EQ(statuses, std::vector<int>(posters, 0));

    EXPECT_BASE_WHOLE(base);
    EXPECT_EQ(file_header(base).message_count, static_cast<std::uint32_t>(posters * posts));
    const std::vector<std::string> texts = texts_at(base);
    std::set<std::string> expected;
    for (int poster = 0; poster < posters; ++poster) {
        for (int post = 0; post < posts; ++post) {
            expected.insert("poster " + std::to_string(poster) + " post " + std::to_string(post));
        }
    }
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
    EXPECT_EQ(texts.size(), expected.size());
    std::set<std::uint32_t> uids;
    for (const SquishIndexEntry& entry : file_index(base)) {
        uids.insert(entry.uid);
    }
    EXPECT_EQ(uids.size(), expected.size());
}

// A process that locks the area, says so on `locked`, and closes it when told on `release`.
pid_t SquishProcesses::spawn_lock_holder(Signal& locked, Signal& release) {
    return spawn([&] {
        AreaHandle* area = open();
        if (area == nullptr || area->ops->lock_area(area) != 0) {
            return 1;
        }
        locked.send();
        if (!release.receive()) {
            return 2;
        }
        return area->ops->close_area(area) == 0 ? 0 : 3;
    });
}

TEST_F(SquishProcesses, SixteenPostersAtOnce) {
    many_posters(base, false);
}

TEST_F(SquishProcesses, SixteenPostersHalfOfThemUnlocked) {
    many_posters(base, true);
}

// --- Readers while others write ---------------------------------------------------------

// What a poster posts: the addressee names the post, and the text, whose length varies from
// post to post, names it again at both ends, so that a message read part from one post and
// part from another, or cut short, shows.
std::string addressee_of(int poster, int post) {
    std::string name = "p";
    name += std::to_string(poster);
    name += '-';
    name += std::to_string(post);
    return name;
}

std::string text_of_post(int poster, int post) {
    return "begin " + addressee_of(poster, post) + " " +
           std::string(static_cast<std::size_t>(20 + (poster * 31 + post * 7) % 400),
                       static_cast<char>('a' + post % 26)) +
           " end " + addressee_of(poster, post);
}

// The post an addressee names, when it is one that posters of this run make.
bool post_named(const std::string& to, int posters, int& poster, int& post) {
    char tail = 0;
    if (std::sscanf(to.c_str(), "p%d-%d%c", &poster, &post, &tail) != 2) {
        return false;
    }
    return poster >= 0 && poster < posters && post >= 0 && addressee_of(poster, post) == to;
}

const std::string first_text = "first";

// The whole msgbase command, in this process.
struct CommandRun {
    int status;
    std::string out;
    std::string err;
};

CommandRun run_command(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::run_msgbase(arguments, out, err);
    return {status, out.str(), err.str()};
}

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A list line's fields at their columns: number, size, addressee (see list_command.cpp).
struct ListedLine {
    std::uint32_t number = 0;
    std::size_t size = 0;
    std::string to;
};

std::string trimmed(const std::string& text) {
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool parse_listed(const std::string& line, ListedLine& listed) {
    constexpr std::size_t size_at = 36;
    constexpr std::size_t to_at = 66;
    constexpr std::size_t name_width = 21;
    if (line.size() < to_at + name_width) {
        return false;
    }
    listed.number =
        static_cast<std::uint32_t>(std::strtoul(line.substr(0, 6).c_str(), nullptr, 10));
    listed.size = std::strtoul(line.substr(size_at, 7).c_str(), nullptr, 10);
    listed.to = trimmed(line.substr(to_at, name_width));
    return listed.number != 0;
}

// What is wrong with one list run, empty when nothing is; `listed` gets the messages counted.
std::string wrong_in_list(const CommandRun& run, int posters, std::uint32_t& listed) {
    if (run.status != 0 || !run.err.empty()) {
        return "list failed (" + std::to_string(run.status) + "): " + run.err;
    }
    const std::vector<std::string> lines = lines_of(run.out);
    listed = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ListedLine line;
        int poster = 0;
        int post = 0;
        if (!parse_listed(lines[i], line)) {
            return "list printed \"" + lines[i] + "\"";
        }
        const bool first = line.to == "Sysop" && line.size == first_text.size();
        const bool posted = post_named(line.to, posters, poster, post) &&
                            line.size == text_of_post(poster, post).size();
        if (!first && !posted) {
            return "list printed a message that was not posted: \"" + lines[i] + "\"";
        }
        ++listed;
    }
    return listed == 0 ? "list printed no message" : "";
}

// What is wrong with one show run of a message, empty when nothing is.
std::string wrong_in_show(const CommandRun& run, int posters) {
    if (run.status != 0 || !run.err.empty()) {
        return "show failed (" + std::to_string(run.status) + "): " + run.err;
    }
    const std::size_t to_at = run.out.find("\nTo:         ");
    const std::size_t text_at = run.out.find("\nText:       ");
    if (to_at == std::string::npos || text_at == std::string::npos) {
        return "show printed " + run.out;
    }
    const std::size_t name_at = to_at + 13;
    const std::string to = run.out.substr(name_at, run.out.find(' ', name_at) - name_at);
    const std::size_t body_at = run.out.find('\n', text_at + 1) + 1;
    const std::string text = run.out.substr(body_at);
    int poster = 0;
    int post = 0;
    const std::string expected = to == "Sysop" ? first_text
                                 : post_named(to, posters, poster, post)
                                     ? text_of_post(poster, post)
                                     : "";
    if (expected.empty() || text != expected + "\n" ||
        run.out.compare(text_at + 13, std::to_string(expected.size()).size() + 6,
                        std::to_string(expected.size()) + " bytes") != 0) {
        return "show printed a message that was not posted, or not whole: " + run.out;
    }
    return "";
}

// While processes post (locked and unlocked) and another kills, the read-only commands run
// again and again: every check finds nothing, and every list and show succeeds and prints
// only messages that were posted, each whole. Damage is what is there at rest; a writer's
// half-done operation is none.
TEST_F(SquishProcesses, CheckListAndShowWhileOthersPostAndKillFindNothing) {
    // Each poster posts at least `posts` times and goes on, as the killer does, until the
    // readers are done; the reliability report runs it at full size: 300 runs of each
    // command while four processes post.
    const int posters = static_cast<int>(run_size("RELIABILITY_READER_POSTERS", 3));
    const int posts = static_cast<int>(run_size("RELIABILITY_READER_POSTS", 40));
    const int rounds = static_cast<int>(run_size("RELIABILITY_READER_CHECKS", 10));
    // The killer keeps the base near this size, so that each round takes about as long.
    constexpr std::uint32_t kept_messages = 60;
    constexpr int kills_per_lock = 20;
    // Writers give up after this long, so that a stuck reader cannot keep them going forever.
    constexpr std::int64_t writing_bound_ms = 240'000;
    const std::string done = dir.file("done");  // made once the readers are done
    const std::int64_t deadline = posix_platform().monotonic_milliseconds() + writing_bound_ms;
    const auto go_on = [&](int made) {
        return made < posts ||
               (!path_exists(done) && posix_platform().monotonic_milliseconds() < deadline);
    };
    ASSERT_EQ(post_like_tool(base, first_text), 0);
    Signal start;
    std::vector<pid_t> pids;
    for (int poster = 0; poster < posters; ++poster) {
        pids.push_back(spawn([&, poster] {
            start.close_sending_end();
            start.receive();
            for (int post = 0; go_on(post); ++post) {
                const std::string text = text_of_post(poster, post);
                const std::string to = addressee_of(poster, post);
                if ((poster % 2 == 0 ? post_like_tool(base, text, to)
                                     : post_unlocked(base, text, to)) != 0) {
                    return 10 + last_error();
                }
            }
            return path_exists(done) ? 0 : 9;
        }));
    }
    const std::string kills_made = dir.file("kills");  // the killer's count, when it is done
    pids.push_back(spawn([&] {
        start.close_sending_end();
        start.receive();
        int kills = 0;
        while (!path_exists(done) && posix_platform().monotonic_milliseconds() < deadline) {
            AreaHandle* area = open_area(base.c_str(), area_open_existing, type_squish);
            if (area == nullptr) {
                return 20 + last_error();
            }
            // Kills under one lock, a few at a time, keep up with the posters.
            const bool over = area->message_count > kept_messages;
            if (over && area->ops->lock_area(area) == 0) {
                for (int batch = 0; batch < kills_per_lock && area->message_count > kept_messages;
                     ++batch, ++kills) {
                    if (area->ops->kill_message(area, 2) != 0) {
                        return 30 + last_error();
                    }
                }
            }
            if (area->ops->close_area(area) != 0) {
                return 40 + last_error();
            }
            if (!over) {
                posix_platform().sleep_milliseconds(1);
            }
        }
        write_file(kills_made, std::to_string(kills));
        return path_exists(done) ? 0 : 9;
    }));
    start.close_sending_end();

    std::vector<std::string> findings;  // of check
    std::vector<std::string> failures;  // of list and show
    int checks = 0;
    int lists = 0;
    int shows = 0;
    for (int round = 0; round < rounds; ++round) {
        const CommandRun check = run_command({"check", base, "--squish"});
        ++checks;
        if (check.status != 0 || !check.err.empty()) {
            findings.push_back("check (" + std::to_string(check.status) + "): " + check.err);
        }
        std::uint32_t listed = 0;
        const std::string wrong_list =
            wrong_in_list(run_command({"list", base, "--squish"}), posters, listed);
        ++lists;
        if (!wrong_list.empty()) {
            failures.push_back(wrong_list);
        }
        // Messages up to the smaller of what was listed and what the killer keeps are there
        // still: the killer takes the count down to kept_messages at the least.
        const std::uint32_t shown =
            1 + static_cast<std::uint32_t>(round) %
                    std::max<std::uint32_t>(std::min(listed, kept_messages), 1);
        const std::string wrong_show =
            wrong_in_show(run_command({"show", base, std::to_string(shown), "--squish"}), posters);
        ++shows;
        if (!wrong_show.empty()) {
            failures.push_back("message " + std::to_string(shown) + ": " + wrong_show);
        }
    }
    write_file(done, "");
    const std::vector<int> statuses = wait_for(pids);
    EXPECT_EQ(statuses, std::vector<int>(pids.size(), 0));
    EXPECT_EQ(findings, std::vector<std::string>{});
    EXPECT_EQ(failures, std::vector<std::string>{});
    const std::string kills = path_exists(kills_made) ? read_file(kills_made) : "0";
    std::cout << "RELIABILITY readers checks=" << checks << " lists=" << lists << " shows=" << shows
              << " findings=" << findings.size() << " failures=" << failures.size()
              << " posters=" << posters << " posted=" << file_header(base).next_uid - 1
              << " killed=" << kills << "\n";
    EXPECT_BASE_WHOLE(base);
}

// Sends `waiting` at the first pause of the library, then sleeps as asked.
class TellsItWaits final : public PlatformLayer {
  public:
    explicit TellsItWaits(const Signal& waiting) : waiting_(waiting) {}

    bool told = false;

  private:
    void sleep_milliseconds(std::uint32_t milliseconds) override {
        if (!told) {
            waiting_.send();
            told = true;
        }
        below().sleep_milliseconds(milliseconds);
    }

    const Signal& waiting_;
};

// A writer waits while another process holds the byte lock, and writes once it lets go.
TEST_F(SquishProcesses, AWriterWaitsForAnotherProcesssLock) {
    ASSERT_EQ(post_like_tool(base, "first"), 0);
    Signal locked;
    Signal release;
    Signal waiting;
    const pid_t holder = spawn_lock_holder(locked, release);
    ASSERT_TRUE(locked.receive());
    const pid_t writer = spawn([&] {
        AreaHandle* area = open();
        if (area == nullptr) {
            return 1;
        }
        TellsItWaits tells(waiting);
        if (add_message(area, "after the wait") != 0) {
            return 2;
        }
        return tells.told && area->ops->close_area(area) == 0 ? 0 : 3;
    });
    ASSERT_TRUE(waiting.receive());
    release.send();
    EXPECT_EQ(wait_for(holder), 0);
    EXPECT_EQ(wait_for(writer), 0);
    EXPECT_EQ(texts_at(base), (std::vector<std::string>{"first", "after the wait"}));
    EXPECT_BASE_WHOLE(base);
}

TEST_F(SquishProcesses, AWriterGivesUpWhenTheLockIsHeldTooLong) {
    ASSERT_EQ(post_like_tool(base, "first"), 0);
    Signal locked;
    Signal release;
    const pid_t holder = spawn_lock_holder(locked, release);
    ASSERT_TRUE(locked.receive());
    const std::string data = read_file(sqd());
    const std::string index = read_file(sqi());
    const pid_t writer = spawn([&] {
        set_lock_wait(200);
        AreaHandle* area = open();
        if (area == nullptr) {
            return 1;
        }
        set_last_error(error_none);
        if (add_message(area, "refused") != -1 || last_error() != error_file) {
            return 2;
        }
        return area->ops->close_area(area) == 0 ? 0 : 3;
    });
    EXPECT_EQ(wait_for(writer), 0);
    EXPECT_EQ(read_file(sqd()), data);
    EXPECT_EQ(read_file(sqi()), index);
    release.send();
    EXPECT_EQ(wait_for(holder), 0);
    EXPECT_EQ(texts_at(base), std::vector<std::string>{"first"});
    EXPECT_BASE_WHOLE(base);
}

}  // namespace
}  // namespace msgbase::testing
