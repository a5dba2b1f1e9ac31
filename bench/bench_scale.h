// How big the benchmark runs are, and the timing every case and floor share.
//
// MSGBASE_BENCH_TINY=1 (or --tiny) shrinks every area a hundredfold and runs each benchmark
// once, so that the program can be run in seconds just to show it still builds and works.
// --once runs every benchmark for one iteration, for tracing its system calls.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace msgbase::bench {

// Reads the environment and takes --tiny and --once out of argv.
void configure_scale(int& argc, char** argv);
bool tiny();

// The number of messages or files a case works on: n, or n / 100 in tiny mode.
std::int64_t scaled(std::int64_t n);
// Iterations of one benchmark: 1 in tiny or once mode.
std::int64_t iterations(std::int64_t normal);

// A failing write(-1, ...) naming the edge of a timed section, so that a system-call trace
// (strace -f) can count exactly the calls made inside it.
void trace_mark(const char* edge);

// Runs body as the timed part of one iteration of a manual-time benchmark and gives the
// time to the state, divided by `per` (so a batch of calls reports the time of one call).
template <typename Body>
void time_iteration(benchmark::State& state, Body&& body, double per = 1.0) {
    trace_mark("begin");
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto stop = std::chrono::steady_clock::now();
    trace_mark("end");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count() / per);
}

}  // namespace msgbase::bench
