// export AREA --format mbox|json|text: every message of an area, written as it is read.
#include <optional>
#include <string>

#include "cli/address_kludges.h"
#include "cli/area_target.h"
#include "cli/charset.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "cli/mbox_write.h"
#include "cli/message_output.h"
#include "cli/messages.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "export";

enum class Format { mbox, json, text };

std::optional<Format> format_named(const std::string& name) {
    if (name == "mbox") {
        return Format::mbox;
    }
    if (name == "json") {
        return Format::json;
    }
    if (name == "text") {
        return Format::text;
    }
    return std::nullopt;
}

}  // namespace

int run_export(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    const std::string format_name = options.value("--format").value_or("mbox");
    const std::optional<Format> format = format_named(format_name);
    if (!format) {
        return report_failure(sinks.err, command,
                              terminal_line(format_name) + " is no format: mbox, json or text");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    if (!choice || !area.open(*choice, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    std::optional<JsonWriter> json;
    if (*format == Format::json) {
        json.emplace(sinks.out);
        json->begin_object();
        json->key("path");
        json->string(choice->path);
        json->key("storage");
        json->string((choice->storage_type & type_squish) != 0 ? "squish" : "msg");
        json->key("messages");
        json->begin_array();
    }
    bool whole = true;
    const bool msg_storage = (choice->storage_type & type_squish) == 0;
    WholeMessage message{};
    const auto write = [&](AreaHandle* walked, const MessageSummary& summary) {
        if (!sinks.out) {
            return;  // the output failed; the run reports it at its end
        }
        if (!read_whole_message(walked, summary.number, message, problem)) {
            report_failure(sinks.err, command, problem);
            whole = false;
            return;
        }
        const MessageHeader& header = message.summary.header;
        switch (*format) {
            case Format::mbox:
                write_mbox_entry(header,
                                 msg_storage ? without_folded_addresses(message.control, header)
                                             : message.control,
                                 message.text, sinks.out);
                break;
            case Format::json:
                write_message_json(message, *json);
                break;
            case Format::text: {
                std::optional<std::string> charset;
                std::string unknown;
                shown_charset("auto", message.control, charset, unknown);
                write_message_text(message, charset, sinks.out);
                sinks.out << '\n';
                break;
            }
        }
    };
    whole = walk_messages(
                area.handle(), *choice, write,
                [&](const std::string& found) { report_failure(sinks.err, command, found); }) &&
            whole;
    if (json) {
        json->end_array();
        json->end_object();
    }
    if (!area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    return whole ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
