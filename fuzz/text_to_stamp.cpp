// text_to_stamp on a stored date field: at most 19 characters and a NUL in 20 bytes. The
// empty text is filled from a clock that stands still.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "msgbase/dates.h"
#include "tests/support/platform_layer.h"

namespace {

// A clock that stands still at 5 January 1992, 13:04:05, and tells local time as UTC.
class StillClock final : public msgbase::testing::PlatformLayer {
    std::int64_t current_time() override { return 694616645; }
    bool local_time(std::int64_t when, std::tm* out) override {
        const std::time_t t = static_cast<std::time_t>(when);
        return gmtime_r(&t, out) != nullptr;
    }
};

bool same(msgbase::DosStamp a, msgbase::DosStamp b) {
    return a.date == b.date && a.time == b.time;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static StillClock clock;  // in force to the end of the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace msgbase;
    constexpr std::size_t field = date_text_size;
    const std::unique_ptr<char[]> text(new char[field]());
    std::memcpy(text.get(), data, size < field - 1 ? size : field - 1);
    const bool empty = text[0] == '\0';

    DosStamp stamp{0xFFFF, 0xFFFF};
    text_to_stamp(text.get(), stamp);
    FUZZ_CHECK(std::memchr(text.get(), '\0', field) != nullptr);
    if (empty) {
        FUZZ_CHECK(same(stamp, fallback_stamp));
        FUZZ_CHECK(std::strcmp(text.get(), "05 Jan 92 13:04:05") == 0);
        return 0;
    }

    // A stamp that stamp_to_text can name reads back as itself.
    const unsigned month = stamp.date >> 5 & 0x0F;
    if (stamp.date >> 9 != 0 && month >= 1 && month <= 12) {
        char again[field];
        stamp_to_text(stamp, again);
        DosStamp reread{};
        text_to_stamp(again, reread);
        FUZZ_CHECK(same(reread, stamp));
    }
    return 0;
}
