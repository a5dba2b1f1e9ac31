// What a reader keeps of the data file between calls: one block read with one request, so
// that a walk along the message chain costs a system call per block instead of two per
// message. read.cpp fills it and decides when it may be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace msgbase::squish {

// The parts of the area's state that every write of this handle changes (a placed message
// takes a uid, a kill lowers the count, lock_area and unlock_area flip the lock): bytes read
// under one mark are stale under another.
struct AreaMark {
    std::uint32_t message_count = 0;
    std::uint32_t next_uid = 0;
    std::uint32_t message_head = 0;
    std::uint32_t message_tail = 0;
    std::uint32_t free_head = 0;
    std::uint32_t free_tail = 0;
    std::uint32_t end_offset = 0;
    bool locked = false;

    bool operator==(const AreaMark&) const = default;
};

struct ReadAhead {
    std::unique_ptr<std::uint8_t[]> bytes;  // of read_ahead_block bytes, made on first use
    std::uint64_t from = 0;                 // the file offset of bytes[0]
    std::size_t length = 0;                 // bytes held; 0 when nothing is
    std::int64_t read_at = 0;               // monotonic milliseconds when they were read
    AreaMark mark;                          // the area's mark when they were read
    std::uint32_t handed_out = 0;           // the frame the last step took from them, 0 when none
};

}  // namespace msgbase::squish
