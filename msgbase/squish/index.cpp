// The index: held in memory while the area is locked, read and written entry by entry in the
// file otherwise.
#include <algorithm>
#include <array>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// The product is taken in 64 bits: place 357913942 gives offset 4294967304, which 32 bits would
// wrap to 8.
std::uint64_t entry_offset(std::uint32_t place) {
    return std::uint64_t{place} * squish_index_entry_size;
}

}  // namespace

// The data file's length is measured first because it bounds how many entries are loaded. On
// failure an index already held stays as it was, since load replaces it only after a full read.
Status load_index(SquishArea& area) {
    const std::int64_t length = area.data.length();
    if (length < 0) {
        return Status::failure(error_file);
    }
    return area.index.load(area.index_file, frames_before(static_cast<std::uint64_t>(length)));
}

// Writes the one stretch from the lowest changed byte to the high mark. With ten entries held and
// saved, removing place 7 makes that bytes 84 to 120; the last 12 are zeros, covering the old
// tenth entry in the file.
Status save_index(SquishArea& area, Journal& journal) {
    const HeldIndex::Stretch changed = area.index.changed();
    if (changed.from >= changed.to) {
        return success;  // nothing changed: nothing to write or commit
    }
    if (!journal.write_index(changed.from, area.index.data() + changed.from,
                             changed.to - changed.from) ||
        !area.index_file.commit()) {
        return Status::failure(error_file);
    }
    // Reached only after both write and commit succeed, so a failed save leaves the stretch marked
    // as changed.
    area.index.saved();
    return success;
}

Status read_index_entry(const SquishArea& area, std::uint32_t place, SquishIndexEntry& entry) {
    if (area.index.held()) {
        // The whole entry must fit: with 30 bytes used, place 1 ends at 24 and is read, place 2
        // would end at 36 and is not.
        if (entry_offset(place) + squish_index_entry_size > area.index.used_bytes()) {
            return Status::failure(error_no_entry);
        }
        entry = area.index.entry(place);
        return success;
    }
    EntryBytes bytes{};
    if (area.index_file.read_at(entry_offset(place), bytes.data(), bytes.size()) !=
        static_cast<std::int64_t>(bytes.size())) {
        return Status::failure(error_file);
    }
    entry = decode_index_entry(bytes);
    return success;
}

// An entry that names no frame is refused, though `entry` has been filled in by then.
Status read_indexed_frame(const SquishArea& area, std::uint32_t place, SquishIndexEntry& entry) {
    if (Status status = read_index_entry(area, place, entry); !status) {
        return status;
    }
    return entry.frame_offset == 0 ? Status::refused() : success;
}

// Numbers start at 1, places at 0. A number outside the held messages gives 0, so kill_held can
// ask for both neighbours of the first or last message.
std::uint32_t held_message_frame(const SquishArea& area, std::uint32_t number) {
    return number == 0 || number > std::min(area.header.message_count, area.index.count())
               ? 0
               : area.index.entry(number - 1).frame_offset;
}

Status write_index_entry(SquishArea& area, Journal& journal, const SquishIndexEntry& entry,
                         std::uint32_t place) {
    EntryBytes bytes{};
    encode_index_entry(entry, bytes);
    if (area.index.held()) {
        // With 24 bytes used, place 2 is added, while place 3 would leave a gap and is refused.
        if (entry_offset(place) > area.index.used_bytes()) {
            return Status::refused();  // replaced where it stands, or added right after the last
        }
        journal.index_put(place, bytes);
        return success;
    }
    return journal.write_index(entry_offset(place), bytes.data(), bytes.size())
               ? success
               : Status::failure(error_file);
}

Status clear_entries_after(SquishArea& area, Journal& journal, std::uint32_t place) {
    if (area.index.held()) {
        constexpr EntryBytes zeros{};
        for (std::uint32_t next = place + 1; next < area.index.count(); ++next) {
            // Entries already zero are skipped, so they add no undo record and do not widen the
            // stretch to save.
            if (area.index.entry_bytes(next) != zeros) {
                journal.index_put(next, zeros);
            }
        }
        return success;
    }
    // Read a block at a time; the usual file ends right after the place, which costs one read.
    // No further than the data file holds frames for: a stray length costs nothing.
    constexpr std::size_t block_entries = 64;
    static constexpr std::array<std::uint8_t, block_entries * squish_index_entry_size> zeros{};
    std::array<std::uint8_t, zeros.size()> block;
    const std::uint64_t end = entry_offset(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(frames_in_file(area), 0xFFFFFFFFu)));
    for (std::uint64_t at = entry_offset(place + 1); at < end;) {
        const auto asked =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
        const std::int64_t got = area.index_file.read_at(at, block.data(), asked);
        if (got < 0) {
            return Status::failure(error_file);
        }
        const std::size_t whole = static_cast<std::size_t>(got) / squish_index_entry_size;
        // `first` equal to `whole` means nothing to clear. Entries 3 and 9 in use give one write
        // of seven entries, zeros between them included.
        std::size_t first = whole;
        std::size_t last = 0;
        for (std::size_t entry = 0; entry < whole; ++entry) {
            const auto* bytes = block.data() + entry * squish_index_entry_size;
            if (!std::equal(bytes, bytes + squish_index_entry_size, zeros.begin())) {
                first = std::min(first, entry);
                last = entry;
            }
        }
        if (first < whole &&
            !journal.write_index(at + first * squish_index_entry_size, zeros.data(),
                                 (last - first + 1) * squish_index_entry_size)) {
            return Status::failure(error_file);
        }
        // A short read means the file ended, so no further block is asked for.
        if (static_cast<std::size_t>(got) < asked) {
            break;
        }
        at += asked;
    }
    return success;
}

void remove_index_entry(SquishArea& area, Journal& journal, std::uint32_t place) {
    // HeldIndex::remove subtracts without checking, so the entry must lie wholly within the used
    // bytes or the move's length would wrap.
    if (area.index.held() &&
        entry_offset(place) + squish_index_entry_size <= area.index.used_bytes()) {
        journal.index_remove(place);
    }
}

}  // namespace msgbase::squish
