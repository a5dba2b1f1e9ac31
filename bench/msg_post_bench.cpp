// Posting N new messages into a new *.MSG area, beside the same files made with plain POSIX
// calls: per message an exclusive create, one write, a commit of the file, a close and the
// commit of the directory entry.
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"

namespace msgbase::bench {

namespace {

void msg_post_case(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        // A new path each time, because make_area also opens an existing area and would then add
        // to the messages of the previous iteration.
        const std::string directory = fresh_path("msg_post");
        std::string failure;
        time_iteration(state, [&] { failure = make_area(directory, 0, n); });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        // Each iteration overwrites the counter. The floor reports the same one, so the two file
        // sizes can be compared; the floor's is 190 + 18 + 1536 = 1744 bytes.
        state.counters["file_bytes"] = static_cast<double>(file_size(directory + "/1.msg"));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Runs wholly inside the timing, including making the directory, as the case also times the
// creation of its area.
void write_floor_area(const std::string& directory, std::int64_t n) {
    const std::vector<char> message(msg_file_bytes, 'm');
    make_directory(directory);
    const Fd directory_fd(directory, O_RDONLY | O_DIRECTORY);
    for (std::int64_t number = 1; number <= n; ++number) {
        {
            // O_EXCL makes an existing name an error instead of overwriting it. The inner block
            // ends the descriptor's life before the directory is committed.
            const Fd file(directory + "/" + std::to_string(number) + ".msg",
                          O_WRONLY | O_CREAT | O_EXCL);
            write_all(file.get(), message.data(), message.size());
            commit(file.get());
        }
        // Committed after each file, not once at the end, so every message is durable before the
        // next begins: n messages take 2n commits.
        commit(directory_fd.get());
    }
}

void msg_post_floor(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        const std::string directory = fresh_path("msg_post");
        try {
            time_iteration(state, [&] { write_floor_area(directory, n); });
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        state.counters["file_bytes"] = static_cast<double>(file_size(directory + "/1.msg"));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void register_msg_post() {
    register_pair("msg_post", msg_post_case, msg_post_floor, 1000, 2, benchmark::kMillisecond);
    // A single run of the floor at this size already makes 20000 commits.
    register_pair("msg_post", msg_post_case, msg_post_floor, 10000, 1, benchmark::kMillisecond);
}

}  // namespace msgbase::bench
