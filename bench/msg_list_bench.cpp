// msgbase list of a *.MSG area of N files, the command's own code run in this process with
// its output counted and dropped, beside a loop that lists the directory and reads each
// file's 190-byte stored header.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"
#include "cli/run.h"

namespace msgbase::bench {

namespace {

constexpr std::int64_t area_files = 20000;
constexpr std::size_t stored_header_bytes = 190;

// An output that keeps nothing and counts the lines written to it.
class LineCounter final : public std::streambuf {
  public:
    std::int64_t lines = 0;

  protected:
    int_type overflow(int_type c) override {
        lines += c == '\n' ? 1 : 0;
        return traits_type::not_eof(c);
    }
    // Counted as a program writing to a file would pass the bytes on: a byte at a time
    // would cost the case more than its own formatting of a line.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        lines += std::count(text, text + count, '\n');
        return count;
    }
};

void msg_list_case(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& directory = shared_area(0, n, failure);
    for (auto _ : state) {
        if (directory.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        LineCounter counter;
        std::ostream out(&counter);
        std::ostringstream err;
        int status = 0;
        time_iteration(state, [&] {
            status = cli::run_msgbase({"list", directory, "--msg"}, out, err);
        });
        if (status != 0 || counter.lines != n + 1) {
            failure = "list gave status " + std::to_string(status) + " and " +
                      std::to_string(counter.lines) + " lines: " + err.str();
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Every regular entry of the directory opened, its stored header read, and closed.
std::int64_t read_every_header(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        fail("opendir " + path);
    }
    std::int64_t read = 0;
    char header[stored_header_bytes];
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int file = ::openat(::dirfd(directory), entry->d_name, O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        read += ::read(file, header, sizeof header) == static_cast<ssize_t>(sizeof header) ? 1 : 0;
        ::close(file);
    }
    ::closedir(directory);
    return read;
}

void msg_list_floor(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& directory = shared_area(0, n, failure);
    for (auto _ : state) {
        if (directory.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::int64_t read = 0;
        try {
            time_iteration(state, [&] { read = read_every_header(directory); });
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        if (read != n) {
            state.SkipWithError("the loop did not read every file's header");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void register_msg_list() {
    register_pair("msg_list", msg_list_case, msg_list_floor, area_files, 5,
                  benchmark::kMillisecond);
}

}  // namespace msgbase::bench
