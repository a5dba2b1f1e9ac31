// Which messages list shows: --from, --to and --subject (a part of the field, letters in
// either case), --since and --until (the day written, YYYY-MM-DD, both days included) and
// --limit N (the first N that match).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/messages.h"
#include "cli/options.h"

namespace msgbase::cli {

class ListFilter {
  public:
    // None with the problem (outside bytes made safe) when an option's value is not valid.
    static std::optional<ListFilter> from_options(const ParsedOptions& options,
                                                  std::string& problem);

    bool matches(const MessageSummary& message) const;
    // True once `shown` messages reach the limit.
    bool full(std::uint64_t shown) const { return limit_ && shown >= *limit_; }

  private:
    std::optional<std::string> from_;
    std::optional<std::string> to_;
    std::optional<std::string> subject_;
    std::optional<std::uint16_t> since_;  // DosStamp date words
    std::optional<std::uint16_t> until_;
    std::optional<std::uint32_t> limit_;
};

}  // namespace msgbase::cli
