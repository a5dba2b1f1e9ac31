// Single frames: their headers in the file, the links between them, handing a frame to the
// free chain, and finding a message's frame by its number.
#include <algorithm>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

using FrameBytes = std::array<std::uint8_t, squish_frame_header_size>;

// Reads a frame header, lets change edit it and writes it back whole. Offset 0 stands for "no
// neighbour" and succeeds, so callers can relink both sides of a frame without testing for the
// ends of the chain.
template <typename Change>
Status relink(SquishArea& area, Journal& journal, std::uint32_t offset, Change change) {
    if (offset == 0) {
        return success;
    }
    SquishFrameHeader header{};
    if (Status status = read_frame_header(area, offset, header); !status) {
        return status;
    }
    // Copied before the edit, so that the journal is given the contents the file had.
    const SquishFrameHeader as_held = header;
    change(header);
    return write_frame_header(journal, offset, header, &as_held);
}

}  // namespace

// Assigns header only on success; in the other two cases the caller's value stays as it was.
FrameRead read_frame(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header) {
    if (offset < squish_base_header_size) {
        return FrameRead::damaged;
    }
    FrameBytes bytes{};
    const std::int64_t got = area.data.read_at(offset, bytes.data(), bytes.size());
    if (got != static_cast<std::int64_t>(bytes.size())) {
        const std::int64_t length = area.data.length();
        // Tells a bad offset from a failing system. A frame at 1000 in a file of 1010 bytes would
        // end at 1028, so the offset is damage; the same short read in a longer file is a failure.
        // The sum is made in 64 bits so that an offset near the 32-bit limit doesn't wrap.
        const bool past_end =
            got >= 0 && length >= 0 &&
            std::uint64_t{offset} + bytes.size() > static_cast<std::uint64_t>(length);
        return past_end ? FrameRead::damaged : FrameRead::failed;
    }
    const SquishFrameHeader read = decode_frame_header(bytes);
    if (read.frame_id != squish_frame_id) {
        return FrameRead::damaged;
    }
    header = read;
    return FrameRead::read;
}

// Damage and a failed read both become error_file here; callers that must tell them apart use
// read_frame. Offset 0 succeeds without touching header, so it should be initialised beforehand.
Status read_frame_header(const SquishArea& area, std::uint32_t offset, SquishFrameHeader& header) {
    return offset == 0 || read_frame(area, offset, header) == FrameRead::read
               ? success
               : Status::failure(error_file);
}

Status write_frame_header(Journal& journal, std::uint32_t offset, SquishFrameHeader header,
                          const SquishFrameHeader* as_held) {
    if (offset == 0) {
        return success;
    }
    if (offset < squish_base_header_size) {
        return Status::failure(error_file);
    }
    // Stamped on the by-value copy, so whatever is written here passes read_frame's check while
    // the caller's header is unaffected.
    header.frame_id = squish_frame_id;
    FrameBytes bytes{};
    encode_frame_header(header, bytes);
    FrameBytes held{};
    if (as_held != nullptr) {
        encode_frame_header(*as_held, held);
    }
    const bool written = journal.write_data(offset, bytes.data(), bytes.size(), bytes.size(),
                                            as_held != nullptr ? held.data() : nullptr);
    return written ? success : Status::failure(error_file);
}

Status set_next_offset(SquishArea& area, Journal& journal, std::uint32_t offset,
                       std::uint32_t value) {
    return relink(area, journal, offset,
                  [value](SquishFrameHeader& header) { header.next_offset = value; });
}

Status set_prev_offset(SquishArea& area, Journal& journal, std::uint32_t offset,
                       std::uint32_t value) {
    return relink(area, journal, offset,
                  [value](SquishFrameHeader& header) { header.prev_offset = value; });
}

// Appends a frame to the end of the free chain. With the tail at 500 and a frame at 900, 500 gets
// next 900, then 900 is written with prev 500 and next 0, then free_tail becomes 900. The frame's
// former neighbours are not touched: taking it out of the message chain is the caller's part.
Status release_frame(SquishArea& area, Journal& journal, std::uint32_t offset,
                     SquishFrameHeader header) {
    SquishBaseHeader& base = area.header;
    const SquishFrameHeader as_held = header;
    // Either end being 0 counts as an empty chain, and the frame then becomes both head and tail.
    const bool first = base.free_head == 0 || base.free_tail == 0;
    header.next_offset = 0;
    header.prev_offset = first ? 0 : base.free_tail;
    header.kind = kind_free;
    if (!first) {
        if (Status status = set_next_offset(area, journal, base.free_tail, offset); !status) {
            return status;
        }
    }
    if (Status status = write_frame_header(journal, offset, header, &as_held); !status) {
        return status;
    }
    // Taken in only once both writes are done, so that a second try does the same again.
    if (first) {
        base.free_head = offset;
    }
    base.free_tail = offset;
    return success;
}

// Tells whether release_frame can append to the present tail. The kind is tested here because
// relinking doesn't look at it, and a link written into a message frame would break the message
// chain. No tail is fine: the next release starts a chain.
Status free_tail_takes_more(const SquishArea& area) {
    SquishFrameHeader tail{};
    if (area.header.free_tail != 0 &&
        (!read_frame_header(area, area.header.free_tail, tail) || tail.kind == kind_message)) {
        return Status::failure(error_file);
    }
    return success;
}

Status frame_of_number(const SquishArea& area, std::uint32_t number, SquishIndexEntry& entry,
                       SquishFrameHeader& header) {
    // Message numbers start at 1 and index positions at 0, so 0 has to be turned away before the
    // subtraction wraps.
    if (number == 0) {
        return Status::refused();
    }
    if (Status status = read_indexed_frame(area, number - 1, entry); !status) {
        return status;
    }
    return read_frame_header(area, entry.frame_offset, header);
}

Status move_cursor_to(SquishArea& area, std::uint32_t number) {
    SquishIndexEntry entry{};
    SquishFrameHeader header{};
    if (Status status = frame_of_number(area, number, entry, header); !status) {
        return status;
    }
    // Set only after both reads succeed, so a failed move leaves the cursor where it was.
    area.cursor = {number, entry.frame_offset, header.next_offset, header.prev_offset};
    return success;
}

void rewind_cursor(SquishArea& area) {
    // The cursor stands before the first message, with the chain's head as its next frame.
    area.cursor = {0, 0, area.header.message_head, 0};
}

std::uint64_t frames_in_file(const SquishArea& area) {
    const std::int64_t length = area.data.length();
    // A length that can't be read counts as an empty file, which makes the bound 0. A file of 536
    // bytes gives (536 - 256) / 28 = 10.
    return frames_before(length < 0 ? 0 : static_cast<std::uint64_t>(length));
}

std::uint64_t frames_that_fit(const SquishArea& area) {
    const std::int64_t length = area.data.length();
    // Taking the smaller value keeps a damaged end_offset from lengthening a walk beyond what the
    // file can hold.
    return frames_before(std::min<std::uint64_t>(
        area.header.end_offset, length < 0 ? 0 : static_cast<std::uint64_t>(length)));
}

}  // namespace msgbase::squish
