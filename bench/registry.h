// Each file of the benchmark program registers its cases and their floors; main calls these
// after the scale switches are read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "bench/bench_scale.h"

namespace msgbase::bench {

void register_squish_post();
void register_msg_post();
void register_msg_open();
void register_msg_list();
void register_reading();
void register_squish_numbering();

// Registers "name/case/N" and "name/floor/N" (N the scaled count, given as the range) as
// manual-time benchmarks of `runs` iterations each, both called with the same arguments.
template <typename... Args>
void register_pair(const std::string& name, void (*case_body)(benchmark::State&, Args...),
                   void (*floor_body)(benchmark::State&, Args...), std::int64_t n,
                   std::int64_t runs, benchmark::TimeUnit unit, Args... args) {
    for (const auto& [role, body] : {std::pair{"/case", case_body}, {"/floor", floor_body}}) {
        benchmark::RegisterBenchmark((name + role).c_str(), body, args...)
            ->Arg(scaled(n))
            ->Iterations(iterations(runs))
            ->UseManualTime()
            ->Unit(unit);
    }
}

}  // namespace msgbase::bench
