// msgbase_bench_fill squish|msg PATH N: makes an area of N posted messages at PATH (a Squish
// base path without extension, or a *.MSG directory), for the whole-process comparison.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/fixtures.h"
#include "msgbase/msgbase.h"

int main(int argc, char** argv) {
    const std::string_view kind = argc == 4 ? argv[1] : "";
    if (kind != "squish" && kind != "msg") {
        std::cerr << "usage: msgbase_bench_fill squish|msg PATH N\n";
        return 2;
    }
    msgbase::InterfaceSettings settings{};
    settings.default_zone = 1;
    msgbase::open_interface(settings);
    const std::int64_t n = std::strtoll(argv[3], nullptr, 10);
    const std::string failure = kind == "squish"
                                    ? msgbase::bench::make_area(argv[2], msgbase::type_squish, n)
                                    : msgbase::bench::make_msg_area_by_copy(argv[2], n);
    if (!failure.empty()) {
        std::cerr << "msgbase_bench_fill: " << argv[2] << ": " << failure << '\n';
        return 1;
    }
    return 0;
}
