// The result of every step inside the Squish driver: success, or the error the operation
// fails with. Only the table's wrapper turns it into a result and last_error.
#pragma once

#include <cstdint>
#include <optional>

#include "msgbase/msgbase.h"

namespace msgbase::squish {

class [[nodiscard]] Status {
  public:
    constexpr Status() = default;
    static constexpr Status failure(std::uint16_t error) { return Status(error); }
    // A failure that leaves last_error as it was (a refused lock, a call out of order).
    static constexpr Status refused() { return Status(keep_last_error); }

    constexpr bool ok() const { return error_ == error_none; }
    constexpr explicit operator bool() const { return ok(); }
    // The value for last_error; none for a refusal.
    constexpr std::optional<std::uint16_t> error() const {
        return error_ == keep_last_error ? std::nullopt : std::optional<std::uint16_t>(error_);
    }

  private:
    static constexpr std::uint16_t keep_last_error = 0xFFFF;

    constexpr explicit Status(std::uint16_t error) : error_(error) {}

    std::uint16_t error_ = error_none;
};

inline constexpr Status success{};

}  // namespace msgbase::squish
