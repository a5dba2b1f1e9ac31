// format_time under any pattern, limit, TZ and tm values, into a buffer of exactly the
// room that its limit promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "msgbase/time_format.h"
#include "tests/support/platform_layer.h"

namespace {

// TZ as the current input sets it.
bool tz_set = false;
std::string tz;

// The environment with TZ as the current input sets it.
class InputTz final : public msgbase::testing::PlatformLayer {
    const char* get_environment(const char* name) override {
        if (std::strcmp(name, "TZ") == 0) {
            return tz_set ? tz.c_str() : nullptr;
        }
        return below().get_environment(name);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static InputTz environment;  // in force to the end of the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace msgbase;
    const auto input = fuzz::read_format_time_input(data, size);
    tz_set = input.tz_set;
    tz.assign(input.tz.c_str());

    const std::string pattern_text(input.pattern.c_str());
    const std::unique_ptr<char[]> pattern(new char[pattern_text.size() + 1]);
    std::memcpy(pattern.get(), pattern_text.c_str(), pattern_text.size() + 1);

    const std::size_t limit = std::min(input.max, longest_formatted_time);
    const std::unique_ptr<char[]> out(new char[limit + 1]);
    const std::uint16_t length = format_time(out.get(), input.max, pattern.get(), input.time);
    FUZZ_CHECK(length <= limit);
    FUZZ_CHECK(std::strlen(out.get()) == length);

    // A pattern without conversions is copied as it is, up to the limit.
    if (pattern_text.find('%') == std::string::npos) {
        FUZZ_CHECK(pattern_text.compare(0, limit, out.get()) == 0);
    }
    return 0;
}
