// What a reader keeps of the data file between calls: one block read with one request, so
// that a walk along the message chain costs a system call per block instead of two per
// message. read.cpp fills it and decides when it may be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace msgbase::squish {

struct ReadAhead {
    std::unique_ptr<std::uint8_t[]> bytes;  // of read_ahead_block bytes, made on first use
    std::uint64_t from = 0;                 // the file offset of bytes[0]
    std::size_t length = 0;                 // bytes held; 0 when nothing is
    std::int64_t read_at = 0;               // monotonic milliseconds when they were read
    std::uint32_t handed_out = 0;           // the frame the last step took from them, 0 when none

    // This handle is about to change the data file, or to see others' changes: what is kept
    // may no longer be what the file holds.
    void forget() { length = 0; }
};

}  // namespace msgbase::squish
