// Forward reads of a data file through one large block, so that a walk over every frame in
// file order costs about one read of the file, and a jump back or far ahead one more read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgbase/squish/file.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

class BlockReader {
  public:
    // Reads at most `length` bytes of the file: what lies past it counts as missing.
    BlockReader(const File& file, std::uint64_t length) : file_(file), length_(length) {}

    // The size bytes at offset, valid until the next call; null when they do not lie within
    // the length or cannot be read (then failed() is true).
    const std::uint8_t* at(std::uint64_t offset, std::size_t size);

    // The first offset at or after `from` where the frame signature begins; the length when
    // there is none.
    std::uint64_t next_signature(std::uint64_t from);

    bool failed() const { return failed_; }

  private:
    const File& file_;
    std::uint64_t length_;
    std::uint64_t start_ = 0;
    TransferBytes block_;
    bool failed_ = false;
};

}  // namespace msgbase::squish
