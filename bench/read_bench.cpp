// Reading every message (header, control information, text) of an area by stepping with
// msg_next, in each storage, beside a sequential read of the same files: 5,000 messages in
// each, and 100,000 in a Squish base.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"

namespace msgbase::bench {

namespace {

constexpr std::int64_t area_messages = 5000;
constexpr std::int64_t large_squish_messages = 100000;
constexpr std::size_t read_buffer_bytes = 64 * 1024;

// Steps through the whole area; the failure, or the empty string.
std::string read_every_message(AreaHandle* area, std::int64_t expected) {
    if (const std::string missing = unbuilt("read_message", area->ops->read_message);
        !missing.empty()) {
        return missing;
    }
    MessageHeader header{};
    std::vector<char> text(read_buffer_bytes);
    char control[256];
    std::int64_t messages = 0;
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        const std::int32_t got =
            area->ops->read_message(message, &header, 0, static_cast<std::uint32_t>(text.size()),
                                    text.data(), sizeof control, control);
        area->ops->close_message(message);
        if (got < 0) {
            return library_failure("read_message");
        }
        benchmark::DoNotOptimize(text.data());
        ++messages;
    }
    if (messages != expected) {
        return "the walk read " + std::to_string(messages) + " messages";
    }
    return {};
}

void read_case(benchmark::State& state, std::uint16_t type) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& path = shared_area(type, n, failure);
    for (auto _ : state) {
        if (path.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        AreaHandle* area = open_area(path.c_str(), area_open_existing, type);
        if (area == nullptr) {
            state.SkipWithError(library_failure("open_area").c_str());
            break;
        }
        time_iteration(state, [&] { failure = read_every_message(area, n); });
        area->ops->close_area(area);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The floor's buffer starts on a page: on this machine the system's copy into a buffer that
// starts 8 or 16 bytes past a cache line (where malloc may put it) runs 7x slower.
struct alignas(4096) ReadBuffer {
    char bytes[read_buffer_bytes];
};

std::uint64_t read_sequentially(const std::string& path, ReadBuffer& buffer) {
    const Fd file(path, O_RDONLY);
    std::uint64_t total = 0;
    while (const std::size_t got = read_at(file.get(), buffer.bytes, sizeof buffer.bytes, total)) {
        total += got;
    }
    return total;
}

// The files read from start to end: the Squish data file in one sweep, or every message
// file in the order of its number.
void read_floor(benchmark::State& state, std::uint16_t type) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& path = shared_area(type, n, failure);
    const auto buffer = std::make_unique<ReadBuffer>();
    for (auto _ : state) {
        if (path.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::uint64_t bytes = 0;
        try {
            time_iteration(state, [&] {
                if (type == type_squish) {
                    bytes = read_sequentially(data_file(path), *buffer);
                    return;
                }
                for (std::int64_t number = 1; number <= n; ++number) {
                    bytes +=
                        read_sequentially(path + "/" + std::to_string(number) + ".msg", *buffer);
                }
            });
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        state.counters["bytes"] = static_cast<double>(bytes);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void register_reading() {
    register_pair("squish_read_all", read_case, read_floor, area_messages, 10,
                  benchmark::kMillisecond, type_squish);
    register_pair("squish_read_all", read_case, read_floor, large_squish_messages, 3,
                  benchmark::kMillisecond, type_squish);
    register_pair("msg_read_all", read_case, read_floor, area_messages, 10, benchmark::kMillisecond,
                  std::uint16_t{0});
}

}  // namespace msgbase::bench
