/*
 * Adds the members that identify a message to a JSON object that the caller has begun and must
 * end; header fields go through field_text first.
 */
#include "cli/summary_json.h"

#include "cli/header_text.h"

namespace msgbase::cli {

void write_summary_members(JsonWriter& json, const MessageSummary& summary) {
    const MessageHeader& header = summary.header;
    json.key("number");
    json.number(summary.number);
    json.key("uid");
    json.number(summary.uid);
    json.key("from");
    json.string(field_text(header.from_name));
    json.key("to");
    json.string(field_text(header.to_name));
    json.key("subject");
    json.string(field_text(header.subject));
}

}  // namespace msgbase::cli
