// The area definition file: a sequence of records of one length, the first record's
// record_length giving the distance from one record's start to the next. The tool reads one
// block of area_block_size bytes at each record's start and uses only the fields below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "msgbase/export.h"

namespace msgbase {

// The file the commands read when none is named.
inline constexpr const char* default_area_file = "AREA.DAT";

// The longest tag the commands take: anspost's /m and msgbase add-area refuse longer ones.
inline constexpr std::size_t longest_area_tag = 9;

// The zone the commands give open_interface: the records name paths, not addresses.
inline constexpr std::uint16_t area_default_zone = 1;

// The bytes of a record that are read and written.
inline constexpr std::size_t area_block_size = 1120;

// Where the fields lie in a record, and their widths.
inline constexpr std::size_t area_record_length_offset = 4;
inline constexpr std::size_t area_tag_offset = 8;
inline constexpr std::size_t area_storage_type_offset = 48;
inline constexpr std::size_t area_path_offset = 50;

inline constexpr std::size_t area_tag_width = area_storage_type_offset - area_tag_offset;
inline constexpr std::size_t area_path_width = area_block_size - area_path_offset;

// The fields of one record. A text field holds its bytes up to the NUL; a stored field with
// no NUL within its width decodes as empty, since its end is unknown.
struct AreaRecord {
    std::uint16_t record_length;
    char area_tag[area_tag_width];
    std::uint16_t storage_type;  // given unchanged to open_area
    char area_path[area_path_width];
};

// One record's bytes, as written and as read.
using AreaBlock = std::span<std::uint8_t, area_block_size>;
using ConstAreaBlock = std::span<const std::uint8_t, area_block_size>;

// Writes the fields into a block; every other byte becomes 0.
MSGBASE_API void encode_area_record(const AreaRecord& record, AreaBlock block);
// Reads the fields of a block.
MSGBASE_API AreaRecord decode_area_record(ConstAreaBlock block);

// What the lookup found: the area's path (empty when no record matched or its path is empty)
// and its storage type.
struct AreaLookup {
    std::string area_path;
    std::uint16_t storage_type = 0;
};

// searched: the file was read (whether a record matched or not); cannot_open: it could not be
// opened, or is not a regular file.
enum class LookupResult { searched, cannot_open };

// Walks the records as the lookup reads them: the first whatever its read gives, bytes not
// read counting as 0; a later one only when a whole block can be read at its start; after the
// first only when record_length is not 0. visit gets each record with the bytes read for it
// and returns false to stop the walk.
MSGBASE_API LookupResult walk_area_records(
    const std::string& area_file, const std::function<bool(const AreaRecord&, std::size_t)>& visit);

// Whether a stored tag and a tag are the same, the letters a-z and A-Z matching in either case
// and every other byte exactly.
MSGBASE_API bool tags_match(const char* stored, const std::string& tag);

// Searches the file for the first record whose tag equals the tag, the letters a-z and A-Z
// matching in either case. The first record is examined whatever its read gives, bytes not
// read counting as 0; a later record only when a whole block can be read at its start. A
// record_length of 0 ends the search after the first record.
MSGBASE_API LookupResult find_area(const std::string& area_file, const std::string& tag,
                                   AreaLookup& found);

// The records the lookup would examine, leaving out a first record of which nothing could be
// read (an empty file has none).
MSGBASE_API LookupResult read_area_records(const std::string& area_file,
                                           std::vector<AreaRecord>& records);

// Appends one record of area_block_size bytes, with record_length area_block_size, to the file,
// creating it when missing. Refuses (false) a tag or path that does not fit its field, or an
// empty path. The file's other records must have the same length.
MSGBASE_API bool append_area_record(const std::string& area_file, const std::string& tag,
                                    std::uint16_t storage_type, const std::string& path);

}  // namespace msgbase
