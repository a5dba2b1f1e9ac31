// The posting tool's area lookup on any area definition file and tag.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_dir.h"
#include "tool/area_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace msgbase;
    const auto input = fuzz::read_area_file_input(data, size);
    const std::string path = fuzz::write_scratch_file("AREA.DAT", input.file);

    AreaLookup found;
    FUZZ_CHECK(find_area(path, input.tag, found) == LookupResult::searched);
    FUZZ_CHECK(found.area_path.size() < area_path_width);
    FUZZ_CHECK(found.area_path.find('\0') == std::string::npos);
    if (found.area_path.empty()) {
        return 0;
    }
    // The path comes from the file's bytes.
    FUZZ_CHECK(input.file.find(found.area_path) != std::string::npos);
    return 0;
}
