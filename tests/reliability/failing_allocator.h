// A test allocator behind every global operator new and delete of the program that links
// failing_allocator.cpp: while armed it counts the allocations asked for and fails the nth
// (once, or from then on), as running out of memory would. Disarmed it only allocates, so the
// test framework's own allocations never fail. One thread.
#pragma once

#include <cstdint>

namespace msgbase::testing::allocation {

enum class Failing { once, from_then_on };

// Counts the allocations from here on; the nth fails, and with from_then_on every later one
// too. nth 0 fails none: the run only counts.
void arm(std::uint64_t nth, Failing failing);
void disarm();

// Since the last arm: the allocations asked for, how many of them failed, and how many of
// the blocks handed out while armed are not yet released.
std::uint64_t asked();
std::uint64_t failures();
std::uint64_t unreleased();

}  // namespace msgbase::testing::allocation
