/*
 * Replaces the global operator new and delete so that a chosen allocation can be made to fail and
 * blocks not given back can be counted. The new forms end in allocate, which first asks fails_now
 * whether to refuse, then stores an arm number just below the pointer it returns; the delete forms
 * end in release, which reads that number back. arm starts a fresh count, and the counters stay
 * readable after disarm. A block must be released with the alignment it was allocated with, since
 * the prefix length is worked out again from it.
 */
#include "tests/reliability/failing_allocator.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace msgbase::testing::allocation {

namespace {

// Every block starts with a prefix that records the arm it was handed out under, so that a
// release is counted against that arm only. The prefix is as long as the block's alignment,
// which keeps the caller's part aligned.
constexpr std::size_t plain_alignment = alignof(std::max_align_t);

// These have constant initial values, so an operator new run by another file's static
// initialisation already finds the disarmed state.
bool armed = false;
Failing failing_mode = Failing::once;
std::uint64_t fail_at = 0;
std::uint64_t asked_count = 0;
std::uint64_t failure_count = 0;
std::uint64_t unreleased_count = 0;
std::uint64_t arm_number = 0;  // 0: handed out while disarmed before any arm

// Alignment 0, passed by the forms without an alignment, gives the plain alignment; 64 gives 64.
std::size_t prefix_for(std::size_t alignment) {
    return std::max(alignment, plain_alignment);
}

// With fail_at 3, once refuses request 3 and grants request 4, while from_then_on refuses both. A
// refused request is counted too.
bool fails_now() {
    if (!armed) {
        return false;
    }
    ++asked_count;
    const bool fails =
        fail_at != 0 && (asked_count == fail_at ||
                         (failing_mode == Failing::from_then_on && asked_count > fail_at));
    failure_count += fails ? 1 : 0;
    return fails;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (fails_now()) {
        return nullptr;
    }
    const std::size_t prefix = prefix_for(alignment);
    // A request for 0 bytes still gets one byte past the prefix, so the returned pointer lies
    // inside the block.
    const std::size_t total = prefix + std::max<std::size_t>(size, 1);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at alignment 64 make a total of
    // 164, rounded up to 192.
    void* block =
        alignment <= plain_alignment
            ? std::malloc(total)
            : std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment);
    // A real shortage also returns null, but failure_count holds planned failures only.
    if (block == nullptr) {
        return nullptr;
    }
    auto* user = static_cast<unsigned char*>(block) + prefix;
    // Blocks handed out while disarmed, even between two arms, carry 0 and stay out of the count.
    const std::uint64_t owner = armed ? arm_number : 0;
    std::memcpy(user - sizeof owner, &owner, sizeof owner);
    unreleased_count += owner != 0 && owner == arm_number ? 1 : 0;
    return user;
}

void release(void* pointer, std::size_t alignment) noexcept {
    if (pointer == nullptr) {
        return;
    }
    auto* user = static_cast<unsigned char*>(pointer);
    std::uint64_t owner = 0;
    std::memcpy(&owner, user - sizeof owner, sizeof owner);
    // A block from arm 1 released under arm 2 is freed but leaves the count alone, which could
    // otherwise wrap below zero. A release after disarm still counts, as arm_number has not moved.
    if (owner != 0 && owner == arm_number) {
        --unreleased_count;
    }
    std::free(user - prefix_for(alignment));
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void arm(std::uint64_t nth, Failing failing) {
    // Blocks still held from the previous arm stop matching here, which lets unreleased_count
    // restart at 0.
    ++arm_number;
    failing_mode = failing;
    fail_at = nth;
    asked_count = 0;
    failure_count = 0;
    unreleased_count = 0;
    armed = true;
}

void disarm() {
    armed = false;
}

std::uint64_t asked() {
    return asked_count;
}

std::uint64_t failures() {
    return failure_count;
}

std::uint64_t unreleased() {
    return unreleased_count;
}

}  // namespace msgbase::testing::allocation

// The replaceable global allocation functions, every form of them.
using msgbase::testing::allocation::allocate;
using msgbase::testing::allocation::allocate_or_throw;
using msgbase::testing::allocation::release;

void* operator new(std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept {
    release(pointer, 0);
}
void operator delete[](void* pointer) noexcept {
    release(pointer, 0);
}
// The size is not needed: the prefix depends on the alignment alone.
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer, 0);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer, 0);
}
// The language calls this form when a constructor throws after the matching nothrow new.
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer, 0);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer, 0);
}
void operator delete(void* pointer, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    release(pointer, static_cast<std::size_t>(alignment));
}
