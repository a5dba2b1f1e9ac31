// Posting N messages into a new Squish base, through a locked and an unlocked area, each
// beside the bytes, commits and locks the storage makes, written with plain POSIX calls.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"

namespace msgbase::bench {

namespace {

// What the unlocked road commits per message, as counted in its system calls: the entry
// goes straight to the index file, uncommitted, and the merged base header is stored once,
// with a commit of the data file (the merge of the refresh finds nothing to store).
constexpr int unlocked_header_stores_per_message = 1;

// A new base path, in a directory of its own. When the directory cannot be made, the
// open of the base fails and says so.
std::string fresh_base() {
    const std::string directory = fresh_path("squish_post");
    std::error_code ignored;
    std::filesystem::create_directory(directory, ignored);
    return directory + "/post";
}

void squish_post_case(benchmark::State& state, bool lock) {
    const std::int64_t n = state.range(0);
    std::uint64_t data_bytes = 0;
    bool lock_given_up = false;
    for (auto _ : state) {
        const std::string base = fresh_base();
        std::string failure;
        time_iteration(state,
                       [&] { failure = make_area(base, type_squish, n, lock, &lock_given_up); });
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        data_bytes = file_size(data_file(base));
    }
    state.counters["data_bytes"] = static_cast<double>(data_bytes);
    if (lock) {
        state.counters["lock_given_up"] = lock_given_up ? 1 : 0;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The storage's own writes: the new base's header (committed), one frame per message at
// its offset, then the index (committed at unlock_area) and the header (committed at
// close_area). The unlocked road adds, per message, the byte lock around the write, the
// index entry written and committed on its own (it is on disk before a header counts it)
// and the header stores of its merges.
void write_floor_base(const std::string& base, std::int64_t n, bool lock) {
    const std::vector<char> header(squish_base_header_bytes, 'h');
    const std::vector<char> frame(squish_frame_bytes, 'f');
    const std::vector<char> index(n * squish_index_entry_bytes, 'i');
    const Fd data(data_file(base), O_RDWR | O_CREAT | O_EXCL);
    const Fd index_fd(index_file(base), O_RDWR | O_CREAT | O_EXCL);
    write_at(data.get(), header.data(), header.size(), 0);
    commit(data.get());
    for (std::int64_t i = 0; i < n; ++i) {
        if (!lock) {
            set_byte_lock(data.get(), F_WRLCK);
        }
        write_at(data.get(), frame.data(), frame.size(),
                 squish_base_header_bytes + static_cast<std::uint64_t>(i) * frame.size());
        if (!lock) {
            write_at(index_fd.get(), index.data(), squish_index_entry_bytes,
                     static_cast<std::uint64_t>(i) * squish_index_entry_bytes);
            commit(index_fd.get());
            for (int store = 0; store < unlocked_header_stores_per_message; ++store) {
                write_at(data.get(), header.data(), header.size(), 0);
                commit(data.get());
            }
            set_byte_lock(data.get(), F_UNLCK);
        }
    }
    if (lock) {
        write_at(index_fd.get(), index.data(), index.size(), 0);
        commit(index_fd.get());
    }
    write_at(data.get(), header.data(), header.size(), 0);
    commit(data.get());
}

void squish_post_floor(benchmark::State& state, bool lock) {
    const std::int64_t n = state.range(0);
    std::uint64_t data_bytes = 0;
    for (auto _ : state) {
        const std::string base = fresh_base();
        try {
            time_iteration(state, [&] { write_floor_base(base, n, lock); });
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        data_bytes = file_size(data_file(base));
    }
    state.counters["data_bytes"] = static_cast<double>(data_bytes);
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// The locked road also runs at 100,000 messages, to show whether its cost per post stays
// flat as the base grows; one iteration, since a road that gives the lock up on the way
// takes minutes there.
void register_squish_post() {
    for (const bool lock : {true, false}) {
        const char* name = lock ? "squish_post_locked" : "squish_post_unlocked";
        register_pair(name, squish_post_case, squish_post_floor, 1000, lock ? 10 : 2,
                      benchmark::kMillisecond, lock);
        register_pair(name, squish_post_case, squish_post_floor, 10000, 1, benchmark::kMillisecond,
                      lock);
    }
    register_pair("squish_post_locked", squish_post_case, squish_post_floor, 100000, 1,
                  benchmark::kMillisecond, true);
}

}  // namespace msgbase::bench
