// An open file of a Squish base: owns its descriptor, reads and writes at offsets in blocks
// the block I/O takes, and never uses or moves the file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "msgbase/squish/gathered_writes.h"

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
          unsaved_(std::exchange(other.unsaved_, false)),
          gathering_(std::exchange(other.gathering_, false)),
          length_(std::exchange(other.length_, -1)),
          gathered_(std::move(other.gathered_)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool open() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    // Writes what is gathered first (see gather_writes), as well as it can.
    void close();

    // Bytes read (fewer at the end of the file or after an error), or -1 when the system
    // fails before any byte. A read of gathered bytes writes them first.
    std::int64_t read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    // True when every byte was written, or gathered.
    bool write_at(std::uint64_t offset, const void* buffer, std::size_t size) const;
    // The length of the file, gathered bytes included, or -1.
    std::int64_t length() const;
    // Cuts or extends the file to `length` bytes; true on success.
    bool set_length(std::uint64_t length) const;
    // Makes the data and size durable, gathered bytes written first; true on success. Nothing
    // to do, and true, when this descriptor wrote nothing since it was last committed: what
    // other descriptors wrote is theirs to commit.
    bool commit() const;
    // The byte-range lock of the open file description: one attempt, true when granted.
    bool lock(std::uint64_t offset, std::uint64_t length) const;
    void unlock(std::uint64_t offset, std::uint64_t length) const;

    // For a writer that alone changes the file until it stops (it holds the byte lock):
    // writes that reach past the end of the file are gathered in memory, with the writes
    // that continue them or fall within them, and reach the file in large writes: when the
    // gathered bytes would pass GatheredWrites::bound, before a read of them, before any
    // other write (so the file gets the writes in the order they were made), and at every
    // commit. A write that fails there keeps the bytes gathered for the next try, and the
    // call that made it fails. The length is asked of the system once, then followed.
    // Makes the room first: std::bad_alloc, and no gathering, when it cannot be made.
    void gather_writes();
    // Writes what is gathered and ends the gathering; false, still gathering, when the write
    // failed.
    bool stop_gathering();

  private:
    // Writes the gathered bytes; they stay gathered when that fails.
    bool write_gathered() const;
    bool gathered_write(std::uint64_t offset, const void* buffer, std::size_t size) const;

    int handle_ = -1;
    mutable bool unsaved_ = false;  // written since the last commit
    bool gathering_ = false;
    // While gathering and nothing is gathered: the file's length, or -1 until it is asked.
    mutable std::int64_t length_ = -1;
    mutable GatheredWrites gathered_;
};

}  // namespace msgbase::squish
