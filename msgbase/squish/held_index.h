// The index of a Squish base held in memory: loaded whole by lock_area (and for the length
// of an unlocked kill or uid search), changed entry by entry, and written back as the one
// stretch that changed. Bounded by memory alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "msgbase/squish/file.h"
#include "msgbase/squish/formats.h"
#include "msgbase/squish/scoped_hold.h"
#include "msgbase/squish/status.h"
#include "support/bytes.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

using EntryBytes = std::array<std::uint8_t, squish_index_entry_size>;

class HeldIndex {
  public:
    // Where the held bytes stand; an undo puts them back.
    struct Marks {
        std::uint32_t used;        // bytes that hold entries
        std::uint32_t high_mark;   // bytes a save writes up to
        std::uint32_t dirty_from;  // lowest byte changed since the load or the last save
    };
    // The stretch a save writes: [from, to).
    struct Stretch {
        std::uint32_t from;
        std::uint32_t to;
    };

    bool held() const { return held_; }
    // Reads the index file, as far as `most` entries: no more than the data file can name,
    // so that a stray length costs nothing (what lies past them is left as it is).
    // error_file when it cannot be read (allocation failure throws).
    Status load(const File& file, std::uint64_t most);
    void release();

    // Entries held; a partial entry at the end of the file is not one.
    std::uint32_t count() const { return marks_.used / std::uint32_t{squish_index_entry_size}; }
    std::uint32_t used_bytes() const { return marks_.used; }
    const std::uint8_t* data() const { return bytes_.get(); }
    // The 12 bytes held at a place, zeros where none are held.
    EntryBytes entry_bytes(std::uint32_t place) const;
    // The entry at a place below count().
    SquishIndexEntry entry(std::uint32_t place) const {
        return decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
            at(place), squish_index_entry_size));
    }
    std::uint32_t uid(std::uint32_t place) const {
        return get_u32(at(place) + index_entry_at::uid);
    }

    // Room for one more entry, so that adding it cannot fail (allocation failure throws).
    void reserve_one();
    // Replaces the entry at a place below count(), or adds one at count().
    void put(std::uint32_t place, const EntryBytes& bytes);
    // Takes the entry out; the ones after it move down, and zeros fill the end.
    void remove(std::uint32_t place);
    // The inverse of remove, for an undo: allocates nothing.
    void reinsert(std::uint32_t place, const EntryBytes& bytes);

    Marks marks() const { return marks_; }
    // For an undo, after the edits were reversed: allocates nothing.
    void restore(const Marks& marks);
    Stretch changed() const { return {marks_.dirty_from, marks_.high_mark}; }
    void saved() { marks_.dirty_from = marks_.high_mark; }

    // The message number of a uid as uid_to_number's modes define it, among the first
    // `entries` entries; 0 for none.
    std::uint32_t number_of(std::uint32_t uid, std::uint16_t mode, std::uint32_t entries);
    // How many entries from the first on have uids that rise strictly from entry to entry:
    // among them halving finds a place. Entries zeroed at the end of the file by kills, or
    // damage, end the run.
    std::uint32_t rising_entries();

  private:
    std::uint8_t* at(std::uint32_t place) {
        return bytes_.get() + std::size_t{place} * squish_index_entry_size;
    }
    const std::uint8_t* at(std::uint32_t place) const {
        return bytes_.get() + std::size_t{place} * squish_index_entry_size;
    }
    // Room for at least `bytes` held bytes (allocation failure throws).
    void grow_to(std::size_t bytes);
    std::uint32_t walk(std::uint32_t uid, std::uint16_t mode, std::uint32_t entries) const;
    std::uint32_t halve(std::uint32_t uid, std::uint16_t mode, std::uint32_t entries) const;

    bool held_ = false;
    // high_mark bytes of capacity_; not cleared first, as every held byte is read or written
    TransferBuffer bytes_;
    std::size_t capacity_ = 0;
    Marks marks_{};
    // rising_entries(); empty until found out, and again after a change that may have broken
    // the order.
    std::optional<std::uint32_t> rising_;
};

// Releases an index held for the length of one call when it goes out of scope, unless kept.
using IndexHold = ScopedHold<HeldIndex, &HeldIndex::release>;

}  // namespace msgbase::squish
