// text_to_control on a message text, bounded by its length (an exact-size buffer without
// NUL) and NUL-terminated; then lookup, removal, the fold into addresses and the stored
// form of what it gave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "msgbase/control.h"

namespace {

using msgbase::kludge_names;
using msgbase::kludge_start;

// The stored form read back gives the same kludges, but for a last, empty one: an 0x01
// just before the NUL is dropped by control_to_text.
void check_round_trip(const char* control) {
    const auto text = msgbase::control_to_text(control);
    FUZZ_CHECK(text != nullptr);
    const auto again = msgbase::text_to_control(text.get());
    FUZZ_CHECK(again != nullptr);
    std::string expected = control;
    if (!expected.empty() && expected.back() == kludge_start) {
        expected.pop_back();
    }
    FUZZ_CHECK(expected == again.get());
}

void check_lookups(const char* control) {
    for (const char* name : kludge_names) {
        const auto kludge = msgbase::get_kludge(control, name);
        if (kludge) {
            FUZZ_CHECK(std::strncmp(kludge.get(), name, std::strlen(name)) == 0);
            FUZZ_CHECK(std::strchr(kludge.get(), kludge_start) == nullptr);
        }
    }
}

void check_fold(const char* control) {
    const std::size_t length = std::strlen(control);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), control, length + 1);
    msgbase::NetAddress origin{1, 2, 3, 0};
    msgbase::NetAddress destination{1, 4, 5, 0};
    msgbase::kludges_to_addresses(copy.get(), origin, destination);
    FUZZ_CHECK(std::strlen(copy.get()) <= length);
    FUZZ_CHECK(!msgbase::get_kludge(copy.get(), kludge_names[msgbase::kludge_topt]));

    msgbase::remove_kludge(copy.get(), kludge_names[msgbase::kludge_area]);
    FUZZ_CHECK(!msgbase::get_kludge(copy.get(), kludge_names[msgbase::kludge_area]));
    msgbase::remove_kludge(copy.get(), "");
    FUZZ_CHECK(msgbase::count_kludges(copy.get()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) {
        return 0;
    }
    // Bounded: the byte after the last one is not the caller's.
    const std::unique_ptr<char[]> bounded(new char[size]);
    std::memcpy(bounded.get(), data, size);
    const char* bounded_end = nullptr;
    auto length = static_cast<std::uint16_t>(size);
    const auto from_bounded = msgbase::text_to_control(bounded.get(), &bounded_end, &length);
    FUZZ_CHECK(from_bounded != nullptr);
    const auto consumed = static_cast<std::size_t>(bounded_end - bounded.get());
    FUZZ_CHECK(consumed <= size);
    FUZZ_CHECK(length == size - consumed);

    // NUL-terminated: the same block, since a NUL ends it in both.
    const std::unique_ptr<char[]> terminated(new char[size + 1]);
    std::memcpy(terminated.get(), data, size);
    terminated[size] = '\0';
    const char* terminated_end = nullptr;
    const auto from_terminated = msgbase::text_to_control(terminated.get(), &terminated_end);
    FUZZ_CHECK(from_terminated != nullptr);
    FUZZ_CHECK(terminated_end - terminated.get() == bounded_end - bounded.get());
    FUZZ_CHECK(std::strcmp(from_terminated.get(), from_bounded.get()) == 0);

    const char* control = from_bounded.get();
    FUZZ_CHECK(control[0] == '\0' || control[0] == kludge_start);
    check_lookups(control);
    check_round_trip(control);
    check_fold(control);
    return 0;
}
