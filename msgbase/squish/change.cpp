// Undoing what a failed operation did to the base. Every frame header the operation read is
// written back as the file held it (the base lock is held throughout, so nobody else wrote
// it meanwhile), index bytes written to the file are put back, and the area's state in memory
// returns to what it was.
#include <algorithm>
#include <cstring>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"

namespace msgbase::squish {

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

void AreaChange::frame_read(std::uint32_t offset, const SquishFrameHeader& header) {
    frames_.emplace(offset, header);  // the first read is the file's own
}

void AreaChange::index_entry_written(std::uint64_t offset,
                                     const std::array<std::uint8_t, squish_index_entry_size>& old) {
    index_writes_.push_back({offset, old});
}

void AreaChange::index_stretch_written(std::uint32_t from, std::uint32_t to) {
    stretch_from_ = from;
    stretch_to_ = to;
}

void AreaChange::roll_back() {
    SquishAreaData& data = area_data(area_);
    const std::uint16_t error = last_error();
    for (const auto& [offset, header] : frames_) {
        std::array<std::uint8_t, squish_frame_header_size> bytes{};
        encode_frame_header(header, bytes);
        write_at(data.data_file, offset, bytes.data(), bytes.size());
    }
    for (auto write = index_writes_.rbegin(); write != index_writes_.rend(); ++write) {
        write_at(data.index_file, write->offset, write->old.data(), write->old.size());
    }
    const std::uint32_t stretch_end =
        std::min(stretch_to_, static_cast<std::uint32_t>(index_copy_.size()));
    if (stretch_from_ < stretch_end) {
        write_at(data.index_file, stretch_from_, index_copy_.data() + stretch_from_,
                 stretch_end - stretch_from_);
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
    if (data.index != nullptr && !index_copy_.empty()) {
        std::memcpy(data.index.get(), index_copy_.data(), index_copy_.size());
    }
    set_last_error(error);
}

}  // namespace msgbase::squish
