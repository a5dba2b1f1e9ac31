// Taking back the frames of a post killed part-way. A new message is linked after the last
// one before its frame is written or taken off the free chain, and the base header counts it
// last; so while a killed post's frame lies uncounted, the last message's next_offset names
// it. A writer that finds such a link into the frames of the base rebuilds the free chain
// from the frames themselves before it places its message.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

namespace msgbase::squish {

namespace {

struct ScannedFrame {
    std::uint32_t offset;
    SquishFrameHeader header;
};

// What a look at the files found: what was looked for, damage of another kind (the base is
// left as it is), or a read that failed (the post must not go on).
enum class Look { found, none, damaged, failed };

Look of(FrameRead read) {
    return read == FrameRead::failed ? Look::failed : Look::damaged;
}

// Whether a killed post may have lost a frame: the last message links on to a frame within
// the base, or the message chain is empty (a first post leaves no link) while frames exist.
Look killed_post_trace(AreaHandle* area) {
    const SquishAreaData& data = area_data(area);
    if (data.message_tail == 0) {
        return data.end_offset > squish_base_header_size ? Look::found : Look::none;
    }
    if (data.tail_frame && data.tail_frame->offset == data.message_tail) {
        return Look::none;  // this handle wrote the tail, under the lock it still holds
    }
    SquishFrameHeader tail{};
    const FrameRead read = read_frame(area, data.message_tail, tail);
    if (read != FrameRead::read) {
        return of(read);
    }
    return tail.next_offset >= squish_base_header_size && tail.next_offset < data.end_offset
               ? Look::found
               : Look::none;
}

// The frames from the base header to end_offset, each starting where the one before ends.
// Damaged when they do not tile that space.
Look scan_frames(AreaHandle* area, std::vector<ScannedFrame>& frames) {
    const SquishAreaData& data = area_data(area);
    const std::int64_t length = file_length(data.data_file);
    if (length < 0) {
        return Look::failed;
    }
    if (data.end_offset < squish_base_header_size ||
        data.end_offset > static_cast<std::uint64_t>(length)) {
        return Look::damaged;
    }
    const std::uint64_t bound =
        (data.end_offset - squish_base_header_size) / squish_frame_header_size;
    for (std::uint64_t at = squish_base_header_size; at < data.end_offset;) {
        SquishFrameHeader header{};
        if (frames.size() >= bound) {
            return Look::damaged;
        }
        const FrameRead read = read_frame(area, static_cast<std::uint32_t>(at), header);
        if (read != FrameRead::read) {
            return of(read);
        }
        const std::uint64_t end = at + data.frame_header_length + std::uint64_t{header.capacity};
        if (end > data.end_offset) {
            return Look::damaged;
        }
        frames.push_back({static_cast<std::uint32_t>(at), header});
        at = end;
    }
    return Look::found;
}

// The frames the counted index entries name, sorted, from one read of the index.
Look counted_frames(AreaHandle* area, std::vector<std::uint32_t>& offsets) {
    const SquishAreaData& data = area_data(area);
    const std::uint64_t size = std::uint64_t{area->message_count} * squish_index_entry_size;
    std::vector<std::uint8_t> bytes;
    if (data.index != nullptr) {
        if (size > data.index_used) {
            return Look::damaged;
        }
        bytes.assign(data.index.get(), data.index.get() + size);
    } else {
        const std::int64_t length = file_length(data.index_file);
        if (length < 0) {
            return Look::failed;
        }
        if (size > static_cast<std::uint64_t>(length)) {
            return Look::damaged;
        }
        bytes.resize(size);
        if (read_at(data.index_file, 0, bytes.data(), bytes.size()) !=
            static_cast<std::int64_t>(size)) {
            return Look::failed;
        }
    }
    for (std::size_t at = 0; at < bytes.size(); at += squish_index_entry_size) {
        offsets.push_back(decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
                                                 bytes.data() + at, squish_index_entry_size))
                              .frame_offset);
    }
    std::sort(offsets.begin(), offsets.end());
    return Look::found;
}

class Reclaim {
  public:
    Reclaim(AreaHandle* area, std::vector<ScannedFrame> frames, std::vector<std::uint32_t> counted)
        : area_(area), frames_(std::move(frames)), counted_(std::move(counted)) {}

    // Links every free frame and every lost message frame into one free chain, in file order.
    int rebuild() {
        std::vector<std::size_t> chain;
        for (std::size_t at = 0; at < frames_.size(); ++at) {
            const SquishFrameHeader& header = frames_[at].header;
            if (header.kind != kind_message || lost(frames_[at])) {
                chain.push_back(at);
            }
        }
        for (std::size_t place = 0; place < chain.size(); ++place) {
            SquishFrameHeader header = frames_[chain[place]].header;
            const SquishFrameHeader before = header;
            header.kind = header.kind == kind_message ? kind_free : header.kind;
            header.prev_offset = place == 0 ? 0 : frames_[chain[place - 1]].offset;
            header.next_offset = place + 1 == chain.size() ? 0 : frames_[chain[place + 1]].offset;
            if ((header.kind != before.kind || header.prev_offset != before.prev_offset ||
                 header.next_offset != before.next_offset) &&
                write_frame_header(area_, frames_[chain[place]].offset, header) != 0) {
                return -1;
            }
        }
        SquishAreaData& data = area_data(area_);
        data.free_head = chain.empty() ? 0 : frames_[chain.front()].offset;
        data.free_tail = chain.empty() ? 0 : frames_[chain.back()].offset;
        return 0;
    }

  private:
    bool counted(std::uint32_t offset) const {
        return std::binary_search(counted_.begin(), counted_.end(), offset);
    }

    const SquishFrameHeader* frame_at(std::uint32_t offset) const {
        const auto found = std::lower_bound(
            frames_.begin(), frames_.end(), offset,
            [](const ScannedFrame& frame, std::uint32_t at) { return frame.offset < at; });
        return found != frames_.end() && found->offset == offset ? &found->header : nullptr;
    }

    // A counted message at `neighbour` links to `offset` through `link`.
    bool counted_link(std::uint32_t neighbour, std::uint32_t offset,
                      std::uint32_t SquishFrameHeader::*link) const {
        const SquishFrameHeader* header = frame_at(neighbour);
        return counted(neighbour) && header != nullptr && header->kind == kind_message &&
               header->*link == offset;
    }

    // A message frame outside the area: no counted index entry names it, and no counted
    // message but the last links to it. (A frame inside the message chain whose index entry
    // is missing is damage of another kind, and is left as it is.)
    bool lost(const ScannedFrame& frame) const {
        const std::uint32_t tail = area_data(area_).message_tail;
        const SquishFrameHeader& header = frame.header;
        return !counted(frame.offset) &&
               (header.prev_offset == tail ||
                !counted_link(header.prev_offset, frame.offset, &SquishFrameHeader::next_offset)) &&
               !counted_link(header.next_offset, frame.offset, &SquishFrameHeader::prev_offset);
    }

    AreaHandle* area_;
    std::vector<ScannedFrame> frames_;
    std::vector<std::uint32_t> counted_;
};

}  // namespace

int reclaim_lost_frames(AreaHandle* area) {
    const Look trace = killed_post_trace(area);
    if (trace != Look::found) {
        return trace == Look::failed ? -1 : 0;
    }
    AreaChange change(area);  // holds the frame headers as read, for an undo
    std::vector<ScannedFrame> frames;
    std::vector<std::uint32_t> counted;
    Look look = scan_frames(area, frames);
    if (look == Look::found) {
        look = counted_frames(area, counted);
    }
    if (look != Look::found) {
        change.keep();  // nothing written
        if (look == Look::failed) {
            set_last_error(error_file);
            return -1;
        }
        return 0;  // damaged otherwise, which the post meets or not
    }
    if (Reclaim(area, std::move(frames), std::move(counted)).rebuild() != 0) {
        return -1;
    }
    change.keep();
    return 0;
}

}  // namespace msgbase::squish
