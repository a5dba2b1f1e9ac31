// Shortens the library's wait for a byte lock for one test and puts the wait back after it,
// so that a test that gives a lock up quickly leaves the next test the usual wait.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"

namespace msgbase::testing {

class ScopedLockWait {
  public:
    explicit ScopedLockWait(std::uint32_t milliseconds) : before_(lock_wait()) {
        set_lock_wait(milliseconds);
    }
    ~ScopedLockWait() { set_lock_wait(before_); }
    ScopedLockWait(const ScopedLockWait&) = delete;
    ScopedLockWait& operator=(const ScopedLockWait&) = delete;

  private:
    std::uint32_t before_;
};

}  // namespace msgbase::testing
