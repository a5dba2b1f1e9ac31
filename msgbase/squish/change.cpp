// Undoing what a failed operation did to the base. Every frame header the operation read is
// written back as the file held it (the base lock is held throughout, so nobody else wrote
// it meanwhile), index bytes and the base header written to the files are put back, and the
// area's state in memory returns to what it was. An undo that cannot be written stays with
// the area, holding the byte lock, until a later call writes it.
#include <algorithm>
#include <cstring>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

namespace msgbase::squish {

void FileUndo::header_stored(const std::array<std::uint8_t, squish_base_header_size>& old) {
    if (!header_changed_) {
        header_changed_ = true;
        header_ = old;
    }
}

void FileUndo::frame_read(std::uint32_t offset, const SquishFrameHeader& header) {
    frames_.emplace(offset, header);  // the first read is the file's own
}

void FileUndo::index_entry_written(std::uint64_t offset,
                                   const std::array<std::uint8_t, squish_index_entry_size>& old) {
    index_writes_.push_back({offset, old});
}

void FileUndo::index_stretch_written(std::uint32_t from, const std::uint8_t* old,
                                     std::uint32_t length) {
    stretch_from_ = from;
    stretch_.assign(old, old + length);
}

bool FileUndo::write(AreaHandle* area) const {
    const SquishAreaData& data = area_data(area);
    bool written = true;
    const auto put = [&](int file, std::uint64_t offset, const void* bytes, std::size_t size) {
        written = write_at(file, offset, bytes, size) && written;
    };
    if (header_changed_) {
        put(data.data_file, 0, header_.data(), header_.size());
    }
    if (!stretch_.empty()) {
        put(data.index_file, stretch_from_, stretch_.data(), stretch_.size());
    }
    for (auto entry = index_writes_.rbegin(); entry != index_writes_.rend(); ++entry) {
        put(data.index_file, entry->offset, entry->old.data(), entry->old.size());
    }
    for (const auto& [offset, header] : frames_) {
        std::array<std::uint8_t, squish_frame_header_size> bytes{};
        encode_frame_header(header, bytes);
        written = write_data(area, offset, bytes.data(), bytes.size()) && written;
    }
    return written;
}

int finish_undo(AreaHandle* area) {
    SquishAreaData& data = area_data(area);
    if (data.unfinished_undo == nullptr) {
        return 0;
    }
    if (!data.unfinished_undo->write(area)) {
        set_last_error(error_file);
        return -1;
    }
    data.unfinished_undo.reset();
    drop_base_lock(area);
    return 0;
}

AreaChange::AreaChange(AreaHandle* area) : area_(area) {
    SquishAreaData& data = area_data(area);
    outer_ = data.change;
    memory_ = {area->message_count,   area->highest_number,   area->current_number,
               area->high_water,      data.message_head,      data.message_tail,
               data.free_head,        data.free_tail,         data.end_offset,
               data.position_next,    data.position_previous, data.position_frame,
               data.next_uid,         data.index_used,        data.index_high_mark,
               data.index_dirty_from, data.saved_header};
    if (data.index != nullptr) {
        const std::uint32_t held = std::max(data.index_used, data.index_high_mark);
        index_copy_.assign(data.index.get(), data.index.get() + held);
    }
    data.change = this;
}

AreaChange::~AreaChange() {
    area_data(area_).change = outer_;
    if (!kept_) {
        roll_back();
    }
}

void AreaChange::index_stretch_written(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t end = std::min(to, static_cast<std::uint32_t>(index_copy_.size()));
    if (from < end) {
        files_.index_stretch_written(from, index_copy_.data() + from, end - from);
    }
}

void AreaChange::roll_back() {
    SquishAreaData& data = area_data(area_);
    const std::uint16_t error = last_error();
    if (!files_.write(area_)) {
        // Kept, with a hold of the byte lock that the operation holds now.
        data.unfinished_undo = std::make_unique<FileUndo>(std::move(files_));
        ++data.lock_depth;
    }
    area_->message_count = memory_.message_count;
    area_->highest_number = memory_.highest_number;
    area_->current_number = memory_.current_number;
    area_->high_water = memory_.high_water;
    data.message_head = memory_.message_head;
    data.message_tail = memory_.message_tail;
    data.free_head = memory_.free_head;
    data.free_tail = memory_.free_tail;
    data.end_offset = memory_.end_offset;
    data.position_next = memory_.position_next;
    data.position_previous = memory_.position_previous;
    data.position_frame = memory_.position_frame;
    data.next_uid = memory_.next_uid;
    data.index_used = memory_.index_used;
    data.index_high_mark = memory_.index_high_mark;
    data.index_dirty_from = memory_.index_dirty_from;
    data.saved_header = memory_.saved_header;
    data.tail_frame.reset();
    if (data.index != nullptr && !index_copy_.empty()) {
        std::memcpy(data.index.get(), index_copy_.data(), index_copy_.size());
        data.uids_rise.reset();
    }
    set_last_error(error);
}

}  // namespace msgbase::squish
