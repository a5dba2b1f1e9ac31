/*
 * Streams the result through one JsonWriter in a fixed member order; when nothing was killed the
 * array is still written, as in "killed":[],"message_count":4, so a reader finds the same members
 * each time.
 */
#include "cli/killed_json.h"

#include "cli/json.h"

namespace msgbase::cli {

void write_killed_json(const AreaChoice& area, std::span<const KilledMessage> killed,
                       std::uint32_t message_count, std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    write_area_members(json, area.path, area.storage_type);
    json.key("killed");
    json.begin_array();
    for (const KilledMessage& message : killed) {
        json.begin_object();
        json.key("number");
        json.number(message.number);
        json.key("uid");
        json.number(message.uid);
        json.end_object();
    }
    json.end_array();
    json.key("message_count");
    json.number(message_count);
    json.end_object();
}

}  // namespace msgbase::cli
