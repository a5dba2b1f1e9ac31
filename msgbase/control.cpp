#include "msgbase/control.h"

#include <cstring>
#include <new>

namespace msgbase {

namespace {

bool begins_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::uint16_t count_kludges(const char* text) {
    std::uint16_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == kludge_start) {
            ++count;
        }
    }
    return count;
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
