// Opening a *.MSG area of N files (the scan of its directory), beside a plain listing of
// the directory with a status call for each entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"

namespace msgbase::bench {

namespace {

void msg_open_case(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::string failure;
    // Made before the loop, so filling the directory stays outside the timed part.
    const std::string& directory = shared_area(0, n, failure);
    for (auto _ : state) {
        if (directory.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::uint32_t listed = 0;
        time_iteration(state, [&] {
            AreaHandle* area = open_area(directory.c_str(), area_open_existing, 0);
            if (area == nullptr) {
                failure = library_failure("open_area");
                // Leaves only the lambda; the failure string carries the error out to the check
                // after the timing.
                return;
            }
            // Read while the area is open, because the handle must not be used after close_area.
            listed = area->message_count;
            if (area->ops->close_area(area) != 0) {
                failure = library_failure("close_area");
            }
        });
        // The count is compared only when opening and closing both worked, so a library error is
        // not hidden behind a wrong count.
        if (failure.empty() && listed != n) {
            failure = "open_area listed " + std::to_string(listed) + " messages";
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Each name is looked up relative to the open directory, so no full path is built per entry. The
// entries for the directory itself and its parent cost a status call too, but are not regular
// files and do not count.
std::int64_t list_directory(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        fail("opendir " + path);
    }
    std::int64_t files = 0;
    while (const dirent* entry = ::readdir(directory)) {
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, 0) == 0 &&
            S_ISREG(status.st_mode)) {
            ++files;
        }
    }
    ::closedir(directory);
    return files;
}

void msg_open_floor(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::string failure;
    // Asks for the same type and size as the case, so both work on the very same directory.
    const std::string& directory = shared_area(0, n, failure);
    for (auto _ : state) {
        if (directory.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::int64_t files = 0;
        try {
            // An exception from the listing passes through time_iteration, which then sets no time
            // for this iteration.
            time_iteration(state, [&] { files = list_directory(directory); });
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        if (files != n) {
            state.SkipWithError("the listing does not hold the area's files");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void register_msg_open() {
    // Only the first element names std::pair; the others take their type from it. Runs fall as the
    // area grows: 50 at 1000 files, 10 at 10000 and 3 at 50000.
    for (const auto& [n, runs] : {std::pair{1000, 50}, {10000, 10}, {50000, 3}}) {
        register_pair("msg_open", msg_open_case, msg_open_floor, n, runs, benchmark::kMillisecond);
    }
}

}  // namespace msgbase::bench
