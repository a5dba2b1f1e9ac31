#include "msgbase/control.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "msgbase/address.h"
#include "support/numbers.h"

namespace msgbase {

namespace {

// INTL, FMPT and TOPT carry their value from this character on: four letters and a space.
constexpr std::size_t kludge_value_offset = 5;

bool begins_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

constexpr bool is_line_end(char c) {
    return c == '\r' || c == '\n' || c == '\x8D';
}

// The bytes that end a kludge line's text: a line end or the NUL, looked up in one step.
constexpr std::array<bool, 256> line_stops = [] {
    std::array<bool, 256> stops{};
    for (std::size_t c = 0; c < stops.size(); ++c) {
        stops[c] = c == 0 || is_line_end(static_cast<char>(c));
    }
    return stops;
}();

// Text of a known size; every byte from the limit on reads as NUL.
class BoundedText {
  public:
    BoundedText(const char* text, std::size_t limit) : text_(text), limit_(limit) {}

    char operator[](std::size_t i) const { return i < limit_ ? text_[i] : '\0'; }

    // The index of the first NUL or line end from i on, or of the limit.
    std::size_t line_end(std::size_t i) const {
        while (i < limit_ && !line_stops[static_cast<unsigned char>(text_[i])]) {
            ++i;
        }
        return i;
    }

    const char* at(std::size_t i) const { return text_ + i; }

    bool begins_at(std::size_t i, const char* prefix) const {
        for (; *prefix != '\0'; ++prefix, ++i) {
            if ((*this)[i] != *prefix) {
                return false;
            }
        }
        return true;
    }

  private:
    const char* text_;
    std::size_t limit_;
};

struct BlockSize {
    std::size_t consumed;  // bytes of text taken, line ends included
    std::size_t written;   // bytes of control information, NUL included
};

// One pass over the control block at the head of text; writes the control information into
// out when it is given, else only measures it.
BlockSize scan_control_block(const BoundedText& text, char* out) {
    std::size_t in = 0;
    std::size_t written = 0;
    const auto put = [&](char c) {
        if (out != nullptr) {
            out[written] = c;
        }
        ++written;
    };
    const auto skip_line_ends = [&] {
        while (is_line_end(text[in])) {
            ++in;
        }
    };
    skip_line_ends();
    put(kludge_start);
    while (true) {
        if (text[in] == kludge_start) {
            ++in;
        } else if (!text.begins_at(in, kludge_names[kludge_area])) {
            break;
        }
        // The line's bytes in one copy: this runs twice for every message read.
        const std::size_t line_end = text.line_end(in);
        if (out != nullptr) {
            std::memcpy(out + written, text.at(in), line_end - in);
        }
        written += line_end - in;
        in = line_end;
        put(kludge_start);
        skip_line_ends();
    }
    // The 0x01 after the last line (or the leading one) becomes the end.
    if (out != nullptr) {
        out[written - 1] = '\0';
    }
    put('\0');
    return {in, written};
}

// The end of the kludge whose 0x01 is at `start`: the next 0x01, or the NUL.
const char* kludge_end(const char* start) {
    return strchrnul(start + 1, kludge_start);
}

// The first kludge whose text begins with name: its 0x01, or null.
char* find_kludge(char* control, const char* name) {
    const std::size_t name_length = std::strlen(name);
    for (char* p = std::strchr(control, kludge_start); p != nullptr;
         p = std::strchr(p + 1, kludge_start)) {
        if (std::strncmp(p + 1, name, name_length) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Where the text of the kludge that get_kludge gives starts, with its `length` up to the
// next 0x01; null when there is none.
const char* locate_kludge(const char* control, const char* name, std::size_t& length) {
    const char* found = std::strstr(control, name);
    if (found == nullptr || found == control || found[-1] != kludge_start) {
        return nullptr;
    }
    length = static_cast<std::size_t>(strchrnul(found, kludge_start) - found);
    return found;
}

// The first kludge that get_kludge would give, copied into the record's own room when it
// fits (no allocation for the short kludges of addresses); null `value` when there is none.
class KludgeCopy {
  public:
    KludgeCopy(const char* control, const char* name) {
        std::size_t length = 0;
        const char* found = locate_kludge(control, name, length);
        if (found == nullptr) {
            return;
        }
        char* copy = room_;
        if (length >= sizeof room_) {
            heap_.reset(new (std::nothrow) char[length + 1]);
            copy = heap_.get();
            if (copy == nullptr) {
                return;
            }
        }
        std::memcpy(copy, found, length);
        copy[length] = '\0';
        value = copy + (length < kludge_value_offset ? length : kludge_value_offset);
        start = found - 1;
    }
    // INTL, FMPT and TOPT carry their value from here on; empty for five characters or fewer.
    const char* value = nullptr;
    // Its 0x01 in the control information: the first kludge of its name there.
    const char* start = nullptr;

  private:
    char room_[96];
    std::unique_ptr<char[]> heap_;
};

// remove_kludge for a name without 0x01 whose first kludge in `control` starts at `first`:
// no match can begin before it, then or after a removal (a match there would cross the
// 0x01 at `first`), so the search goes on from there.
void remove_kludges_from(char* control, const char* first, const char* name) {
    for (char* found = control + (first - control); found != nullptr;
         found = find_kludge(found, name)) {
        const char* next = kludge_end(found);
        std::memmove(found, next, std::strlen(next) + 1);
    }
}

// INTL holds the destination, one space, then the origin. Taken only when both agree with
// the header's nets and nodes, so a forwarded message keeps addresses that fit together.
void apply_intl(char* control, NetAddress& origin, NetAddress& destination) {
    const KludgeCopy kludge(control, kludge_names[kludge_intl]);
    if (kludge.value == nullptr) {
        return;
    }
    NetAddress to = destination;
    NetAddress from = origin;
    const char* value = kludge.value;
    parse_address(value, &to.zone, &to.net, &to.node, &to.point);
    const char* second = strchrnul(value, ' ');
    if (*second == ' ') {
        ++second;
    }
    parse_address(second, &from.zone, &from.net, &from.node, &from.point);
    if (to.net == destination.net && to.node == destination.node && from.net == origin.net &&
        from.node == origin.node) {
        destination = to;
        origin = from;
        remove_kludges_from(control, kludge.start, kludge_names[kludge_intl]);
    }
}

void apply_point(char* control, KludgeName name, std::uint16_t& point) {
    const KludgeCopy kludge(control, kludge_names[name]);
    if (kludge.value == nullptr) {
        return;
    }
    point = read_decimal(kludge.value);
    remove_kludges_from(control, kludge.start, kludge_names[name]);
}

}  // namespace

std::unique_ptr<char[]> text_to_control(const char* text, const char** end, std::uint16_t* length) {
    const BoundedText bounded(
        text, length != nullptr ? *length : std::numeric_limits<std::size_t>::max());
    const BlockSize size = scan_control_block(bounded, nullptr);
    std::unique_ptr<char[]> control(new (std::nothrow) char[size.written + 20]());
    if (!control) {
        return control;
    }
    scan_control_block(bounded, control.get());
    if (end != nullptr) {
        *end = text + size.consumed;
    }
    if (length != nullptr) {
        *length = static_cast<std::uint16_t>(*length - size.consumed);
    }
    return control;
}

std::unique_ptr<char[]> get_kludge(const char* control, const char* name) {
    if (control == nullptr) {
        return nullptr;
    }
    std::size_t length = 0;
    const char* found = locate_kludge(control, name, length);
    if (found == nullptr) {
        return nullptr;
    }
    std::unique_ptr<char[]> kludge(new (std::nothrow) char[length + 1]);
    if (kludge) {
        std::memcpy(kludge.get(), found, length);
        kludge[length] = '\0';
    }
    return kludge;
}

void remove_kludge(char* control, const char* name) {
    if (control == nullptr) {
        return;
    }
    // Searched from the start after every removal, since the bytes moved down may begin a
    // new match.
    for (char* found = find_kludge(control, name); found != nullptr;
         found = find_kludge(control, name)) {
        const char* next = kludge_end(found);
        std::memmove(found, next, std::strlen(next) + 1);
    }
}

std::uint16_t count_kludges(const char* text) {
    std::uint16_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == kludge_start) {
            ++count;
        }
    }
    return count;
}

void kludges_to_addresses(char* control, NetAddress& origin, NetAddress& destination) {
    apply_intl(control, origin, destination);
    apply_point(control, kludge_fmpt, origin.point);
    apply_point(control, kludge_topt, destination.point);
}

std::unique_ptr<char[]> control_to_text(const char* control) {
    const std::size_t room = std::strlen(control) + count_kludges(control) + 20;
    std::unique_ptr<char[]> text(new (std::nothrow) char[room]);
    if (!text) {
        return text;
    }
    char* out = text.get();
    const char* p = control;
    while (p[0] == kludge_start && p[1] != '\0') {
        ++p;
        if (!begins_with(p, kludge_names[kludge_area])) {
            *out++ = kludge_start;
        }
        while (*p != kludge_start && *p != '\0') {
            *out++ = *p++;
        }
        *out++ = '\r';
    }
    *out = '\0';
    return text;
}

}  // namespace msgbase
