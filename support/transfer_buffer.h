// Buffers that large reads and writes move a file's bytes through. On some processors the
// system's copy between the file's pages and a buffer runs several times slower when the
// buffer starts a few bytes past a cache line (here: 3.4 ms against 0.45 ms for 9 MB when it
// starts 8 or 16 bytes past one, which is where malloc puts large blocks), so these start on
// a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace msgbase {

inline constexpr std::align_val_t transfer_alignment{4096};

struct TransferBufferDelete {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, transfer_alignment); }
};

using TransferBuffer = std::unique_ptr<std::uint8_t[], TransferBufferDelete>;

// `size` bytes, not cleared, starting on a page; null when memory ran out.
inline TransferBuffer make_transfer_buffer(std::size_t size) {
    return TransferBuffer(
        static_cast<std::uint8_t*>(::operator new[](size, transfer_alignment, std::nothrow)));
}

// The allocator of vectors that reads fill: their bytes start on a page.
template <typename T>
struct TransferAllocator {
    using value_type = T;
    TransferAllocator() = default;
    template <typename U>
    TransferAllocator(const TransferAllocator<U>&) {}
    T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), transfer_alignment));
    }
    void deallocate(T* items, std::size_t) { ::operator delete(items, transfer_alignment); }
    template <typename U>
    bool operator==(const TransferAllocator<U>&) const {
        return true;
    }
};

using TransferBytes = std::vector<std::uint8_t, TransferAllocator<std::uint8_t>>;

}  // namespace msgbase
