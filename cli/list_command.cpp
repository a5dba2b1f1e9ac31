// list AREA: one line per message.
#include <iomanip>
#include <sstream>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/header_text.h"
#include "cli/json.h"
#include "cli/messages.h"
#include "cli/summary_json.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "list";
constexpr std::size_t name_width = 21;

std::string right_aligned(std::uint32_t value, int width) {
    std::ostringstream text;
    text << std::setw(width) << value;
    return text.str();
}

void write_table(const std::vector<MessageSummary>& messages, std::ostream& out) {
    out << "NUMBER     UID  WRITTEN                SIZE  " << column("FROM", name_width)
        << column("TO", name_width) << "SUBJECT\n";
    for (const MessageSummary& message : messages) {
        const MessageHeader& header = message.header;
        out << right_aligned(message.number, 6) << ' ' << right_aligned(message.uid, 7) << "  "
            << stamp_text(header.written) << ' ' << right_aligned(message.text_size, 7) << "  "
            << column(terminal_line(field_text(header.from_name)), name_width)
            << column(terminal_line(field_text(header.to_name)), name_width)
            << terminal_line(field_text(header.subject)) << '\n';
    }
}

void write_json(const AreaChoice& area, const std::vector<MessageSummary>& messages,
                std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    json.key("path");
    json.string(area.path);
    json.key("storage");
    json.string((area.storage_type & type_squish) != 0 ? "squish" : "msg");
    json.key("messages");
    json.begin_array();
    for (const MessageSummary& message : messages) {
        const MessageHeader& header = message.header;
        json.begin_object();
        write_summary_members(json, message);
        json.key("written");
        json.string(stamp_text(header.written));
        json.key("text_size");
        json.number(message.text_size);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

}  // namespace

int run_list(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    std::vector<MessageSummary> messages;
    if (!choice || !area.open(*choice, problem) ||
        !list_messages(area.handle(), messages, problem) || !area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    if (options.has("--json")) {
        write_json(*choice, messages, sinks.out);
    } else {
        write_table(messages, sinks.out);
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
