// The base header in memory and in the file: moving it between the two, and the merge that
// lets several processes change one base header without losing each other's counts.
#include <cstring>

#include "msgbase/squish/area.h"

namespace msgbase::squish {

namespace {

// Compares names without regard to ASCII case, up to the NUL, so that leftovers behind it don't
// count as a change of name.
bool same_name(const char* a, const char* b) {
    for (std::size_t i = 0; i < base_name_width; ++i) {
        const auto fold = [](unsigned char c) {
            return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
        };
        const auto x = static_cast<unsigned char>(a[i]);
        if (fold(x) != fold(static_cast<unsigned char>(b[i]))) {
            return false;
        }
        // Testing one side is enough: the two bytes have just compared equal, so the other is NUL
        // as well.
        if (x == 0) {
            return true;
        }
    }
    return true;
}

}  // namespace

SquishBaseHeader new_base_header(const char* base_name) {
    SquishBaseHeader header{};
    header.header_length = squish_base_header_size;
    header.next_uid = 1;
    // At most 79 characters are copied into an array already zeroed, so the last byte remains the
    // NUL.
    std::strncpy(header.base_name, base_name, base_name_width - 1);
    header.end_offset = squish_base_header_size;
    header.frame_header_length = squish_frame_header_size;
    return header;
}

SquishBaseHeader taken_in(SquishBaseHeader header) {
    header.base_name[base_name_width - 1] = '\0';
    // A purge spares the first purge_skip messages, so the limit has to exceed that number by at
    // least two; otherwise both are switched off. With a limit of 10, a skip of 8 stands and 9
    // does not. The test for 0 comes first because 0 - 1 would wrap.
    if (header.message_limit != 0 && header.purge_skip >= header.message_limit - 1) {
        header.message_limit = 0;
        header.purge_skip = 0;
    }
    return header;
}

// A three-way merge: baseline is the header as last seen in the file, so mine against baseline
// shows what this process changed. The two structure lengths always come from the file.
SquishBaseHeader merged(const SquishBaseHeader& file, const SquishBaseHeader& mine,
                        const SquishBaseHeader& baseline) {
    SquishBaseHeader result = file;
    if (!same_name(mine.base_name, baseline.base_name)) {
        std::memcpy(result.base_name, mine.base_name, base_name_width);
    }
    // Counts are merged by difference: baseline 10, mine 12 and file 15 give 17. A decrease works
    // too, since unsigned wrapping cancels out: mine 9 gives 14.
    result.message_count += mine.message_count - baseline.message_count;
    result.highest_number += mine.highest_number - baseline.highest_number;
    // The other fields can't be added up, so a value changed here replaces the file's, and an
    // unchanged one gives way to it.
    const auto take_changed = [&](auto SquishBaseHeader::*field) {
        if (mine.*field != baseline.*field) {
            result.*field = mine.*field;
        }
    };
    take_changed(&SquishBaseHeader::message_limit);
    take_changed(&SquishBaseHeader::extra_limit);
    take_changed(&SquishBaseHeader::purge_skip);
    take_changed(&SquishBaseHeader::high_water_uid);
    take_changed(&SquishBaseHeader::next_uid);
    take_changed(&SquishBaseHeader::message_head);
    take_changed(&SquishBaseHeader::message_tail);
    take_changed(&SquishBaseHeader::free_head);
    take_changed(&SquishBaseHeader::free_tail);
    take_changed(&SquishBaseHeader::end_offset);
    return result;
}

bool read_base_header(const File& file, HeaderBytes& bytes) {
    return file.read_at(0, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size());
}

Status store_base_header(SquishArea& area, Journal& journal) {
    HeaderBytes bytes{};
    encode_base_header(area.header, bytes);
    if (bytes == area.baseline) {
        return success;  // the file holds it already
    }
    if (!journal.write_header(bytes)) {
        // A failed write may have left part of the new header, so the old one is put back. Its
        // result is ignored because failure is reported either way.
        static_cast<void>(journal.write_header(area.baseline));
        return Status::failure(error_file);
    }
    area.baseline = bytes;
    // The header is stored only once it is on disk, with the frames written before it.
    return area.data.commit() ? success : Status::failure(error_file);
}

Status refresh_base_header(SquishArea& area) {
    HeaderBytes file{};
    if (!read_base_header(area.data, file)) {
        return Status::failure(error_file);
    }
    // The merge needs the old baseline, so that is replaced only afterwards. Unsaved changes then
    // still show as differences from the new one, and so does a limit that taken_in switched off.
    area.header =
        taken_in(merged(decode_base_header(file), area.header, decode_base_header(area.baseline)));
    area.baseline = file;
    return success;
}

Status merge_base_header(SquishArea& area, Journal& journal, bool force) {
    // While the area is locked, changes gather in memory and reach the file only when force is
    // given.
    if (area.locked() && !force) {
        return success;
    }
    if (Status status = refresh_base_header(area); !status) {
        return status;
    }
    return store_base_header(area, journal);
}

bool header_changed(const SquishArea& area) {
    // Compares decoded fields, so nonzero reserved bytes in the file don't count as a change;
    // store_base_header compares raw bytes, where they do.
    return !(area.header == decode_base_header(area.baseline));
}

}  // namespace msgbase::squish
