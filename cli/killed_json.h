// The JSON result of kill and purge: the area, the messages killed and the messages left.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>

#include "cli/area_target.h"

namespace msgbase::cli {

struct KilledMessage {
    std::uint32_t number;  // as the area was numbered when the command began
    std::uint32_t uid;
};

// One object: path, storage, killed (number and uid of each, in the order given) and
// message_count, the messages the area holds afterwards.
void write_killed_json(const AreaChoice& area, std::span<const KilledMessage> killed,
                       std::uint32_t message_count, std::ostream& out);

}  // namespace msgbase::cli
