// The journal of one operation. The area's byte lock is held throughout an operation that
// can be undone, so nobody else wrote the bytes it puts back meanwhile.
#include "msgbase/squish/journal.h"

#include <algorithm>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

void JournalImages::keep_header(const HeaderBytes& old) {
    if (!header_) {
        header_ = old;  // the first image is the file's own
    }
}

void JournalImages::keep(Target target, std::uint64_t offset, const std::uint8_t* old,
                         std::size_t size) {
    if (images_.empty()) {
        // Room for the few frame headers a post or a kill writes, taken at once.
        images_.reserve(8);
        bytes_.reserve(8 * squish_frame_header_size);
    }
    // The bytes first: should the record then fail to be made, they are merely unused.
    const std::size_t from = bytes_.size();
    bytes_.insert(bytes_.end(), old, old + size);
    images_.push_back({target, offset, from, size});
}

bool JournalImages::write(const SquishArea& area) const {
    bool written = true;
    if (header_) {
        written = area.data.write_at(0, header_->data(), header_->size());
    }
    for (auto image = images_.rbegin(); image != images_.rend(); ++image) {
        const File& file = image->target == Target::data ? area.data : area.index_file;
        written = file.write_at(image->offset, bytes_.data() + image->from, image->size) && written;
    }
    return written;
}

Journal::Journal(SquishArea& area, Undo undo)
    : area_(area),
      undo_(undo),
      header_(area.header),
      baseline_(area.baseline),
      cursor_(area.cursor),
      index_held_(area.index.held()),
      index_marks_(area.index.marks()),
      pending_(area.pending.size()) {}

Journal::~Journal() {
    if (!kept_ && undo_ == Undo::on_failure) {
        roll_back();
    }
}

bool Journal::take_image(JournalImages::Target target, std::uint64_t offset, std::size_t size) {
    const File& file = target == JournalImages::Target::data ? area_.data : area_.index_file;
    std::array<std::uint8_t, 64> small{};
    std::vector<std::uint8_t> large;
    std::uint8_t* old = small.data();
    if (size > small.size()) {
        large.resize(size);
        old = large.data();
    }
    // All of it, or as many bytes as the file holds there (none past its end).
    const std::int64_t got = file.read_at(offset, old, size);
    if (got < 0) {
        return false;
    }
    if (got < static_cast<std::int64_t>(size)) {
        const std::int64_t length = file.length();
        if (length < 0 || static_cast<std::uint64_t>(length) > offset + got) {
            return false;  // a short read inside the file: not the file's end
        }
    }
    files_.keep(target, offset, old, static_cast<std::size_t>(got));
    return true;
}

bool Journal::write_data(std::uint64_t offset, const void* bytes, std::size_t size,
                         std::size_t imaged, const std::uint8_t* as_held) {
    const std::optional<KnownFrame>& known = area_.tail_frame;
    if (known && offset < std::uint64_t{known->offset} + squish_frame_header_size &&
        known->offset < offset + size) {
        area_.tail_frame.reset();
    }
    area_.read_ahead.forget();
    imaged = std::min(imaged, size);
    if (undo_ == Undo::on_failure && imaged > 0) {
        if (as_held != nullptr) {
            files_.keep(JournalImages::Target::data, offset, as_held, imaged);
        } else if (!take_image(JournalImages::Target::data, offset, imaged)) {
            return false;
        }
    }
    return area_.data.write_at(offset, bytes, size);
}

bool Journal::write_index(std::uint64_t offset, const void* bytes, std::size_t size) {
    if (undo_ == Undo::on_failure && !take_image(JournalImages::Target::index, offset, size)) {
        return false;
    }
    return area_.index_file.write_at(offset, bytes, size);
}

bool Journal::write_header(const HeaderBytes& bytes) {
    if (undo_ == Undo::on_failure) {
        files_.keep_header(area_.baseline);
    }
    return area_.data.write_at(0, bytes.data(), bytes.size());
}

void Journal::index_put(std::uint32_t place, const EntryBytes& bytes) {
    HeldIndex& index = area_.index;
    const bool over_held = std::size_t{place} * squish_index_entry_size < index.marks().high_mark;
    if (undo_ == Undo::on_failure && over_held) {
        index_edits_.push_back({IndexEdit::Kind::replaced, place, index.entry_bytes(place)});
    } else {
        index.reserve_one();  // an added entry is taken back by the marks alone
    }
    index.put(place, bytes);
}

void Journal::index_remove(std::uint32_t place) {
    HeldIndex& index = area_.index;
    if (undo_ == Undo::on_failure) {
        index_edits_.push_back({IndexEdit::Kind::removed, place, index.entry_bytes(place)});
    }
    index.remove(place);
}

void Journal::roll_back() {
    area_.read_ahead.forget();
    if (!files_.write(area_)) {
        area_.get_stuck(std::move(files_));
    }
    HeldIndex& index = area_.index;
    if (index_held_ && index.held()) {
        for (auto edit = index_edits_.rbegin(); edit != index_edits_.rend(); ++edit) {
            if (edit->kind == IndexEdit::Kind::removed) {
                index.reinsert(edit->place, edit->old);
            } else {
                index.put(edit->place, edit->old);
            }
        }
        index.restore(index_marks_);
    }
    if (area_.pending.size() > pending_) {
        area_.pending.erase(area_.pending.begin() + static_cast<std::ptrdiff_t>(pending_),
                            area_.pending.end());
    }
    area_.header = header_;
    area_.baseline = baseline_;
    area_.cursor = cursor_;
    area_.tail_frame.reset();
}

}  // namespace msgbase::squish
