// show AREA N: one message whole: its header, its control information and its text.
#include <charconv>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/header_text.h"
#include "cli/json.h"
#include "cli/messages.h"
#include "cli/summary_json.h"
#include "msgbase/control.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "show";

// A message number: decimal digits only, 1 up to below the special numbers.
std::optional<std::uint32_t> message_number(const std::string& text) {
    std::uint32_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc{} || stop != end || number == 0 || number >= msg_next) {
        return std::nullopt;
    }
    return number;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

void write_text(const WholeMessage& message, std::ostream& out) {
    const MessageSummary& summary = message.summary;
    const MessageHeader& header = summary.header;
    out << "Message:    " << summary.number << " (uid " << summary.uid << ")\n"
        << "From:       " << terminal_line(field_text(header.from_name)) << " ("
        << address_text(header.origin) << ")\n"
        << "To:         " << terminal_line(field_text(header.to_name)) << " ("
        << address_text(header.destination) << ")\n"
        << "Subject:    " << terminal_line(field_text(header.subject)) << '\n'
        << "Written:    " << stamp_text(header.written) << '\n'
        << "Arrived:    " << stamp_text(header.arrived) << '\n';
    if (!field_text(header.fts_date).empty()) {
        out << "Date text:  " << terminal_line(field_text(header.fts_date)) << '\n';
    }
    out << "Attributes: " << joined(attribute_names(header.attributes)) << '\n';
    if (header.reply_to != 0) {
        out << "Reply to:   " << header.reply_to << '\n';
    }
    const std::vector<std::uint32_t> replies = replies_of(header);
    if (!replies.empty()) {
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
    out << "Text:       " << message.text.size() << " bytes\n" << terminal_text(message.text);
}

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

void write_json(const WholeMessage& message, std::ostream& out) {
    const MessageSummary& summary = message.summary;
    const MessageHeader& header = summary.header;
    JsonWriter json(out);
    json.begin_object();
    write_summary_members(json, summary);
    json.key("origin");
    write_address(json, header.origin);
    json.key("destination");
    write_address(json, header.destination);
    json.key("written");
    json.string(stamp_text(header.written));
    json.key("arrived");
    json.string(stamp_text(header.arrived));
    json.key("date_text");
    json.string(field_text(header.fts_date));
    json.key("attributes");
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
    json.string(message.control);
    json.key("kludges");
    json.begin_array();
    for (const std::string& kludge : kludges_of(message.control)) {
        json.string(kludge.front() == kludge_start ? kludge.substr(1) : kludge);
    }
    json.end_array();
    json.key("text");
    json.string(message.text);
    json.end_object();
}

}  // namespace

int run_show(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 2) {
        return report_failure(sinks.err, command, "needs AREA and a message number");
    }
    const std::optional<std::uint32_t> number = message_number(options.positionals[1]);
    if (!number) {
        return report_failure(sinks.err, command,
                              terminal_line(options.positionals[1]) + " is not a message number");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    WholeMessage message{};
    if (!choice || !area.open(*choice, problem) ||
        !read_whole_message(area.handle(), *number, message, problem) || !area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    if (options.has("--json")) {
        write_json(message, sinks.out);
    } else {
        write_text(message, sinks.out);
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
