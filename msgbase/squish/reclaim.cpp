// Taking back what a writer cut short left behind, before the next write builds on it.
//  - A new message is linked after the last one before its frame is written or taken off the
//    free chain, and the base header counts it last; so while a cut post's frame lies
//    uncounted, the last message's next_offset names it. A writer that finds such a link into
//    the frames of the base rebuilds the free chain from the frames themselves.
//  - unlock_area (and an unlocked kill) writes the index before the base header. Cut short
//    between the two, the index already holds what the header does not count: after a kill,
//    the first or the last counted entry is no longer the header's first or last message. The
//    header then takes its counts and the ends of the message chain from the index, and the
//    free chain is rebuilt.
#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "msgbase/squish/area.h"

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
Look killed_post_trace(SquishArea& area) {
    if (area.header.message_tail == 0) {
        return area.header.end_offset > squish_base_header_size ? Look::found : Look::none;
    }
    if (area.tail_frame && area.tail_frame->offset == area.header.message_tail) {
        return Look::none;  // this handle wrote the tail, under the lock it still holds
    }
    SquishFrameHeader tail{};
    const FrameRead read = read_frame(area, area.header.message_tail, tail);
    if (read != FrameRead::read) {
        return of(read);
    }
    return tail.next_offset >= squish_base_header_size && tail.next_offset < area.header.end_offset
               ? Look::found
               : Look::none;
}

// The frames from the base header to end_offset, each starting where the one before ends.
// Damaged when they do not tile that space.
Look scan_frames(SquishArea& area, std::vector<ScannedFrame>& frames) {
    const std::int64_t length = area.data.length();
    if (length < 0) {
        return Look::failed;
    }
    if (area.header.end_offset < squish_base_header_size ||
        area.header.end_offset > static_cast<std::uint64_t>(length)) {
        return Look::damaged;
    }
    const std::uint64_t bound = frames_before(area.header.end_offset);
    for (std::uint64_t at = squish_base_header_size; at < area.header.end_offset;) {
        SquishFrameHeader header{};
        if (frames.size() >= bound) {
            return Look::damaged;
        }
        const FrameRead read = read_frame(area, static_cast<std::uint32_t>(at), header);
        if (read != FrameRead::read) {
            return of(read);
        }
        const std::uint64_t end =
            at + area.header.frame_header_length + std::uint64_t{header.capacity};
        if (end > area.header.end_offset) {
            return Look::damaged;
        }
        frames.push_back({static_cast<std::uint32_t>(at), header});
        at = end;
    }
    return Look::found;
}

// The index entries [first, first + count) from the held index or the file; fewer when the
// index ends before.
Look read_entries(SquishArea& area, std::uint64_t first, std::uint64_t count,
                  std::vector<SquishIndexEntry>& entries) {
    std::uint64_t length = area.index.used_bytes();
    if (!area.index.held()) {
        const std::int64_t file = area.index_file.length();
        if (file < 0) {
            return Look::failed;
        }
        length = static_cast<std::uint64_t>(file);
    }
    const std::uint64_t end = std::min(length / squish_index_entry_size, first + count);
    if (end <= first) {
        return Look::found;
    }
    std::vector<std::uint8_t> bytes((end - first) * squish_index_entry_size);
    const std::uint64_t offset = first * squish_index_entry_size;
    if (area.index.held()) {
        std::copy_n(area.index.data() + offset, bytes.size(), bytes.begin());
    } else if (area.index_file.read_at(offset, bytes.data(), bytes.size()) !=
               static_cast<std::int64_t>(bytes.size())) {
        return Look::failed;
    }
    for (std::size_t at = 0; at < bytes.size(); at += squish_index_entry_size) {
        entries.push_back(decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
            bytes.data() + at, squish_index_entry_size)));
    }
    return Look::found;
}

// The frame of the index entry at a place; 0 past the end of the index. One read at most.
Look entry_frame(SquishArea& area, std::uint32_t place, std::uint32_t& frame) {
    std::array<std::uint8_t, squish_index_entry_size> bytes{};
    const std::uint64_t offset = std::uint64_t{place} * bytes.size();
    if (area.index.held()) {
        const bool held = offset + bytes.size() <= area.index.used_bytes();
        if (held) {
            std::copy_n(area.index.data() + offset, bytes.size(), bytes.begin());
        }
        frame = held ? decode_index_entry(bytes).frame_offset : 0;
        return Look::found;
    }
    const std::int64_t got = area.index_file.read_at(offset, bytes.data(), bytes.size());
    if (got < 0) {
        return Look::failed;
    }
    if (got != 0 && got != static_cast<std::int64_t>(bytes.size())) {
        return Look::damaged;  // the index ends inside an entry
    }
    frame = got == 0 ? 0 : decode_index_entry(bytes).frame_offset;
    return Look::found;
}

// Whether a message frame at `offset` ends the message chain on the side of `link`.
Look chain_end(SquishArea& area, std::uint32_t offset, std::uint32_t SquishFrameHeader::*link) {
    SquishFrameHeader header{};
    const FrameRead read = read_frame(area, offset, header);
    if (read != FrameRead::read) {
        return of(read);
    }
    return header.kind == kind_message && header.*link == 0 ? Look::found : Look::none;
}

// Whether the index is ahead of the base header (see the top of the file); then the counts
// and chain ends it gives, in `ahead`.
struct IndexAhead {
    std::uint32_t count;
    std::uint32_t head;
    std::uint32_t tail;
    std::uint32_t next_uid;
    std::uint32_t end_offset;  // past the frames of messages appended under the lock, too
};

Look index_ahead(SquishArea& area, IndexAhead& ahead) {
    if (area.header.message_count == 0) {
        return Look::none;  // an uncounted entry is written over by the next post
    }
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    Look look = entry_frame(area, 0, first);
    if (look == Look::found) {
        look = entry_frame(area, area.header.message_count - 1, last);
    }
    if (look != Look::found) {
        return look;
    }
    if (first == area.header.message_head && last == area.header.message_tail) {
        return Look::none;
    }
    std::vector<SquishIndexEntry> entries;
    // No more entries than frames fit in the data file can name one: a stray length is not
    // read.
    look = read_entries(area, 0, frames_in_file(area), entries);
    if (look != Look::found) {
        return look;
    }
    std::uint32_t count = 0;
    std::uint32_t next_uid = area.header.next_uid;
    std::uint32_t furthest = 0;
    for (; count < entries.size() && entries[count].frame_offset != 0; ++count) {
        if (entries[count].uid == 0xFFFFFFFFu) {
            return Look::damaged;
        }
        next_uid = std::max(next_uid, entries[count].uid + 1);
        furthest = std::max(furthest, entries[count].frame_offset);
    }
    ahead = {count, count == 0 ? 0 : entries.front().frame_offset,
             count == 0 ? 0 : entries[count - 1].frame_offset, next_uid, area.header.end_offset};
    if (furthest >= area.header.end_offset) {
        // Appended under the lock: the header's end_offset did not reach the file either.
        SquishFrameHeader frame{};
        const FrameRead read = read_frame(area, furthest, frame);
        if (read != FrameRead::read) {
            return of(read);
        }
        const std::uint64_t end = std::uint64_t{furthest} + area.header.frame_header_length +
                                  std::uint64_t{frame.capacity};
        const std::int64_t length = area.data.length();
        if (length < 0) {
            return Look::failed;
        }
        if (end > static_cast<std::uint64_t>(length)) {
            return Look::damaged;
        }
        ahead.end_offset = static_cast<std::uint32_t>(end);
    }
    if (count == 0) {
        // Every message killed: the header's first message must have been released.
        SquishFrameHeader head{};
        const FrameRead read = read_frame(area, area.header.message_head, head);
        if (read != FrameRead::read) {
            return of(read);
        }
        return head.kind != kind_message ? Look::found : Look::damaged;
    }
    // The index's first and last messages must end the message chain.
    look = chain_end(area, ahead.head, &SquishFrameHeader::prev_offset);
    if (look == Look::found) {
        look = chain_end(area, ahead.tail, &SquishFrameHeader::next_offset);
    }
    return look == Look::none ? Look::damaged : look;
}

// The counts and chain ends of an index that is ahead of the header; the position goes back
// to before the first message.
void take_from_index(SquishArea& area, const IndexAhead& ahead) {
    area.header.message_count = ahead.count;
    area.header.highest_number = ahead.count;
    area.header.message_head = ahead.head;
    area.header.message_tail = ahead.tail;
    area.header.next_uid = ahead.next_uid;
    area.header.end_offset = ahead.end_offset;
    rewind_cursor(area);
}

// The frames the counted index entries name, sorted.
Look counted_frames(SquishArea& area, std::vector<std::uint32_t>& offsets) {
    std::vector<SquishIndexEntry> entries;
    const Look look = read_entries(area, 0, area.header.message_count, entries);
    if (look != Look::found) {
        return look;
    }
    if (entries.size() < area.header.message_count) {
        return Look::damaged;
    }
    for (const SquishIndexEntry& entry : entries) {
        offsets.push_back(entry.frame_offset);
    }
    std::sort(offsets.begin(), offsets.end());
    return Look::found;
}

class Reclaim {
  public:
    Reclaim(SquishArea& area, Journal& journal, std::vector<ScannedFrame> frames,
            std::vector<std::uint32_t> counted)
        : area_(area),
          journal_(journal),
          frames_(std::move(frames)),
          counted_(std::move(counted)) {}

    // Links every free frame and every lost message frame into one free chain, in file order.
    Status rebuild() {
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
            const bool changed = header.kind != before.kind ||
                                 header.prev_offset != before.prev_offset ||
                                 header.next_offset != before.next_offset;
            if (changed) {
                if (Status status =
                        write_frame_header(journal_, frames_[chain[place]].offset, header, &before);
                    !status) {
                    return status;
                }
            }
        }
        area_.header.free_head = chain.empty() ? 0 : frames_[chain.front()].offset;
        area_.header.free_tail = chain.empty() ? 0 : frames_[chain.back()].offset;
        return success;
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
        const std::uint32_t tail = area_.header.message_tail;
        const SquishFrameHeader& header = frame.header;
        return !counted(frame.offset) &&
               (header.prev_offset == tail ||
                !counted_link(header.prev_offset, frame.offset, &SquishFrameHeader::next_offset)) &&
               !counted_link(header.next_offset, frame.offset, &SquishFrameHeader::prev_offset);
    }

    SquishArea& area_;
    Journal& journal_;
    std::vector<ScannedFrame> frames_;
    std::vector<std::uint32_t> counted_;
};

}  // namespace

Status reclaim_lost_frames(SquishArea& area) {
    // The looks for traces change nothing; most writes find none and end here.
    IndexAhead ahead{};
    const Look index = index_ahead(area, ahead);
    const Look trace =
        index == Look::found || index == Look::failed ? index : killed_post_trace(area);
    if (trace != Look::found) {
        return trace == Look::failed ? Status::failure(error_file) : success;
    }
    Journal journal(area);
    if (index == Look::found) {
        take_from_index(area, ahead);
    }
    std::vector<ScannedFrame> frames;
    std::vector<std::uint32_t> counted;
    Look look = scan_frames(area, frames);
    if (look == Look::found) {
        look = counted_frames(area, counted);
    }
    if (look != Look::found) {
        journal.keep();  // nothing written: damaged otherwise, which the post meets or not
        return look == Look::failed ? Status::failure(error_file) : success;
    }
    if (Status status = Reclaim(area, journal, std::move(frames), std::move(counted)).rebuild();
        !status) {
        return status;
    }
    journal.keep();
    return success;
}

}  // namespace msgbase::squish
