// Uids and message numbers: in this storage a message's uid is its number.
#include "msgbase/msgfiles/state.h"

namespace msgbase::msgfiles {

std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number) {
    if (check_area_handle(area) != 0) {
        return bad_handle_result;
    }
    set_last_error(error_none);
    return number;
}

// The first listed number equal to the uid's low 16 bits; with uid_at_or_above also the
// first above it, with uid_at_or_below also the last below it. 0 when none qualifies.
std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
    if (check_area_handle(area) != 0) {
        return bad_handle_result;
    }
    const std::vector<std::uint16_t>& numbers = state_of(area).numbers;
    const auto wanted = static_cast<std::uint16_t>(uid);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::uint16_t number = numbers[i];
        const bool last_below =
            number <= wanted && (i + 1 == numbers.size() || numbers[i + 1] > wanted);
        if (number == wanted || (mode == uid_at_or_above && number >= wanted) ||
            (mode == uid_at_or_below && last_below)) {
            set_last_error(error_none);
            return number;
        }
    }
    set_last_error(error_no_entry);
    return 0;
}

}  // namespace msgbase::msgfiles
