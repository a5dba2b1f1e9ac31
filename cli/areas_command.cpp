// areas [FILE]: the records of an area definition file.
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/file_kind.h"
#include "cli/json.h"
#include "msgbase/area_file.h"

namespace msgbase::cli {

namespace {

// Tests one bit, so other bits in the type, such as the echo bit, do not change the word.
const char* storage_word(std::uint16_t storage_type) {
    return (storage_type & type_squish) != 0 ? "squish" : "msg";
}

bool is_echo(std::uint16_t storage_type) {
    return (storage_type & type_echo) != 0;
}

// Tags and paths come from the file, so they pass through terminal_line before they are shown; the
// tag does so before column, which then lays out the text really printed. With no records only the
// heading is written.
void write_table(const std::vector<AreaRecord>& records, std::ostream& out) {
    out << column("TAG", 10) << column("STORAGE", 8) << column("ECHO", 5) << "PATH\n";
    for (const AreaRecord& record : records) {
        out << column(terminal_line(record.area_tag), 10)
            << column(storage_word(record.storage_type), 8)
            << column(is_echo(record.storage_type) ? "yes" : "no", 5)
            << terminal_line(record.area_path) << '\n';
    }
}

// Unlike the table, this hands tags and paths to the JsonWriter as read, without terminal_line.
// With no records, areas is still written, as an empty array.
void write_json(const std::string& file, const std::vector<AreaRecord>& records,
                std::ostream& out) {
    JsonWriter json(out);
    json.begin_object();
    json.key("area_file");
    json.string(file);
    json.key("areas");
    json.begin_array();
    for (const AreaRecord& record : records) {
        json.begin_object();
        json.key("tag");
        json.string(record.area_tag);
        json.key("storage");
        json.string(storage_word(record.storage_type));
        json.key("echo");
        json.boolean(is_echo(record.storage_type));
        // The whole number is given as well, since the two values above tell only of the Squish
        // and echo bits.
        json.key("storage_type");
        json.number(record.storage_type);
        json.key("path");
        json.string(record.area_path);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

}  // namespace

int run_areas(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() > 1) {
        return report_failure(sinks.err, "areas", "takes at most one area file");
    }
    const std::string file =
        options.positionals.empty() ? default_area_file : options.positionals.front();
    std::vector<AreaRecord> records;
    // The records are read before the first output, so a file that cannot be opened leaves
    // sinks.out untouched.
    if (read_area_records(file, records) != LookupResult::searched) {
        return report_failure(
            sinks.err, "areas",
            "cannot open the area file " + terminal_line(file) + not_a_file(file));
    }
    if (options.has("--json")) {
        write_json(file, records, sinks.out);
    } else {
        write_table(records, sinks.out);
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
