// What a reader keeps of a file between calls: one block read with one request, so that a
// walk along the message chain costs a system call per block instead of two per message,
// and a walk's uids one per block of the index. read.cpp and numbers.cpp decide when the
// bytes may be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "msgbase/squish/file.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

// The block: within the one request File::read_at makes at most. Large enough that the
// system call per block is a small part of a walk (a few per cent at 256 KB, against a
// tenth at 60 KB), small enough to stay in the processor's second-level cache.
inline constexpr std::size_t read_ahead_block = 256 * 1024;
// How long kept bytes stand for the file while other processes may write it, by the coarse
// clock: asked once per message, the fine one would be a fifth of a walk's time.
inline constexpr std::int64_t read_ahead_life = 50;

struct ReadAhead {
    TransferBuffer bytes;          // of read_ahead_block bytes, made on first use
    std::uint64_t from = 0;        // the file offset of bytes[0]
    std::size_t length = 0;        // bytes held; 0 when nothing is
    std::int64_t read_at = 0;      // coarse milliseconds when they were read
    std::uint32_t handed_out = 0;  // the frame the last step took from them, 0 when none
    std::uint32_t filling = 1;     // counts fills and forgets: which bytes are kept

    // Reads a block of the file that holds the offset on, with one request (from the start of
    // the offset's page); false when no byte from the offset on could be kept.
    bool fill(const File& file, std::uint64_t offset);
    // Bytes are kept, read within the last read_ahead_life milliseconds.
    bool young() const;
    // The kept bytes at [offset, offset + size), or null when they are not all kept.
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t size) const {
        if (offset < from || offset + size > from + length) {
            return nullptr;
        }
        return bytes.get() + (offset - from);
    }
    // This handle is about to change the file, or to see others' changes: what is kept may
    // no longer be what the file holds.
    void forget() {
        length = 0;
        ++filling;
    }
};

}  // namespace msgbase::squish
