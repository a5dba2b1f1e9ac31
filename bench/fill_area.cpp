// msgbase_bench_fill squish|msg PATH N [KILL_EVERY]: makes an area of N posted messages at
// PATH (a Squish base path without extension, or a *.MSG directory), for the whole-process
// comparisons. With KILL_EVERY, every KILL_EVERY-th message of a Squish base is killed
// afterwards, under one lock, so that the base holds free frames.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/fixtures.h"
#include "msgbase/msgbase.h"

namespace {

// Kills messages k, 2k, ... of the base, the highest first so that few index entries move.
std::string kill_every(const std::string& path, std::int64_t n, std::int64_t every) {
    msgbase::AreaHandle* area =
        msgbase::open_area(path.c_str(), msgbase::area_open_existing, msgbase::type_squish);
    if (area == nullptr || area->ops->lock_area(area) != 0) {
        return msgbase::bench::library_failure("open_area and lock_area");
    }
    std::string failure;
    for (std::int64_t number = n - n % every; number > 0 && failure.empty(); number -= every) {
        if (area->ops->kill_message(area, static_cast<std::uint32_t>(number)) != 0) {
            failure = msgbase::bench::library_failure("kill_message");
        }
    }
    if (area->ops->unlock_area(area) != 0 && failure.empty()) {
        failure = msgbase::bench::library_failure("unlock_area");
    }
    if (area->ops->close_area(area) != 0 && failure.empty()) {
        failure = msgbase::bench::library_failure("close_area");
    }
    return failure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view kind = argc == 4 || argc == 5 ? argv[1] : "";
    const std::int64_t every = argc == 5 ? std::strtoll(argv[4], nullptr, 10) : 0;
    if ((kind != "squish" && kind != "msg") || every < 0 || (every > 0 && kind != "squish")) {
        std::cerr << "usage: msgbase_bench_fill squish|msg PATH N [KILL_EVERY (squish)]\n";
        return 2;
    }
    msgbase::InterfaceSettings settings{};
    settings.default_zone = 1;
    msgbase::open_interface(settings);
    const std::int64_t n = std::strtoll(argv[3], nullptr, 10);
    std::string failure = kind == "squish"
                              ? msgbase::bench::make_area(argv[2], msgbase::type_squish, n)
                              : msgbase::bench::make_msg_area_by_copy(argv[2], n);
    if (failure.empty() && every > 0) {
        failure = kill_every(argv[2], n, every);
    }
    if (!failure.empty()) {
        std::cerr << "msgbase_bench_fill: " << argv[2] << ": " << failure << '\n';
        return 1;
    }
    return 0;
}
