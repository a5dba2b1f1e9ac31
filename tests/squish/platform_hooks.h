// Lets a test watch or steer single platform calls: each hook, when set, is called in place
// of the real call (which real() still reaches). Installed for the object's lifetime.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/platform.h"

namespace msgbase::testing {

class PlatformHooks {
  public:
    PlatformHooks();
    ~PlatformHooks();
    PlatformHooks(const PlatformHooks&) = delete;
    PlatformHooks& operator=(const PlatformHooks&) = delete;

    static const Platform& real() { return posix_platform(); }

    std::function<int(const char* path, unsigned flags)> open_file;
    std::function<std::int64_t(int handle, const void* buffer, std::size_t count)> write_file;
    std::function<std::int64_t(int handle, const void* buffer, std::size_t count,
                               std::uint64_t offset)>
        write_at;
    std::function<void(std::uint32_t milliseconds)> sleep_milliseconds;
};

// True when a descriptor of its own can take the byte lock of the base at path: nobody
// holds it. Leaves no lock behind.
bool byte_lock_free(const std::string& path);

}  // namespace msgbase::testing
