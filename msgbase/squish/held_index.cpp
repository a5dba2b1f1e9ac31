// The held index, and the search of a uid in it: by halving while the held uids rise from
// entry to entry (as they do in a whole base), else by the walk from the first entry; both
// give the same answers.
#include "msgbase/squish/held_index.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace msgbase::squish {

Status HeldIndex::load(const File& file, std::uint64_t most) {
    const std::int64_t length = file.length();
    if (length < 0) {
        return Status::failure(error_file);
    }
    const auto used = static_cast<std::uint32_t>(
        std::min({static_cast<std::uint64_t>(length), most * squish_index_entry_size,
                  std::uint64_t{0xFFFFFFF0}}));
    TransferBuffer bytes = make_transfer_buffer(used);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    if (used > 0 && file.read_at(0, bytes.get(), used) != static_cast<std::int64_t>(used)) {
        return Status::failure(error_file);
    }
    bytes_ = std::move(bytes);
    capacity_ = used;
    marks_ = {used, used, used};
    rising_.reset();
    held_ = true;
    return success;
}

void HeldIndex::release() {
    bytes_.reset();
    capacity_ = 0;
    marks_ = {};
    rising_.reset();
    held_ = false;
}

void HeldIndex::grow_to(std::size_t bytes) {
    if (bytes <= capacity_) {
        return;
    }
    const std::size_t capacity = std::max(bytes, capacity_ * 2);
    TransferBuffer grown = make_transfer_buffer(capacity);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(grown.get(), bytes_.get(), marks_.high_mark);
    bytes_ = std::move(grown);
    capacity_ = capacity;
}

EntryBytes HeldIndex::entry_bytes(std::uint32_t place) const {
    EntryBytes bytes{};
    const std::size_t offset = std::size_t{place} * squish_index_entry_size;
    if (offset < marks_.high_mark) {
        std::memcpy(bytes.data(), at(place),
                    std::min<std::size_t>(bytes.size(), marks_.high_mark - offset));
    }
    return bytes;
}

void HeldIndex::reserve_one() {
    grow_to(std::size_t{std::max(marks_.used, marks_.high_mark)} + squish_index_entry_size);
}

void HeldIndex::put(std::uint32_t place, const EntryBytes& bytes) {
    const std::uint32_t end = (place + 1) * std::uint32_t{squish_index_entry_size};
    grow_to(end);
    if (end > marks_.high_mark) {
        // Bytes between the old high mark and the entry (a partial entry's rest) become 0.
        std::memset(bytes_.get() + marks_.high_mark, 0, end - marks_.high_mark);
    }
    std::memcpy(at(place), bytes.data(), bytes.size());
    const SquishIndexEntry entry = decode_index_entry(bytes);
    const std::uint32_t before = count();
    const std::uint32_t entries = std::max(before, place + 1);
    if ((place > 0 && uid(place - 1) >= entry.uid) ||
        (place + 1 < entries && entry.uid >= uid(place + 1))) {
        rising_.reset();  // the order may be broken: found out again when asked
    } else if (rising_ && place == before && *rising_ == before) {
        ++*rising_;  // added after the last, above it
    }
    marks_.used = std::max(marks_.used, end);
    marks_.high_mark = std::max(marks_.high_mark, end);
    marks_.dirty_from = std::min(marks_.dirty_from, place * std::uint32_t{squish_index_entry_size});
}

void HeldIndex::remove(std::uint32_t place) {
    const std::size_t offset = std::size_t{place} * squish_index_entry_size;
    std::memmove(at(place), at(place) + squish_index_entry_size,
                 marks_.used - offset - squish_index_entry_size);
    marks_.used -= squish_index_entry_size;
    std::memset(bytes_.get() + marks_.used, 0, squish_index_entry_size);
    if (rising_ && place < *rising_) {
        --*rising_;  // what rose still rises; the entry after it may rise on, unknown yet
    }
    marks_.dirty_from = std::min(marks_.dirty_from, static_cast<std::uint32_t>(offset));
}

void HeldIndex::reinsert(std::uint32_t place, const EntryBytes& bytes) {
    const std::size_t offset = std::size_t{place} * squish_index_entry_size;
    std::memmove(at(place) + squish_index_entry_size, at(place), marks_.used - offset);
    std::memcpy(at(place), bytes.data(), bytes.size());
    marks_.used += squish_index_entry_size;
    rising_.reset();
}

void HeldIndex::restore(const Marks& marks) {
    marks_ = marks;
    rising_.reset();
}

std::uint32_t HeldIndex::rising_entries() {
    if (!rising_) {
        const std::uint32_t entries = count();
        std::uint32_t rising = entries > 0 ? 1 : 0;
        while (rising < entries && uid(rising - 1) < uid(rising)) {
            ++rising;
        }
        rising_ = rising;
    }
    return *rising_;
}

std::uint32_t HeldIndex::number_of(std::uint32_t uid, std::uint16_t mode, std::uint32_t entries) {
    entries = std::min(entries, count());
    return entries <= rising_entries() ? halve(uid, mode, entries) : walk(uid, mode, entries);
}

// The walk from the first entry: the first that fits is the answer.
std::uint32_t HeldIndex::walk(std::uint32_t wanted, std::uint16_t mode,
                              std::uint32_t entries) const {
    for (std::uint32_t place = 0; place < entries; ++place) {
        const std::uint32_t found = uid(place);
        if (found == wanted || (mode == uid_at_or_above && found > wanted)) {
            return place + 1;
        }
        if (mode == uid_at_or_below && found != 0 && found < wanted &&
            (place + 1 == entries || uid(place + 1) > wanted)) {
            return place + 1;
        }
    }
    return 0;
}

// The walk's answer when the uids rise strictly, found by halving.
std::uint32_t HeldIndex::halve(std::uint32_t wanted, std::uint16_t mode,
                               std::uint32_t entries) const {
    std::uint32_t low = 0;  // becomes the first place whose uid is not below the one wanted
    std::uint32_t high = entries;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (uid(middle) < wanted) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < entries && uid(low) == wanted) {
        return low + 1;
    }
    if (mode == uid_at_or_above) {
        return low < entries ? low + 1 : 0;
    }
    if (mode == uid_at_or_below) {
        return low > 0 && uid(low - 1) != 0 ? low : 0;  // a uid 0 is never an answer
    }
    return 0;
}

}  // namespace msgbase::squish
