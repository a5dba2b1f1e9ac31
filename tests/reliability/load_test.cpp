// Many processes posting into one area at once, through the built anspost command: each
// poster process runs anspost again and again, each time with a questionnaire of its own
// that carries a unique marker. Every run must end with status 0, and the area must then
// hold every marker exactly once, each message whole; the Squish base must check whole.
// RELIABILITY_LOAD_PROCESSES and RELIABILITY_LOAD_MESSAGES set the size (8 x 10 unless set).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "tests/reliability/host_fixture.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/reliability/run_size.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// Poster 3, message 7 gives "p3-m7". The "-m" keeps 1 and 11 apart from 11 and 1, and with no
// blank or '>' in it the marker survives both the result lines and marker_in.
std::string marker_for(std::uint32_t poster, std::uint32_t message) {
    return std::string("p")
        .append(std::to_string(poster))
        .append("-m")
        .append(std::to_string(message));
}

// One anspost run in the host directory; its diagnostics go to err. The exit status, or -1.
int run_anspost_command(const std::string& host, const std::string& tag, const std::string& file,
                        int err) {
    const std::string area = "/m" + tag;
    const std::string validation = "/v" + file;
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_WRONLY);
        // A failed step ends the child with 127, the same status as a failed exec, so it counts as
        // a failed run. That includes an err of -1, which dup2 refuses.
        if (::chdir(host.c_str()) != 0 || nothing < 0 || ::dup2(nothing, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execl(ANSPOST_PATH, ANSPOST_PATH, area.c_str(), validation.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so only other errors give up.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by a signal has no exit status and gives -1, which the caller counts as a
    // failure like any status but 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A poster process: waits at the gate, then posts its messages one after the other and
// reports "<marker> <status>" for each, one line, to the pipe.
[[noreturn]] void poster(const std::string& host, const Storage& storage, std::uint32_t number,
                         std::uint32_t messages, int gate, int results) {
    char ignored;
    // Nothing is ever written to the gate. The read returns 0 once the last write end is closed,
    // which releases all waiting posters together.
    while (::read(gate, &ignored, 1) < 0 && errno == EINTR) {
    }
    try {
        const std::string file = std::string("q").append(std::to_string(number)).append(".txt");
        const std::string err_name = host + "/err" + std::to_string(number) + ".txt";
        // One file collects the diagnostics of all runs of this poster; appending keeps those of
        // earlier runs.
        const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        for (std::uint32_t message = 0; message < messages; ++message) {
            const std::string marker = marker_for(number, message);
            // The same file is overwritten for each message, which works because the run before it
            // has ended. The poster number in its name keeps the posters apart.
            write_file(host + "/" + file, questionnaire_with(marker));
            const int status = run_anspost_command(host, storage.tag, file, err);
            const std::string line = marker + " " + std::to_string(status) + "\n";
            // The line goes out in a single write: the posters share the pipe, and POSIX keeps
            // short writes to a pipe from mixing.
            if (::write(results, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                ::_exit(2);
            }
        }
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

class Load : public ::testing::TestWithParam<Storage> {
  protected:
    // Opens the interface in the test process, which reads the area back itself; the posts run in
    // anspost processes of their own.
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
    }
};

TEST_P(Load, EveryPostArrivesOnce) {
    const Storage& storage = GetParam();
    const std::uint32_t processes = run_size("RELIABILITY_LOAD_PROCESSES", 8);
    const std::uint32_t messages = run_size("RELIABILITY_LOAD_MESSAGES", 10);
    TempDir dir;
    const std::string host = dir.path();
    write_area_file(host);

    int gate[2];
    int results[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(results), 0);
    // Empties the stdio buffers first, so that no child inherits output still waiting to be
    // written.
    std::fflush(nullptr);
    std::vector<pid_t> posters;
    for (std::uint32_t number = 0; number < processes; ++number) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            ::close(results[0]);
            // poster never returns, or the child would go on with this loop and fork posters of
            // its own. Its copy of the gate's write end is closed above, since one left open would
            // keep every poster waiting.
            poster(host, storage, number, messages, gate[0], results[1]);
        }
        posters.push_back(child);
    }
    ::close(gate[0]);
    ::close(results[1]);
    ::close(gate[1]);  // all start at once
    std::string lines;
    char buffer[4096];
    // Reads until the last write end closes, that is until the posters are done. This comes before
    // waiting for them, because a full pipe would block a poster that still has lines to write.
    for (ssize_t got; (got = ::read(results[0], buffer, sizeof buffer)) > 0;) {
        lines.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(results[0]);
    for (const pid_t child : posters) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Status 2 means a result line was not written whole, 3 an exception; failed anspost runs
        // do not show here but in the lines.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a poster failed";
    }

    std::map<std::string, int> statuses;
    std::istringstream in(lines);
    std::size_t posted = 0;
    std::size_t failed = 0;
    for (std::string marker; in >> marker;) {
        int status = -1;
        in >> status;
        statuses[marker] = status;
        posted += status == 0 ? 1 : 0;
        failed += status == 0 ? 0 : 1;
    }
    // The map holds a marker once however often it is reported, so a missing line shows as a
    // smaller size. Widening before the product avoids 32-bit overflow; the default sizes give 80.
    EXPECT_EQ(statuses.size(), std::size_t{processes} * messages);
    EXPECT_EQ(failed, 0u);
    // The diagnostics are printed only when some run failed.
    for (std::uint32_t number = 0; number < processes && failed > 0; ++number) {
        const std::string err = host + "/err" + std::to_string(number) + ".txt";
        if (path_exists(err)) {
            ADD_FAILURE() << "poster " << number << " printed: " << read_file(err);
        }
    }

    // The storage path is relative to the host directory, for read_mail as well as for the Squish
    // check.
    ASSERT_EQ(::chdir(host.c_str()), 0);
    std::string problem;
    const std::optional<MailSnapshot> mail = read_mail(storage.path, storage.type, problem);
    ASSERT_TRUE(mail) << problem;
    std::map<std::string, int> found;
    std::size_t broken = 0;
    for (const auto& [key, message] : *mail) {
        // An altered or partial text gives an empty marker and counts as broken, so its marker
        // also turns up as lost unless another whole copy exists.
        const std::string marker = marker_in(storage.type, message.text);
        if (marker.empty()) {
            ++broken;
            ADD_FAILURE() << "a message that is no whole questionnaire: " << describe(message);
        } else {
            ++found[marker];
        }
    }
    std::size_t lost = 0;
    std::size_t doubled = 0;
    for (std::uint32_t number = 0; number < processes; ++number) {
        for (std::uint32_t n = 0; n < messages; ++n) {
            // Looks for each expected marker by name, so one lost and one doubled message cannot
            // cancel out as they would in a plain count.
            const auto times = found.find(marker_for(number, n));
            if (times == found.end()) {
                ++lost;
                ADD_FAILURE() << marker_for(number, n) << " is missing";
            } else if (times->second > 1) {
                ++doubled;
                ADD_FAILURE() << marker_for(number, n) << " is there " << times->second << " times";
            }
        }
    }
    if (storage.type == squish_storage.type) {
        EXPECT_EQ(squish::check_squish_base(storage.path), std::vector<std::string>{});
    }
    // The totals are printed on success too, on one line with the sizes used.
    std::cout << "RELIABILITY load posted=" << posted << " lost=" << lost << " doubled=" << doubled
              << " broken=" << broken << " failed=" << failed << " processes=" << processes
              << " messages=" << messages << " storage=" << storage.tag << "\n";
}

INSTANTIATE_TEST_SUITE_P(Storages, Load, ::testing::Values(msg_storage, squish_storage),
                         [](const ::testing::TestParamInfo<Storage>& info) {
                             // Names the cases after the area tags, as in
                             // Storages/Load.EveryPostArrivesOnce/MAIL.
                             return std::string(info.param.tag);
                         });

}  // namespace
}  // namespace msgbase::testing
