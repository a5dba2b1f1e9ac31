// Reads and writes at given offsets of an open file, in blocks of the size the block I/O
// takes, so that a record or a text of any length goes through the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgbase::squish {

bool seek_to(int file, std::uint64_t offset);
// Bytes read (fewer at the end of the file or after an error), or -1 when the system fails
// before any byte.
std::int64_t read_bytes(int file, void* buffer, std::size_t size);
// True when every byte was written; a short write is a failure. Writing nothing is no call
// at all (a write of 0 bytes would cut the file).
bool write_bytes(int file, const void* buffer, std::size_t size);

// seek_to, then read_bytes: bytes read, or -1 when the seek or the read fails.
std::int64_t read_at(int file, std::uint64_t offset, void* buffer, std::size_t size);
// seek_to, then write_bytes. The position is then just after the bytes written.
bool write_at(int file, std::uint64_t offset, const void* buffer, std::size_t size);

// The length of the file (the position is moved to its end), or -1.
std::int64_t file_length(int file);

// A run of writes that moves the file only when the next write is not where the last
// one ended.
class WriteCursor {
  public:
    // position: where the file stands now, when known.
    explicit WriteCursor(int file, std::uint64_t position = unknown)
        : file_(file), position_(position) {}
    bool write(std::uint64_t offset, const void* buffer, std::size_t size);

  private:
    static constexpr std::uint64_t unknown = ~std::uint64_t{0};
    int file_;
    std::uint64_t position_;
};

}  // namespace msgbase::squish
