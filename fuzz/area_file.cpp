// The posting tool's area lookup on any area definition file and tag, against the same
// search done the plain way over the bytes in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_dir.h"
#include "msgbase/area_file.h"

namespace {

using namespace msgbase;

// The file's bytes, 0 past its end.
class FileBytes {
  public:
    explicit FileBytes(const std::string& bytes) : bytes_(bytes) {}

    std::uint8_t at(std::size_t offset) const {
        return offset < bytes_.size() ? static_cast<std::uint8_t>(bytes_[offset]) : 0;
    }
    std::uint16_t u16(std::size_t offset) const {
        return static_cast<std::uint16_t>(at(offset) | at(offset + 1) << 8);
    }
    // A text field up to its NUL; empty when it has none within its width.
    std::string text(std::size_t offset, std::size_t width) const {
        std::string field;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = static_cast<char>(at(offset + i));
            if (c == '\0') {
                return field;
            }
            field.push_back(c);
        }
        return {};
    }
    bool has_block_at(std::size_t offset) const {
        return offset + area_block_size <= bytes_.size();
    }

  private:
    const std::string& bytes_;
};

bool same_tag(const std::string& stored, const std::string& tag) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (stored.size() != tag.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (fold(stored[i]) != fold(tag[i])) {
            return false;
        }
    }
    return true;
}

// Record n starts at n times the first record's length; the first is examined whatever the
// file holds, a later one only when a whole block lies at its start.
AreaLookup plain_lookup(const std::string& file, const std::string& tag) {
    const FileBytes bytes(file);
    const std::size_t record_length = bytes.u16(area_record_length_offset);
    for (std::size_t n = 0;; ++n) {
        const std::size_t start = n * record_length;
        if (n > 0 && (record_length == 0 || !bytes.has_block_at(start))) {
            return {};
        }
        if (same_tag(bytes.text(start + area_tag_offset, area_tag_width), tag)) {
            return {bytes.text(start + area_path_offset, area_path_width),
                    bytes.u16(start + area_storage_type_offset)};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::read_area_file_input(data, size);
    const std::string path = fuzz::write_scratch_file("AREA.DAT", input.file);

    AreaLookup found;
    FUZZ_CHECK(find_area(path, input.tag, found) == LookupResult::searched);
    const AreaLookup expected = plain_lookup(input.file, input.tag);
    FUZZ_CHECK(found.area_path == expected.area_path);
    FUZZ_CHECK(found.storage_type == expected.storage_type);
    return 0;
}
