#include "msgbase/address.h"

#include <cstring>

#include "support/numbers.h"

namespace msgbase {

namespace {

constexpr char zone_separator = ':';
constexpr char net_separator = '/';
constexpr char point_separator = '.';

// A loop of its own: the sets are one or two characters, far shorter than strchr's setup.
bool is_delimiter(char c, const char* delimiters) {
    if (c == '\0') {
        return false;
    }
    for (const char* d = delimiters; *d != '\0'; ++d) {
        if (*d == c) {
            return true;
        }
    }
    return false;
}

// find_field(text, {separator}, 2), a loop per run with no set to search: an address is
// parsed for every message a listing reads.
const char* second_field(const char* text, char separator) {
    const char* p = text;
    while (*p == separator) {
        ++p;
    }
    if (*p == '\0') {
        return nullptr;
    }
    while (*p != '\0' && *p != separator) {
        ++p;
    }
    while (*p == separator) {
        ++p;
    }
    return *p == '\0' ? nullptr : p;
}

// read_decimal, taking the usual part (digits at once: no space, no sign) without the call.
std::uint16_t read_part(const char* p) {
    if (!is_digit(*p)) {
        return read_decimal(p);
    }
    std::uint32_t value = 0;
    for (; is_digit(*p); ++p) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    }
    return static_cast<std::uint16_t>(value);
}

bool at_end(const char* p) {
    return p == nullptr || *p == '\0';
}

}  // namespace

const char* find_field(const char* text, const char* delimiters, std::int16_t n) {
    if (text == nullptr || n < 1) {
        return nullptr;
    }
    const char* p = text;
    while (is_delimiter(*p, delimiters)) {
        ++p;
    }
    for (std::int16_t field = 1; *p != '\0'; ++field) {
        if (field == n) {
            return p;
        }
        while (*p != '\0' && !is_delimiter(*p, delimiters)) {
            ++p;
        }
        while (is_delimiter(*p, delimiters)) {
            ++p;
        }
    }
    return nullptr;
}

void parse_address(const char* text, std::uint16_t* zone, std::uint16_t* net, std::uint16_t* node,
                   std::uint16_t* point) {
    if (text == nullptr) {
        return;
    }
    const char* p = text;
    if (std::strchr(text, zone_separator) != nullptr) {
        if (zone != nullptr) {
            *zone = read_part(p);
        }
        p = second_field(p, zone_separator);
    }
    if (!at_end(p) && std::strchr(text, net_separator) != nullptr) {
        if (net != nullptr) {
            *net = read_part(p);
        }
        p = second_field(p, net_separator);
    }
    if (!at_end(p) && node != nullptr && text[0] != point_separator) {
        *node = read_part(p);
    }
    if (p == nullptr) {
        return;
    }
    while (is_digit(*p)) {
        ++p;
    }
    if (*p != point_separator) {
        return;
    }
    ++p;
    if (point != nullptr) {
        *point = read_part(p);
    }
}

}  // namespace msgbase
