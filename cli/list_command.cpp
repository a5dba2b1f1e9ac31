// list AREA: one line per message.
#include <charconv>
#include <iterator>
#include <optional>
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/header_text.h"
#include "cli/json.h"
#include "cli/list_filter.h"
#include "cli/messages.h"
#include "cli/summary_json.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "list";
constexpr std::size_t name_width = 21;

// Pads on the left only: 42 in a width of 6 gets four spaces. A longer value is written whole,
// never cut, and pushes the rest of the line to the right.
void append_right_aligned(std::string& out, std::uint32_t value, std::size_t width) {
    // Ten digits hold the largest value, 4294967295, so to_chars cannot run out of room.
    char digits[10];
    const std::size_t length =
        static_cast<std::size_t>(std::to_chars(digits, std::end(digits), value).ptr - digits);
    if (length < width) {
        out.append(width - length, ' ');
    }
    out.append(digits, length);
}

// Writes each message as it is given: a table of one line each, or one JSON object.
class Listing {
  public:
    // JSON mode leaves the object and its messages array open here; finish() closes them, so it
    // must run after the last add().
    Listing(const AreaChoice& area, bool json, std::ostream& out)
        : out_(out), json_(json ? std::make_optional<JsonWriter>(out) : std::nullopt) {
        if (!json_) {
            // The heading follows the widths in add(): NUMBER fills 6 columns, and the five spaces
            // with UID make one separator plus 7.
            out_ << "NUMBER     UID  WRITTEN                SIZE  " << column("FROM", name_width)
                 << column("TO", name_width) << "SUBJECT\n";
            return;
        }
        json_->begin_object();
        json_->key("path");
        json_->string(area.path);
        json_->key("storage");
        json_->string((area.storage_type & type_squish) != 0 ? "squish" : "msg");
        json_->key("messages");
        json_->begin_array();
    }

    void add(const MessageSummary& message) {
        const MessageHeader& header = message.header;
        if (!json_) {
            // One line built in a buffer kept from line to line, then written at once.
            std::string& line = line_;
            line.clear();
            append_right_aligned(line, message.number, 6);
            line += ' ';
            append_right_aligned(line, message.uid, 7);
            line += "  ";
            append_stamp_text(line, header.written);
            if (!message.zone.empty()) {
                line += ' ';  // as zoned_stamp_text gives it
                line += message.zone;
            }
            line += ' ';
            append_right_aligned(line, message.text_size, 7);
            line += "  ";
            append_terminal_column(line, field_text(header.from_name), name_width);
            append_terminal_column(line, field_text(header.to_name), name_width);
            append_terminal_line(line, field_text(header.subject));
            line += '\n';
            out_ << line;
            return;
        }
        json_->begin_object();
        write_summary_members(*json_, message);
        json_->key("written");
        json_->string(stamp_text(header.written));
        // The zone member is left out, not written empty, when the message has none.
        if (!message.zone.empty()) {
            json_->key("zone");
            json_->string(message.zone);
        }
        json_->key("text_size");
        json_->number(message.text_size);
        json_->end_object();
    }

    // Closes in the reverse order of the constructor; with the outer object JsonWriter also ends
    // the line. The table needs no ending.
    void finish() {
        if (json_) {
            json_->end_array();
            json_->end_object();
        }
    }

  private:
    std::ostream& out_;
    // Also the mode flag: empty means the table.
    std::optional<JsonWriter> json_;
    std::string line_;
};

}  // namespace

int run_list(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    std::string problem;
    // Bad filter options are refused before the area is opened.
    const std::optional<ListFilter> filter = ListFilter::from_options(options, problem);
    if (!filter) {
        return report_failure(sinks.err, command, problem);
    }
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    // The || keeps open() from running without a choice, and problem then holds the reason of
    // whichever step failed.
    if (!choice || !area.open(*choice, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    // Built only once the area is open, because the constructor already writes the heading or the
    // start of the JSON.
    Listing listing(*choice, options.has("--json"), sinks.out);
    std::uint64_t shown = 0;
    const bool whole = walk_messages(
        area.handle(), *choice,
        [&](AreaHandle*, const MessageSummary& message) {
            if (filter->matches(message)) {
                listing.add(message);
                // Counts matches, not messages visited, so --limit 2 is full after the second
                // message shown, however many were passed over.
                ++shown;
            }
        },
        [&](const std::string& found) { report_failure(sinks.err, command, found); },
        [&] { return filter->full(shown); });
    // Before close(), so that the JSON is complete even when closing fails.
    listing.finish();
    if (!area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    return whole ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
