// Taking back what a writer cut short left behind, before the next write builds on it.
//  - A new message is linked after the last one before its frame is written or taken off the
//    free chain, and the base header counts it last; so while a cut post's frame lies
//    uncounted, the last message's next_offset names it. A writer that finds such a link into
//    the frames of the base rebuilds the free chain from the frames themselves.
//  - Work done on a held index (under the lock, an unlocked kill, a replacing write) reaches
//    the index file before any frame it stops naming is relinked or released, and the base
//    header last (save_held_work). Cut short after the index, the index holds what the header
//    does not: its first or last counted entry is no longer the header's first or last
//    message, or it names a frame at or past end_offset. The header then takes its counts,
//    chain ends and end_offset from the index, the message chain is linked along the index,
//    and every frame the index does not name goes to the rebuilt free chain.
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

// Whether the index may be ahead of the header (see the top of the file): its first or last
// counted entry is not the header's first or last message, or a message frame lies at
// end_offset, where a copy the index already names may have been written.
Look may_be_ahead(SquishArea& area, bool& past_end) {
    const SquishBaseHeader& header = area.header;
    past_end = false;
    if (header.message_count != 0) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        Look look = entry_frame(area, 0, first);
        if (look == Look::found) {
            look = entry_frame(area, header.message_count - 1, last);
        }
        if (look != Look::found) {
            return look;
        }
        if (first != header.message_head || last != header.message_tail) {
            return Look::found;
        }
    }
    const std::int64_t length = area.data.length();
    if (length < 0) {
        return Look::failed;
    }
    if (std::uint64_t{header.end_offset} + squish_frame_header_size >
        static_cast<std::uint64_t>(length)) {
        return Look::none;
    }
    SquishFrameHeader frame{};
    const FrameRead read = read_frame(area, header.end_offset, frame);
    if (read == FrameRead::failed) {
        return Look::failed;
    }
    past_end = read == FrameRead::read && frame.kind == kind_message;
    return past_end ? Look::found : Look::none;
}

// Whether the index is ahead of the base header; then the counts, chain ends and frames it
// gives, in `ahead`. Every entry it counts must name a message frame within the file, and no
// frame twice; else the base is damaged and is left alone.
struct IndexAhead {
    std::uint32_t count;
    std::uint32_t next_uid;
    std::uint32_t end_offset;  // past the frames written under the lock, too
    std::vector<std::uint32_t> frames;
};

Look index_ahead(SquishArea& area, IndexAhead& ahead) {
    bool past_end = false;
    Look look = may_be_ahead(area, past_end);
    if (look != Look::found) {
        return look;
    }
    std::vector<SquishIndexEntry> entries;
    // No more entries than frames fit in the data file can name one: a stray length is not
    // read.
    look = read_entries(area, 0, frames_in_file(area), entries);
    if (look != Look::found) {
        return look;
    }
    const std::int64_t length = area.data.length();
    if (length < 0) {
        return Look::failed;
    }
    ahead = {0, area.header.next_uid, area.header.end_offset, {}};
    for (const SquishIndexEntry& entry : entries) {
        if (entry.frame_offset == 0) {
            break;
        }
        if (entry.uid == 0xFFFFFFFFu) {
            return Look::damaged;
        }
        SquishFrameHeader frame{};
        const FrameRead read = read_frame(area, entry.frame_offset, frame);
        if (read != FrameRead::read) {
            return of(read);
        }
        const std::uint64_t end = std::uint64_t{entry.frame_offset} +
                                  area.header.frame_header_length + std::uint64_t{frame.capacity};
        if (frame.kind != kind_message || end > static_cast<std::uint64_t>(length)) {
            return Look::damaged;
        }
        ahead.next_uid = std::max(ahead.next_uid, entry.uid + 1);
        ahead.end_offset =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(ahead.end_offset, end));
        ahead.frames.push_back(entry.frame_offset);
    }
    ahead.count = static_cast<std::uint32_t>(ahead.frames.size());
    if (past_end) {
        // A copy that replaced a counted message; a frame that only an entry past the count
        // names is a cut post's, which the next post writes over.
        const std::size_t counted = std::min<std::size_t>(ahead.count, area.header.message_count);
        const bool replaced = std::any_of(
            ahead.frames.begin(), ahead.frames.begin() + static_cast<std::ptrdiff_t>(counted),
            [&](std::uint32_t frame) { return frame >= area.header.end_offset; });
        if (!replaced) {
            return Look::none;
        }
    }
    std::vector<std::uint32_t> sorted = ahead.frames;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() ? Look::found
                                                                            : Look::damaged;
}

// The counts and chain ends of an index that is ahead of the header; the position goes back
// to before the first message.
void take_from_index(SquishArea& area, const IndexAhead& ahead) {
    area.header.message_count = ahead.count;
    area.header.highest_number = ahead.count;
    area.header.message_head = ahead.frames.empty() ? 0 : ahead.frames.front();
    area.header.message_tail = ahead.frames.empty() ? 0 : ahead.frames.back();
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
    // chain_follows_index: the message chain was linked along the counted entries, so no
    // frame they do not name is a message any more.
    Reclaim(SquishArea& area, Journal& journal, std::vector<ScannedFrame> frames,
            std::vector<std::uint32_t> counted, bool chain_follows_index)
        : area_(area),
          journal_(journal),
          frames_(std::move(frames)),
          counted_(std::move(counted)),
          chain_follows_index_(chain_follows_index) {}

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
        if (chain_follows_index_) {
            return !counted(frame.offset);
        }
        return !counted(frame.offset) &&
               (header.prev_offset == tail ||
                !counted_link(header.prev_offset, frame.offset, &SquishFrameHeader::next_offset)) &&
               !counted_link(header.next_offset, frame.offset, &SquishFrameHeader::prev_offset);
    }

    SquishArea& area_;
    Journal& journal_;
    std::vector<ScannedFrame> frames_;
    std::vector<std::uint32_t> counted_;
    bool chain_follows_index_;
};

}  // namespace

Status reclaim_lost_frames(SquishArea& area) {
    if (!area.pending.empty()) {
        return success;  // taken back before this handle's own unsaved work began
    }
    // The looks for traces change nothing; most writes find none and end here.
    IndexAhead ahead{};
    const Look index = index_ahead(area, ahead);
    const Look trace =
        index == Look::found || index == Look::failed ? index : killed_post_trace(area);
    if (trace != Look::found) {
        return trace == Look::failed ? Status::failure(error_file) : success;
    }
    Journal journal(area);
    const bool from_index = index == Look::found;
    if (from_index) {
        take_from_index(area, ahead);
    }
    std::vector<ScannedFrame> frames;
    std::vector<std::uint32_t> counted;
    Look look = scan_frames(area, frames);
    if (look == Look::found) {
        look = counted_frames(area, counted);
    }
    if (look != Look::found) {
        // Damaged otherwise, which the write meets or not; the header is put back as it was.
        return look == Look::failed ? Status::failure(error_file) : success;
    }
    if (from_index) {
        if (Status status = link_along_index(area, journal, ahead.frames); !status) {
            return status;
        }
    }
    if (Status status =
            Reclaim(area, journal, std::move(frames), std::move(counted), from_index).rebuild();
        !status) {
        return status;
    }
    journal.keep();
    return success;
}

Status complete_cut_save(SquishArea& area) {
    bool past_end = false;
    if (may_be_ahead(area, past_end) != Look::found) {
        return success;  // nothing to complete, or a failed read the next writer meets
    }
    // One attempt: a writer holding the lock completes it itself.
    if (!area.lock.take()) {
        return success;
    }
    LockHold hold(area.lock);
    if (Status status = refresh_base_header(area); !status) {
        return status;
    }
    Journal journal(area);
    if (Status status = reclaim_lost_frames(area); !status) {
        return status;
    }
    if (Status status = store_base_header(area, journal); !status) {
        return status;
    }
    journal.keep();
    return success;
}

}  // namespace msgbase::squish
