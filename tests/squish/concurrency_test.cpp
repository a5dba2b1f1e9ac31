// Several processes on one base at once. Each child opens its own area handle, reports
// through its exit status and ends with _exit; the parent waits a bounded time and checks
// the base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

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
int post_unlocked(const std::string& path, const std::string& text) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type_squish);
    if (area == nullptr) {
        return -1;
    }
    const int written = add_message(area, text);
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

// A walk with msg_next through a handle opened for reading only: the texts it reads, and in
// `wrong` what went wrong.
std::vector<std::string> walk_texts(const std::string& base, std::string& wrong) {
    std::vector<std::string> texts;
    AreaHandle* area = open_area(base.c_str(), area_read_only, type_squish);
    if (area == nullptr) {
        wrong = "the area does not open (" + std::to_string(last_error()) + ")";
        return texts;
    }
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        std::string text(area->ops->get_text_length(message), '\0');
        const std::int32_t got = area->ops->read_message(
            message, nullptr, 0, static_cast<std::uint32_t>(text.size()), text.data(), 0, nullptr);
        if (got < 0 || static_cast<std::size_t>(got) != text.size()) {
            wrong = "message " + std::to_string(area->current_number) + " cannot be read";
        }
        texts.push_back(text.c_str());
        area->ops->close_message(message);
    }
    // A kill that lands during the walk may end it a message early; more than it counts, never.
    if (texts.size() > area->message_count) {
        wrong = "the walk read " + std::to_string(texts.size()) + " messages of " +
                std::to_string(area->message_count);
    }
    area->ops->close_area(area);
    return texts;
}

// While processes post (locked and unlocked) and another kills, every check reports nothing
// and every walk reads each message it counts, whole: damage is what is there at rest, and a
// writer's half-done operation is none.
TEST_F(SquishProcesses, ChecksAndWalksWhileOthersPostAndKillFindNothing) {
    // The writers post (and kill) at least `posts` times each and go on until the checks are
    // made; the reliability report runs it at full size: 300 checks and walks while four
    // processes post.
    const int posters = static_cast<int>(run_size("RELIABILITY_READER_POSTERS", 3));
    const int posts = static_cast<int>(run_size("RELIABILITY_READER_POSTS", 40));
    const int wanted = static_cast<int>(run_size("RELIABILITY_READER_CHECKS", 10));
    const std::string enough = dir.file("enough");  // made once the checks are made
    const auto go_on = [&](int done) {
        return done < posts || (done < 20 * posts && !path_exists(enough));
    };
    ASSERT_EQ(post_like_tool(base, "first"), 0);
    Signal start;
    std::vector<pid_t> pids;
    for (int poster = 0; poster < posters; ++poster) {
        pids.push_back(spawn([&, poster] {
            start.close_sending_end();
            start.receive();
            for (int post = 0; go_on(post); ++post) {
                const std::string text =
                    "poster " + std::to_string(poster) + " " + std::to_string(post);
                if ((poster % 2 == 0 ? post_like_tool(base, text) : post_unlocked(base, text)) !=
                    0) {
                    return 10 + last_error();
                }
            }
            return 0;
        }));
    }
    pids.push_back(spawn([&] {
        start.close_sending_end();
        start.receive();
        for (int kill = 0; go_on(kill); ++kill) {
            AreaHandle* area = open_area(base.c_str(), area_open_existing, type_squish);
            if (area == nullptr) {
                return 20 + last_error();
            }
            if (area->message_count > 1 && area->ops->kill_message(area, 2) != 0) {
                return 30 + last_error();
            }
            area->ops->close_area(area);
        }
        return 0;
    }));
    start.close_sending_end();
    std::vector<std::string> findings;
    std::vector<int> statuses(pids.size(), -1);
    int checks = 0;
    for (bool writing = true; writing; ++checks) {
        writing = false;
        for (std::size_t child = 0; child < pids.size(); ++child) {
            int status = 0;
            if (statuses[child] == -1 && ::waitpid(pids[child], &status, WNOHANG) == pids[child]) {
                statuses[child] = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
            }
            writing = writing || statuses[child] == -1;
        }
        if (checks == wanted) {
            write_file(enough, "");
        }
        for (const std::string& found : problems_of(base)) {
            findings.push_back(found);
        }
        std::string wrong;
        for (const std::string& text : walk_texts(base, wrong)) {
            if (text != "first" && text.rfind("poster ", 0) != 0) {
                wrong = "a message reads \"" + text + "\"";
            }
        }
        if (!wrong.empty()) {
            findings.push_back(wrong);
        }
    }
    EXPECT_EQ(statuses, std::vector<int>(pids.size(), 0));
    EXPECT_EQ(findings, std::vector<std::string>{}) << "in " << checks << " checks";
    std::cout << "RELIABILITY readers checks=" << checks << " findings=" << findings.size()
              << " posters=" << posters << "\n";
    EXPECT_GT(checks, 1);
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
