// Appending messages to an area through the library, as anspost posts: the area is opened
// (made when missing) and each message created as a new one and written whole. A Squish
// base is held locked for a short stretch of messages at a time, so that other writers,
// who wait for the lock a bounded time, get their turn.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/area_target.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli {

class AreaWriter {
  public:
    AreaWriter() = default;
    ~AreaWriter();
    AreaWriter(const AreaWriter&) = delete;
    AreaWriter& operator=(const AreaWriter&) = delete;

    // False with the problem when the area cannot be opened or made.
    bool open(const AreaChoice& choice, std::string& problem);
    // Writes one new message; false with the problem when it was not written whole.
    bool append(const MessageHeader& header, std::string_view control, std::string_view text,
                std::string& problem);
    // Releases the lock and closes the area; false with the problem when either failed.
    bool close(std::string& problem);

  private:
    bool release(std::string& problem);

    AreaHandle* area_ = nullptr;
    bool interface_open_ = false;
    bool locked_ = false;
    std::chrono::steady_clock::time_point locked_at_{};
};

}  // namespace msgbase::cli
