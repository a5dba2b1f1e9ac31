// find_field and parse_address on any text, delimiter set and field number, with any of
// the four places of parse_address left out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "msgbase/address.h"

namespace {

// An exact-size NUL-terminated heap copy, cut at the first NUL, so that a read past the
// end is caught.
std::unique_ptr<char[]> c_string(const std::string& bytes) {
    const std::size_t length = std::strlen(bytes.c_str());
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), bytes.c_str(), length + 1);
    return copy;
}

bool is_delimiter(char c, const char* delimiters) {
    return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

void check_find_field(const char* text, const char* delimiters, std::int16_t n) {
    const char* field = msgbase::find_field(text, delimiters, n);
    if (field == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(text);
    FUZZ_CHECK(n >= 1);
    FUZZ_CHECK(field >= text && field < text + length);
    FUZZ_CHECK(!is_delimiter(*field, delimiters));
    FUZZ_CHECK(field == text || is_delimiter(field[-1], delimiters));
}

void check_parse_address(const char* text, std::uint8_t places) {
    constexpr std::uint16_t untouched = 0xBEEF;
    std::uint16_t value[4] = {untouched, untouched, untouched, untouched};
    std::uint16_t* place[4];
    for (int i = 0; i < 4; ++i) {
        place[i] = (places >> i & 1) != 0 ? &value[i] : nullptr;
    }
    msgbase::parse_address(text, place[0], place[1], place[2], place[3]);
    // Which part a number fills follows from the separators present.
    if (std::strchr(text, ':') == nullptr) {
        FUZZ_CHECK(value[0] == untouched);
    }
    if (std::strchr(text, '/') == nullptr) {
        FUZZ_CHECK(value[1] == untouched);
    }
    if (std::strchr(text, '.') == nullptr) {
        FUZZ_CHECK(value[3] == untouched);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = msgbase::fuzz::read_address_input(data, size);
    const auto text = c_string(input.text);
    const auto delimiters = c_string(input.delimiters);
    check_find_field(text.get(), delimiters.get(), input.n);
    check_find_field(text.get(), ":", input.n);
    check_find_field(text.get(), "/", input.n);
    check_parse_address(text.get(), input.places);
    return 0;
}
