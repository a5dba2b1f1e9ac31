/*
 * Prints one whole message in two forms. The text form may convert names, subject and body to
 * UTF-8 and then passes outside text through the terminal escapes; the JSON form hands the stored
 * bytes to the writer with no conversion. Both take the header from the message's summary and
 * split the control information with kludges_of.
 */
#include "cli/message_output.h"

#include <string_view>
#include <vector>

#include "cli/charset.h"
#include "cli/escape.h"
#include "cli/header_text.h"
#include "cli/summary_json.h"
#include "msgbase/control.h"

namespace msgbase::cli {

namespace {

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

}  // namespace

// A message that names no zone gets the bare stamp, with no trailing space.
std::string zoned_stamp_text(DosStamp stamp, const MessageSummary& summary) {
    return stamp_text(stamp) + (summary.zone.empty() ? "" : " " + summary.zone);
}

void write_message_text(const WholeMessage& message, const std::optional<std::string>& charset,
                        std::ostream& out) {
    const MessageSummary& summary = message.summary;
    const MessageHeader& header = summary.header;
    // Conversion comes before terminal_line and terminal_text, so that the escaping sees the very
    // bytes that would be printed.
    const auto shown = [&](std::string_view stored) {
        return charset ? to_utf8_keeping_bytes(stored, *charset) : std::string(stored);
    };
    out << "Message:    " << summary.number << " (uid " << summary.uid << ")\n"
        << "From:       " << terminal_line(shown(field_text(header.from_name))) << " ("
        << address_text(header.origin) << ")\n"
        << "To:         " << terminal_line(shown(field_text(header.to_name))) << " ("
        << address_text(header.destination) << ")\n"
        << "Subject:    " << terminal_line(shown(field_text(header.subject))) << '\n'
        << "Written:    " << zoned_stamp_text(header.written, summary) << '\n'
        << "Arrived:    " << zoned_stamp_text(header.arrived, summary) << '\n';
    if (!field_text(header.fts_date).empty()) {
        // The date text and the kludges below are escaped but not converted, whatever `charset`
        // says.
        out << "Date text:  " << terminal_line(field_text(header.fts_date)) << '\n';
    }
    out << "Attributes: " << joined(attribute_names(header.attributes)) << '\n';
    // A reply_to of 0 means no link and is left out here, while the JSON form writes the 0.
    if (header.reply_to != 0) {
        out << "Reply to:   " << header.reply_to << '\n';
    }
    const std::vector<std::uint32_t> replies = replies_of(header);
    if (!replies.empty()) {
        // One space short of the column, because each number brings its own space in front.
        out << "Replies:   ";
        for (const std::uint32_t reply : replies) {
            out << ' ' << reply;
        }
        out << '\n';
    }
    out << "Control:\n";
    for (const std::string& kludge : kludges_of(message.control)) {
        out << "  " << terminal_line(kludge) << '\n';
    }
    // The count is of the stored bytes; the converted text printed after it can be longer.
    out << "Text:       " << message.text.size() << " bytes\n"
        << terminal_text(shown(message.text));
}

namespace {

void write_address(JsonWriter& json, const NetAddress& address) {
    json.begin_object();
    json.key("zone");
    json.number(address.zone);
    json.key("net");
    json.number(address.net);
    json.key("node");
    json.number(address.node);
    json.key("point");
    json.number(address.point);
    json.end_object();
}

}  // namespace

void write_message_json(const WholeMessage& message, JsonWriter& json) {
    const MessageSummary& summary = message.summary;
    const MessageHeader& header = summary.header;
    json.begin_object();
    // Adds its members to the object opened just above, so it has to stay between begin_object and
    // end_object.
    write_summary_members(json, summary);
    json.key("origin");
    write_address(json, header.origin);
    json.key("destination");
    write_address(json, header.destination);
    json.key("written");
    json.string(stamp_text(header.written));
    json.key("arrived");
    json.string(stamp_text(header.arrived));
    // The zone is the one member here that is left out when empty; the others are written even
    // when they are 0, empty text or an empty array.
    if (!summary.zone.empty()) {
        json.key("zone");
        json.string(summary.zone);
    }
    json.key("date_text");
    json.string(field_text(header.fts_date));
    json.key("attributes");
    // The number keeps the whole attribute value, whatever names are listed for it next.
    json.number(header.attributes);
    json.key("attribute_names");
    json.begin_array();
    for (const std::string& name : attribute_names(header.attributes)) {
        json.string(name);
    }
    json.end_array();
    json.key("reply_to");
    json.number(header.reply_to);
    json.key("replies");
    json.begin_array();
    for (const std::uint32_t reply : replies_of(header)) {
        json.number(reply);
    }
    json.end_array();
    json.key("control");
    // The control information goes out whole, 0x01 bytes included, so that it can be had exactly;
    // the array after it is the same split up for easier use.
    json.string(message.control);
    json.key("kludges");
    json.begin_array();
    for (const std::string& kludge : kludges_of(message.control)) {
        // Only a leading start byte is taken off; a piece that begins without one is given whole.
        // front() needs a piece that is not empty.
        json.string(kludge.front() == kludge_start ? kludge.substr(1) : kludge);
    }
    json.end_array();
    json.key("text");
    json.string(message.text);
    json.end_object();
}

}  // namespace msgbase::cli
