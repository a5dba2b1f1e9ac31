// import AREA FILE [--json]: the messages of an mbox appended to an area, or a text file as one
// message.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "cli/area_target.h"
#include "cli/area_writer.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/json.h"
#include "cli/mbox_read.h"
#include "cli/messages.h"
#include "msgbase/area_file.h"
#include "msgbase/dates.h"

namespace msgbase::cli {

namespace {

// run_import works in two stages: the source is checked in full, as one text message or entry by
// entry, and only then is the area opened and written.
constexpr char command[] = "import";

bool text_mode(const ParsedOptions& options) {
    return options.value("--from") || options.value("--to") || options.value("--subject");
}

template <std::size_t width>
bool set_field(char (&field)[width], const std::string& value, const char* option,
               std::string& problem) {
    // The limit leaves room for the closing NUL: an 8-byte field takes a value of 7 bytes and
    // refuses one of 8 instead of cutting it.
    if (value.size() >= width) {
        problem = std::string(option) + " holds " + std::to_string(value.size()) +
                  " bytes; the field holds at most " + std::to_string(width - 1);
        return false;
    }
    // std::string::copy adds no NUL, so the rest of the field must be zero already; text_message
    // resets the message before it fills the fields.
    value.copy(field, width - 1);
    return true;
}

// The text file as one message from the options; false with the problem.
bool text_message(std::ifstream& file, const ParsedOptions& options, MessageParts& message,
                  std::string& problem) {
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (file.bad()) {
        problem = "cannot read the file";
        return false;
    }
    if (bytes.size() > largest_message_part) {
        problem = "the file is larger than a message may be";
        return false;
    }
    message = MessageParts{};
    MessageHeader& header = message.header;
    // The chain stops at the first value that is too long, so problem names that option. Without
    // --to the message goes to All; sender and subject default to empty.
    if (!set_field(header.from_name, options.value("--from").value_or(""), "--from", problem) ||
        !set_field(header.to_name, options.value("--to").value_or("All"), "--to", problem) ||
        !set_field(header.subject, options.value("--subject").value_or(""), "--subject", problem)) {
        return false;
    }
    header.attributes = attr_local;
    header.origin.zone = area_default_zone;
    header.destination.zone = area_default_zone;
    header.written = current_stamp();
    header.arrived = header.written;
    text_file_message(bytes, message);
    return true;
}

// Every entry parsed before anything is written, so that a bad one changes nothing.
bool check_mbox(std::ifstream& file, const std::string& name, std::uint32_t& entries,
                std::string& problem) {
    MboxReader reader(file);
    std::string entry;
    MessageParts message;
    entries = 0;
    while (reader.next(entry)) {
        // Counted before parsing, so the number in the problem is the entry's place from 1: a bad
        // third entry is reported as message 3.
        ++entries;
        if (!parse_mbox_entry(entry, message, problem)) {
            problem = "message " + std::to_string(entries) + " of " + terminal_line(name) + ": " +
                      problem;
            return false;
        }
    }
    // Asked once next() has returned false, since that alone does not tell a file of the wrong
    // kind from the end of the entries.
    if (reader.not_mbox()) {
        problem = terminal_line(name) +
                  " is no mbox: it does not begin with a From line (--from, --to and --subject "
                  "import a text file as one message)";
        return false;
    }
    if (file.bad()) {
        problem = "cannot read " + terminal_line(name);
        return false;
    }
    return true;
}

void write_json(const std::string& name, bool as_text, const AreaChoice& area,
                std::uint32_t written, std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    json.key("source");
    json.begin_object();
    json.key("path");
    json.string(name);
    json.key("format");
    json.string(as_text ? "text" : "mbox");
    json.end_object();
    json.key("destination");
    json.begin_object();
    write_area_members(json, area.path, area.storage_type);
    json.end_object();
    json.key("messages_written");
    json.number(written);
    json.end_object();
}

}  // namespace

// Checks the arguments and the source before it opens the area. A failure while appending leaves
// the import partial: the function reports how many messages went in and does not take them back.
int run_import(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 2) {
        return report_failure(sinks.err, command, "needs AREA and FILE");
    }
    const std::string& name = options.positionals[1];
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    // An empty kind means that the name may be opened. Otherwise the stream stays closed, and the
    // test below reports both cases, with kind as the ending of the message.
    const std::string kind = not_a_file(name);
    std::ifstream file;
    if (kind.empty()) {
        file.open(name, std::ios::binary);
    }
    if (!file.is_open()) {
        return report_failure(sinks.err, command, "cannot open " + terminal_line(name) + kind);
    }
    MessageParts message;
    std::uint32_t entries = 0;
    const bool as_text = text_mode(options);
    // In text mode this fills message for the append below; in mbox mode it only counts the
    // entries, and each is parsed again when it is written.
    if (as_text ? !text_message(file, options, message, problem)
                : !check_mbox(file, name, entries, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    AreaWriter area;
    if (!area.open(*choice, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    std::uint32_t written = 0;
    bool whole = true;
    if (as_text) {
        whole = area.append(message.header, message.control, message.text, problem);
        written = whole ? 1 : 0;
    } else {
        // The checking pass has run the stream to its end. clear() comes first because seekg does
        // nothing on a stream whose failbit is set.
        file.clear();
        file.seekg(0);
        MboxReader reader(file);
        std::string entry;
        while (whole && reader.next(entry)) {
            // The && keeps an entry that does not parse from being appended, and the failure ends
            // the loop with written still counting only the appended ones.
            whole = parse_mbox_entry(entry, message, problem) &&
                    area.append(message.header, message.control, message.text, problem);
            written += whole ? 1 : 0;
        }
        // The file is read twice: five entries checked but four written means that it changed in
        // between.
        if (whole && written != entries) {
            problem = terminal_line(name) + " changed while it was imported";
            whole = false;
        }
    }
    // Kept apart from problem so that a failing close does not replace an earlier reason. The area
    // is closed after a failed append too.
    std::string close_problem;
    if (!area.close(close_problem)) {
        whole = false;
        problem = problem.empty() ? close_problem : problem;
    }
    if (!whole) {
        report_failure(sinks.err, command, problem);
        return report_failure(sinks.err, command,
                              "stopped after " + std::to_string(written) + " messages imported");
    }
    if (options.has("--json")) {
        write_json(name, as_text, *choice, written, sinks.out);
    } else {
        sinks.out << written << " messages imported\n";
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
