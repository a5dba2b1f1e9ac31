// An existing area opened for changing it, for the commands that kill messages: opened with
// area_open_existing (nothing is created), locked with a bounded wait for the other writers
// of a Squish base, unlocked and closed at the end of its scope if the command did not.
#pragma once

#include <string>

#include "cli/area_target.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli {

class WriteArea {
  public:
    WriteArea() = default;
    ~WriteArea();
    WriteArea(const WriteArea&) = delete;
    WriteArea& operator=(const WriteArea&) = delete;

    // False with the problem when the area cannot be opened.
    bool open(const AreaChoice& choice, std::string& problem);
    // lock_area, tried again while another process holds the Squish byte lock, up to the
    // library's lock wait. False with the problem when it was not taken.
    bool lock(std::string& problem);
    // unlock_area (a Squish base saves the held work there), then close_area. False with the
    // problem when either fails.
    bool finish(std::string& problem);
    AreaHandle* handle() const { return area_; }

  private:
    AreaHandle* area_ = nullptr;
    bool locked_ = false;
    bool interface_open_ = false;
};

}  // namespace msgbase::cli
