// Single frames: their headers in the file, the links between them, handing a frame to the
// free chain, and finding a message's frame by its number.
#include <algorithm>
#include <new>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

namespace msgbase::squish {

namespace {

using FrameBytes = std::array<std::uint8_t, squish_frame_header_size>;

template <typename Change>
int relink(AreaHandle* area, std::uint32_t offset, Change change) {
    if (offset == 0) {
        return 0;
    }
    SquishFrameHeader header{};
    if (read_frame_header(area, offset, header) != 0) {
        return -1;
    }
    change(header);
    return write_frame_header(area, offset, header);
}

}  // namespace

FrameRead read_frame(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header) {
    SquishAreaData& data = area_data(area);
    const auto fail = [](FrameRead how) {
        set_last_error(error_file);
        return how;
    };
    if (offset < squish_base_header_size) {
        return fail(FrameRead::damaged);
    }
    FrameBytes bytes{};
    const std::int64_t got = read_at(data.data_file, offset, bytes.data(), bytes.size());
    if (got != static_cast<std::int64_t>(bytes.size())) {
        const std::int64_t length = file_length(data.data_file);
        const bool past_end =
            got >= 0 && length >= 0 &&
            std::uint64_t{offset} + bytes.size() > static_cast<std::uint64_t>(length);
        return fail(past_end ? FrameRead::damaged : FrameRead::failed);
    }
    const SquishFrameHeader read = decode_frame_header(bytes);
    if (read.frame_id != squish_frame_id) {
        return fail(FrameRead::damaged);
    }
    header = read;
    if (data.change != nullptr) {
        data.change->files().frame_read(offset, read);
    }
    return FrameRead::read;
}

int read_frame_header(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header) {
    return offset == 0 || read_frame(area, offset, header) == FrameRead::read ? 0 : -1;
}

int write_frame_header(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header) {
    if (offset == 0) {
        return 0;
    }
    header.frame_id = squish_frame_id;
    FrameBytes bytes{};
    encode_frame_header(header, bytes);
    if (offset < squish_base_header_size || !write_data(area, offset, bytes.data(), bytes.size())) {
        set_last_error(error_file);
        return -1;
    }
    return 0;
}

bool write_data(AreaHandle* area, std::uint64_t offset, const void* bytes, std::size_t size) {
    SquishAreaData& data = area_data(area);
    const std::optional<KnownFrame>& known = data.tail_frame;
    if (known && offset < std::uint64_t{known->offset} + squish_frame_header_size &&
        known->offset < offset + size) {
        data.tail_frame.reset();
    }
    return write_at(data.data_file, offset, bytes, size);
}

int set_next_offset(AreaHandle* area, std::uint32_t offset, std::uint32_t value) {
    return relink(area, offset, [value](SquishFrameHeader& header) { header.next_offset = value; });
}

int set_prev_offset(AreaHandle* area, std::uint32_t offset, std::uint32_t value) {
    return relink(area, offset, [value](SquishFrameHeader& header) { header.prev_offset = value; });
}

int release_frame(AreaHandle* area, std::uint32_t offset, SquishFrameHeader& header) {
    SquishAreaData& data = area_data(area);
    header.next_offset = 0;
    if (data.free_head == 0 || data.free_tail == 0) {
        data.free_head = offset;
        header.prev_offset = 0;
    } else {
        header.prev_offset = data.free_tail;
        if (set_next_offset(area, data.free_tail, offset) != 0) {
            return -1;
        }
    }
    data.free_tail = offset;
    header.kind = kind_free;
    return write_frame_header(area, offset, header);
}

std::unique_ptr<SquishFrameHeader> open_frame_by_number(AreaHandle* area, std::uint32_t number,
                                                        std::uint32_t* frame_offset,
                                                        SquishIndexEntry* entry,
                                                        bool set_position) {
    SquishIndexEntry found{};
    if (number == 0 || read_index_entry(area, number - 1, found) != 0) {
        return nullptr;
    }
    if (frame_offset != nullptr) {
        *frame_offset = found.frame_offset;
    }
    if (entry != nullptr) {
        *entry = found;
    }
    std::unique_ptr<SquishFrameHeader> copy(new (std::nothrow) SquishFrameHeader{});
    if (copy == nullptr) {
        set_last_error(error_no_memory);
        return nullptr;
    }
    if (read_frame_header(area, found.frame_offset, *copy) != 0) {
        return nullptr;
    }
    if (set_position) {
        SquishAreaData& data = area_data(area);
        area->current_number = number;
        data.position_frame = found.frame_offset;
        data.position_next = copy->next_offset;
        data.position_previous = copy->prev_offset;
    }
    return copy;
}

std::uint64_t frames_that_fit(AreaHandle* area) {
    const SquishAreaData& data = area_data(area);
    const std::int64_t length = file_length(data.data_file);
    const std::uint64_t end = std::min<std::uint64_t>(
        data.end_offset, length < 0 ? 0 : static_cast<std::uint64_t>(length));
    return end > squish_base_header_size
               ? (end - squish_base_header_size) / squish_frame_header_size
               : 0;
}

}  // namespace msgbase::squish
