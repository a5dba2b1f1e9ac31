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
    // Opens by name with the platform's flags; open() is false when that failed. A file it
    // may have made or emptied counts as written until committed.
    File(const std::string& name, unsigned flags);
    ~File() { close(); }
    File(File&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)),
          unsaved_(std::exchange(other.unsaved_, false)) {}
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
    // Cuts or extends the file to `length` bytes; true on success.
    bool set_length(std::uint64_t length) const;
    // Makes the data and size durable; true on success. Nothing to do, and true, when this
    // descriptor wrote nothing since it was last committed: what other descriptors wrote is
    // theirs to commit.
    bool commit() const;
    // The byte-range lock of the open file description: one attempt, true when granted.
    bool lock(std::uint64_t offset, std::uint64_t length) const;
    void unlock(std::uint64_t offset, std::uint64_t length) const;

  private:
    int handle_ = -1;
    mutable bool unsaved_ = false;  // written since the last commit
};

}  // namespace msgbase::squish
