// The renumbering of a *.MSG area: its messages numbered 1..n in the order of their numbers,
// each header's reply links (reply_to, next_reply) following the messages they name. Every
// step is written so that a cut leaves each message under exactly one number, or in a state
// the next renumber finishes from the plan it left in the directory.
#pragma once

#include <cstdint>
#include <string>

namespace msgbase::msgfiles {

// In the area directory while a renumber is at work or was cut short: its list of moves with
// how far each got, and the next copy of a message before it takes its number.
inline constexpr char renumber_plan_name[] = "renumber.plan";
inline constexpr char renumber_copy_name[] = "renumber.tmp";

struct RenumberResult {
    std::uint32_t messages = 0;  // in the area afterwards
    std::uint32_t moved = 0;     // given another number
    std::uint32_t relinked = 0;  // kept their number, with reply links changed
};

// Finishes a renumber of the directory that was cut short, then renumbers it. An area with
// files in the way (a message file shorter than its header, two files for one number) is
// refused unchanged. False with the reason in problem.
bool renumber_msg_area(const std::string& directory, RenumberResult& result, std::string& problem);

}  // namespace msgbase::msgfiles
