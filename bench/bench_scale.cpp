/*
 * Holds two process-wide switches that configure_scale sets from the environment and the command
 * line and that the size and iteration helpers read, so it has to run before anything asks them.
 */
#include "bench/bench_scale.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace msgbase::bench {

namespace {

bool tiny_mode = false;
bool once_mode = false;

bool environment_says_tiny() {
    const char* value = std::getenv("MSGBASE_BENCH_TINY");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace

void configure_scale(int& argc, char** argv) {
    tiny_mode = environment_says_tiny();
    // Compacts argv in place; kept never passes i, so no unread argument is overwritten.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--tiny") {
            tiny_mode = true;
        } else if (argument == "--once") {
            once_mode = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

bool tiny() {
    return tiny_mode;
}

std::int64_t scaled(std::int64_t n) {
    // Integer division: 1000 becomes 10, and an n below 100 becomes 0.
    return tiny_mode ? n / 100 : n;
}

std::int64_t iterations(std::int64_t normal) {
    return tiny_mode || once_mode ? 1 : normal;
}

void trace_mark(const char* edge) {
    const std::string_view text = edge;
    [[maybe_unused]] const auto ignored = ::write(-1, text.data(), text.size());
}

}  // namespace msgbase::bench
