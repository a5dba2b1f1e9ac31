// An open file of a Squish base: owns its descriptor, reads and writes at offsets in blocks
// the block I/O takes, and never uses or moves the file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace msgbase::squish {

class File {
  public:
    File() = default;
    // Opens by name with the platform's flags; open() is false when that failed.
    File(const std::string& name, unsigned flags);
    ~File() { close(); }
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    void close();

    // Bytes read (fewer at the end of the file or after an error), or -1 when the system
    // fails before any byte.
    std::int64_t read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    // True when every byte was written.
    bool write_at(std::uint64_t offset, const void* buffer, std::size_t size) const;
    // The length of the file, or -1.
    std::int64_t length() const;
    // Makes the data and size durable; true on success.
    bool commit() const;
    // The byte-range lock of the open file description: one attempt, true when granted.
    bool lock(std::uint64_t offset, std::uint64_t length) const;
    void unlock(std::uint64_t offset, std::uint64_t length) const;

  private:
    int handle_ = -1;
};

}  // namespace msgbase::squish
