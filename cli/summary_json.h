// The members that every message object of the JSON output begins with, so that list and
// show describe a message alike.
#pragma once

#include "cli/json.h"
#include "cli/messages.h"

namespace msgbase::cli {

// number, uid, from, to and subject, as members of the object being written.
void write_summary_members(JsonWriter& json, const MessageSummary& summary);

}  // namespace msgbase::cli
