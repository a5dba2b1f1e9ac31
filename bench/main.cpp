// The benchmark program: every case beside its floor. See bench_scale.h for the switches
// that make it tiny (for CI) or run each benchmark once (for tracing). The exit status is 1
// when any benchmark reported an error, so that a run in CI notices a broken case.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_scale.h"
#include "bench/registry.h"
#include "msgbase/msgbase.h"

namespace {

// The console report, noting whether any run ended in an error.
class ErrorNotingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            failed_ = failed_ || run.error_occurred;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed() const { return failed_; }

  private:
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    msgbase::bench::configure_scale(argc, argv);
    msgbase::InterfaceSettings settings{};
    settings.default_zone = 1;
    msgbase::open_interface(settings);

    msgbase::bench::register_squish_post();
    msgbase::bench::register_msg_post();
    msgbase::bench::register_msg_open();
    msgbase::bench::register_msg_list();
    msgbase::bench::register_reading();
    msgbase::bench::register_squish_numbering();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ErrorNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    msgbase::close_interface();
    return reporter.failed() ? 1 : 0;
}
