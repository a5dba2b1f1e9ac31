// Bytes written at the end of a file, kept in memory so that they reach it in few large
// writes: one stretch of the file, [start, end), that a later write joins when it begins
// within it or right where it ends, as long as the stretch stays within the room made for
// it. Keeping bytes never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace msgbase::squish {

class GatheredWrites {
  public:
    // The most bytes kept at once.
    static constexpr std::size_t bound = std::size_t{1} << 20;

    GatheredWrites() = default;
    GatheredWrites(GatheredWrites&& other) noexcept
        : bytes_(std::move(other.bytes_)),
          size_(std::exchange(other.size_, 0)),
          start_(other.start_) {}
    GatheredWrites& operator=(GatheredWrites&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        start_ = other.start_;
        return *this;
    }

    bool empty() const { return size_ == 0; }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return start_ + size_; }
    const std::uint8_t* bytes() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

    // Makes the room (bound bytes) unless it is made; std::bad_alloc when it cannot be.
    void make_room();
    // Keeps a write that begins within the stretch or where it ends (any write when nothing
    // is kept), as long as the stretch stays within the room. False, keeping nothing, when
    // it does not join, does not fit, or no room was made.
    bool keep(std::uint64_t offset, const void* bytes, std::size_t size);
    // Forgets the kept bytes (they were written); the room stays for the next stretch.
    void clear() { size_ = 0; }
    // Forgets the kept bytes and gives the room back.
    void release();

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;  // bound bytes, or none
    std::size_t size_ = 0;
    std::uint64_t start_ = 0;
};

}  // namespace msgbase::squish
