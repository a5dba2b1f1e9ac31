/*
 * Puts a test's hooks between the code under test and four platform calls. The constructor
 * installs the hooked functions over a copy of the real platform, so calls without a hook stay
 * real, and the destructor puts the real platform back. Each hooked function looks at its hook on
 * every call, so a test may set or clear one at any time.
 */
#include "tests/squish/platform_hooks.h"

namespace msgbase::testing {

namespace {

// The hooked functions take no object argument and find the live object here, so only one may
// exist at a time.
PlatformHooks* hooks = nullptr;

int hooked_open_file(const char* path, unsigned flags) {
    return hooks->open_file ? hooks->open_file(path, flags)
                            : PlatformHooks::real().open_file(path, flags);
}

std::int64_t hooked_write_file(int handle, const void* buffer, std::size_t count) {
    return hooks->write_file ? hooks->write_file(handle, buffer, count)
                             : PlatformHooks::real().write_file(handle, buffer, count);
}

std::int64_t hooked_write_at(int handle, const void* buffer, std::size_t count,
                             std::uint64_t offset) {
    return hooks->write_at ? hooks->write_at(handle, buffer, count, offset)
                           : PlatformHooks::real().write_at(handle, buffer, count, offset);
}

void hooked_sleep_milliseconds(std::uint32_t milliseconds) {
    if (hooks->sleep_milliseconds) {
        hooks->sleep_milliseconds(milliseconds);
    } else {
        PlatformHooks::real().sleep_milliseconds(milliseconds);
    }
}

}  // namespace

PlatformHooks::PlatformHooks() {
    // Set before set_platform, since a hooked function dereferences it unchecked.
    hooks = this;
    Platform calls = real();
    calls.open_file = hooked_open_file;
    calls.write_file = hooked_write_file;
    calls.write_at = hooked_write_at;
    calls.sleep_milliseconds = hooked_sleep_milliseconds;
    set_platform(calls);
}

PlatformHooks::~PlatformHooks() {
    set_platform(real());
    hooks = nullptr;
}

bool byte_lock_free(const std::string& path) {
    // Uses the real calls directly, so a test's open_file hook neither sees nor alters this probe.
    const Platform& os = PlatformHooks::real();
    const int handle = os.open_file((path + ".sqd").c_str(), file_read_write);
    if (handle < 0) {
        return false;
    }
    const bool free = os.lock_range(handle, 0, 1) == 0;
    if (free) {
        os.unlock_range(handle, 0, 1);
    }
    os.close_file(handle);
    return free;
}

}  // namespace msgbase::testing
