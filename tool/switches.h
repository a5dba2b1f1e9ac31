// The argument scan of anspost: switches "/" + letter + value, in any order, the letter in
// either case. A bare argument continues the /f, /t or /s before it, joined by one space.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "msgbase/area_file.h"
#include "msgbase/records.h"

namespace msgbase {

// What the switches give a run. File names are kept whole.
struct Switches {
    std::string area_tag;
    std::string area_file = default_area_file;
    std::string validation_file;
    // from_name, to_name and subject as typed, "_" turned into " "; all else zero.
    MessageHeader header{};
};

enum class ScanResult { complete, tag_too_long };

// Scans every argument into switches. Unknown switches are reported on err and the scan goes
// on; a /m value longer than longest_area_tag is reported and stops it.
ScanResult scan_switches(const std::vector<std::string>& arguments, Switches& switches,
                         std::ostream& err);

}  // namespace msgbase
