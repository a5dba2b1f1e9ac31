// Bringing the work done on a held index to the files. The index is the record of which
// messages there are and in which order; the message chain follows it. So the index reaches
// the disk before any frame it stops naming is relinked or released: until then a cut leaves
// those frames as they were, and after it the index is ahead of the header, which the next
// writer finds and completes from the index alone (reclaim_lost_frames).
#include <algorithm>
#include <span>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// Gives a message frame the links of its place on the chain; writes only when they differ.
// A frame the index names that holds no message is damage this leaves as it is, for the
// checker to report: a save must not fail for good on what it did not break.
Status link_frame(SquishArea& area, Journal& journal, std::uint32_t frame, std::uint32_t prev,
                  std::uint32_t next) {
    SquishFrameHeader header{};
    const FrameRead read = read_frame(area, frame, header);
    if (read == FrameRead::failed) {
        return Status::failure(error_file);
    }
    if (read == FrameRead::damaged || header.kind != kind_message) {
        return success;
    }
    if (header.prev_offset == prev && header.next_offset == next) {
        return success;
    }
    const SquishFrameHeader as_held = header;
    header.prev_offset = prev;
    header.next_offset = next;
    return write_frame_header(journal, frame, header, &as_held);
}

// The counted entries the index holds: a damaged index may hold fewer than the header counts.
std::uint32_t held_count(const SquishArea& area) {
    return std::min(area.header.message_count, area.index.count());
}

// The frame of the counted entry at a place (0-based); 0 for none.
std::uint32_t held_frame(const SquishArea& area, std::int64_t place) {
    return place < 0 ? 0 : held_message_frame(area, static_cast<std::uint32_t>(place + 1));
}

// Links the held entries at places [from, to) to the entries beside them.
Status link_places(SquishArea& area, Journal& journal, std::int64_t from, std::int64_t to,
                   std::uint32_t count) {
    for (std::int64_t place = std::max<std::int64_t>(from, 0);
         place < std::min<std::int64_t>(to, count); ++place) {
        if (Status status = link_frame(area, journal, held_frame(area, place),
                                       held_frame(area, place - 1), held_frame(area, place + 1));
            !status) {
            return status;
        }
    }
    return success;
}

// Where each frame taken off the chain stood, the entries now beside that place are linked
// to each other; all entries when the uids do not rise (no place can be found by halving).
Status close_gaps(SquishArea& area, Journal& journal) {
    const std::uint32_t count = held_count(area);
    if (count > area.index.rising_entries()) {
        return link_places(area, journal, 0, count, count);
    }
    for (const PendingRelease& pending : area.pending) {
        const std::uint32_t number = area.index.number_of(pending.uid, uid_at_or_above, count);
        const std::int64_t place = number == 0 ? count : number - 1;
        if (Status status = link_places(area, journal, place - 1, place + 2, count); !status) {
            return status;
        }
    }
    return success;
}

Status release_pending(SquishArea& area, Journal& journal) {
    for (PendingRelease& pending : area.pending) {
        if (pending.released) {
            continue;  // by an earlier try of a save that failed later
        }
        SquishFrameHeader header{};
        if (Status status = read_frame_header(area, pending.frame, header); !status) {
            return status;
        }
        if (Status status = release_frame(area, journal, pending.frame, header); !status) {
            return status;
        }
        pending.released = true;
    }
    return success;
}

}  // namespace

Status link_along_index(SquishArea& area, Journal& journal, std::span<const std::uint32_t> frames) {
    for (std::size_t place = 0; place < frames.size(); ++place) {
        if (Status status =
                link_frame(area, journal, frames[place], place == 0 ? 0 : frames[place - 1],
                           place + 1 == frames.size() ? 0 : frames[place + 1]);
            !status) {
            return status;
        }
    }
    return success;
}

Status save_held_work(SquishArea& area, Journal& journal) {
    // The frames written under the lock are on disk before the index names them.
    if (!area.data.commit()) {
        return Status::failure(error_file);
    }
    if (Status status = save_index(area, journal); !status) {
        return status;
    }
    if (!area.pending.empty()) {
        SquishBaseHeader& base = area.header;
        const std::uint32_t count = held_count(area);
        base.message_head = held_frame(area, 0);
        base.message_tail = held_frame(area, std::int64_t{count} - 1);
        if (Status status = close_gaps(area, journal); !status) {
            return status;
        }
        if (Status status = release_pending(area, journal); !status) {
            return status;
        }
        if (!area.data.commit()) {
            return Status::failure(error_file);
        }
    }
    if (Status status = merge_base_header(area, journal, true); !status) {
        return status;
    }
    area.pending.clear();
    return success;
}

}  // namespace msgbase::squish
