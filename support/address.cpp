#include "msgbase/address.h"

#include <cstring>

#include "support/numbers.h"

namespace msgbase {

namespace {

// One-character delimiter sets: the zone's separator, then the net's.
const char* const address_separators[] = {":", "/"};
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

bool holds(const char* text, const char* separator) {
    return std::strchr(text, separator[0]) != nullptr;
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
    const char* zone_separator = address_separators[0];
    const char* net_separator = address_separators[1];
    const char* p = text;
    if (holds(text, zone_separator)) {
        if (zone != nullptr) {
            *zone = read_decimal(p);
        }
        p = find_field(p, zone_separator, 2);
    }
    if (!at_end(p) && holds(text, net_separator)) {
        if (net != nullptr) {
            *net = read_decimal(p);
        }
        p = find_field(p, net_separator, 2);
    }
    if (!at_end(p) && node != nullptr && text[0] != point_separator) {
        *node = read_decimal(p);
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
        *point = read_decimal(p);
    }
}

}  // namespace msgbase
