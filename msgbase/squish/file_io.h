// Reads and writes at given offsets of an open file, in blocks of the size the block I/O
// takes, so that a record or a text of any length goes through the same calls. The file's
// position is neither used nor moved.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgbase::squish {

// Bytes read (fewer at the end of the file or after an error), or -1 when the system fails
// before any byte.
std::int64_t read_at(int file, std::uint64_t offset, void* buffer, std::size_t size);
// True when every byte was written; a short write is a failure. Writing nothing is no call
// at all.
bool write_at(int file, std::uint64_t offset, const void* buffer, std::size_t size);

// The length of the file, or -1.
std::int64_t file_length(int file);

}  // namespace msgbase::squish
