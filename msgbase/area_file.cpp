/*
 * Reads and appends area records through the platform's file calls, keeping no state between
 * calls. walk_area_records is the one reader: it decodes each block into an AreaRecord and hands
 * it to a callback, and find_area and read_area_records are callbacks that decide when to stop.
 * append_area_record goes the other way, encoding a record into a block and writing it at the
 * file's end.
 */
#include "msgbase/area_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/bytes.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// Copies a stored text field up to its NUL; a field without one gives the empty text.
template <std::size_t width>
void get_text(const std::uint8_t* in, char (&field)[width]) {
    const auto* end = std::find(in, in + width, std::uint8_t{0});
    const std::size_t length = end == in + width ? 0 : static_cast<std::size_t>(end - in);
    // The length is at most width - 1, so the fill below always leaves at least one NUL and the
    // field is a C string.
    std::memcpy(field, in, length);
    std::memset(field + length, 0, width - length);
}

// Only a-z change and the locale plays no part, so bytes above 127 compare exactly.
char fold_ascii_letter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads one block at the current position; bytes not read are 0. Returns the bytes read,
// 0 after an error.
std::size_t read_area_block(int handle, AreaBlock block) {
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    const std::int32_t got = read_block(handle, block.data(), area_block_size);
    if (got <= 0) {
        // A failed read counts as nothing read, so whatever it left in the block is cleared before
        // decoding.
        std::fill(block.begin(), block.end(), std::uint8_t{0});
        return 0;
    }
    return static_cast<std::size_t>(got);
}

}  // namespace

void encode_area_record(const AreaRecord& record, AreaBlock block) {
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    put_u16(block.data() + area_record_length_offset, record.record_length);
    put_text(block.data() + area_tag_offset, area_tag_width, record.area_tag);
    put_u16(block.data() + area_storage_type_offset, record.storage_type);
    put_text(block.data() + area_path_offset, area_path_width, record.area_path);
}

AreaRecord decode_area_record(ConstAreaBlock block) {
    AreaRecord record{};
    record.record_length = get_u16(block.data() + area_record_length_offset);
    get_text(block.data() + area_tag_offset, record.area_tag);
    record.storage_type = get_u16(block.data() + area_storage_type_offset);
    get_text(block.data() + area_path_offset, record.area_path);
    return record;
}

LookupResult walk_area_records(const std::string& area_file,
                               const std::function<bool(const AreaRecord&, std::size_t)>& visit) {
    const Platform& os = platform();
    const int handle = os.open_file(area_file.c_str(), file_read);
    if (handle < 0) {
        return LookupResult::cannot_open;
    }
    std::uint8_t bytes[area_block_size];
    const AreaBlock block(bytes);
    std::size_t got = read_area_block(handle, block);
    AreaRecord record = decode_area_record(block);
    // The first record alone sets the distance; the length stored in later records is ignored.
    // With 1200, records start at 0, 1200 and 2400, and the 80 bytes after each block are skipped.
    const std::int64_t record_length = record.record_length;
    for (std::int64_t n = 1;; ++n) {
        if (!visit(record, got)) {
            break;
        }
        // A failed seek would read some other record in this one's place.
        const std::int64_t offset = n * record_length;
        // A length of 0 would read the first record forever. A short block ends the walk: a file
        // of 2340 bytes with length 1120 gives two records, and its last 100 bytes are not
        // visited.
        if (record_length == 0 || os.seek_file(handle, offset, SeekFrom::start) != offset ||
            (got = read_area_block(handle, block)) != area_block_size) {
            break;
        }
        record = decode_area_record(block);
    }
    os.close_file(handle);
    return LookupResult::searched;
}

bool tags_match(const char* stored, const std::string& tag) {
    // Equal lengths keep the comparison below within the stored text. An empty tag matches a
    // record whose tag decodes as empty.
    if (std::strlen(stored) != tag.size()) {
        return false;
    }
    return std::equal(tag.begin(), tag.end(), stored,
                      [](char a, char b) { return fold_ascii_letter(a) == fold_ascii_letter(b); });
}

LookupResult find_area(const std::string& area_file, const std::string& tag, AreaLookup& found) {
    // Returning false stops at the first match; without one, found keeps what the caller put in
    // it.
    return walk_area_records(area_file, [&](const AreaRecord& record, std::size_t) {
        if (!tags_match(record.area_tag, tag)) {
            return true;
        }
        found.area_path = record.area_path;
        found.storage_type = record.storage_type;
        return false;
    });
}

LookupResult read_area_records(const std::string& area_file, std::vector<AreaRecord>& records) {
    // got can be 0 only for the first record, since later ones arrive as whole blocks.
    return walk_area_records(area_file, [&](const AreaRecord& record, std::size_t got) {
        if (got > 0) {
            records.push_back(record);
        }
        return got > 0;
    });
}

bool append_area_record(const std::string& area_file, const std::string& tag,
                        std::uint16_t storage_type, const std::string& path) {
    AreaRecord record{};
    // A field needs room for its NUL, so a tag has at most 39 bytes and a path 1069. A NUL inside
    // either would cut it short when read back.
    if (tag.size() >= area_tag_width || path.empty() || path.size() >= area_path_width ||
        tag.find('\0') != std::string::npos || path.find('\0') != std::string::npos) {
        return false;
    }
    record.record_length = area_block_size;
    // copy adds no NUL; the zeroed record supplies it.
    tag.copy(record.area_tag, tag.size());
    record.storage_type = storage_type;
    path.copy(record.area_path, path.size());
    std::uint8_t bytes[area_block_size];
    encode_area_record(record, AreaBlock(bytes));

    const Platform& os = platform();
    const int handle = os.open_file(area_file.c_str(), file_write | file_create);
    if (handle < 0) {
        return false;
    }
    // The old end is kept so that a failed write can be undone from there.
    const std::int64_t end = os.seek_file(handle, 0, SeekFrom::end);
    bool written = end >= 0 && write_block(handle, bytes, area_block_size) ==
                                   static_cast<std::int32_t>(area_block_size);
    written = written && commit_handle(handle) == 0;
    if (!written && end >= 0 && os.seek_file(handle, end, SeekFrom::start) == end) {
        // Leave no part of a record behind.
        write_block(handle, nullptr, 0);
    }
    // The close stands first so that it runs after a failed write too; its own failure also makes
    // the append fail.
    return os.close_file(handle) == 0 && written;
}

}  // namespace msgbase
