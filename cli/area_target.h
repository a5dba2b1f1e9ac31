// The area a command works on: a tag looked up in the area definition file as anspost looks
// it up, or a path given with its storage. The area is opened for reading only: it must
// exist, and nothing is created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli {

inline constexpr char default_area_file[] = "AREA.DAT";

struct AreaChoice {
    std::string path;
    std::uint16_t storage_type = 0;  // as open_area takes it
};

// From the AREA argument and --area-file, --squish and --msg. None with the problem (outside
// bytes in it made safe) when the choice is contradictory, the area file cannot be opened or
// the tag names no area.
std::optional<AreaChoice> choose_area(const std::string& area, const ParsedOptions& options,
                                      std::string& problem);

// choose_area for a command that takes exactly one positional argument, the AREA.
std::optional<AreaChoice> choose_the_area(const ParsedOptions& options, std::string& problem);

// An area opened with area_open_existing inside open_interface / close_interface; closed at
// the end of its scope if close() was not called.
class ReadArea {
  public:
    ReadArea() = default;
    ~ReadArea();
    ReadArea(const ReadArea&) = delete;
    ReadArea& operator=(const ReadArea&) = delete;

    // False with the problem when the area cannot be opened.
    bool open(const AreaChoice& choice, std::string& problem);
    // False with the problem when close_area fails.
    bool close(std::string& problem);
    AreaHandle* handle() const { return area_; }

  private:
    AreaHandle* area_ = nullptr;
    bool interface_open_ = false;
};

}  // namespace msgbase::cli
