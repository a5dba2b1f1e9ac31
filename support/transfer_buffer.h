// Buffers that large reads and writes move a file's bytes through. On some processors the
// system's copy between the file's pages and a buffer runs several times slower when each
// byte lands a few bytes above the place in its page that it comes from (4 KB aliasing of
// the copy's stores and loads; here 3.4 ms against 0.45 ms for 9 MB, when a buffer starts 8
// or 16 bytes into a page, which is where malloc puts large blocks). These start on a page,
// and a read into one is best made from a page boundary of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace msgbase {

inline constexpr std::size_t transfer_page = 4096;
inline constexpr std::align_val_t transfer_alignment{transfer_page};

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
