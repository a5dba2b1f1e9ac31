// The benchmark program: every case beside its floor. See bench_scale.h for the switches
// that make it tiny (for CI) or run each benchmark once (for tracing).
#include <benchmark/benchmark.h>

#include "bench/bench_scale.h"
#include "bench/registry.h"
#include "msgbase/msgbase.h"

int main(int argc, char** argv) {
    msgbase::bench::configure_scale(argc, argv);
    msgbase::InterfaceSettings settings{};
    settings.default_zone = 1;
    msgbase::open_interface(settings);

    msgbase::bench::register_squish_post();
    msgbase::bench::register_msg_post();
    msgbase::bench::register_msg_open();
    msgbase::bench::register_reading();
    msgbase::bench::register_squish_numbering();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    msgbase::close_interface();
    return 0;
}
