#include "tool/run.h"

#include "tool/area_file.h"
#include "tool/message.h"
#include "tool/posting.h"
#include "tool/switches.h"
#include "tool/validation_file.h"

namespace msgbase {

namespace {

constexpr const char* banner = "ANSPOST 1.9 - posts a questionnaire as a message to the sysop\n";

int report_posting(const PostOutcome& outcome, const std::string& area_path, std::ostream& err) {
    switch (outcome.result) {
        case PostResult::posted:
            return run_succeeded;
        case PostResult::cannot_open_area:
            err << "ANSPOST: Unable to open " << area_path << "!\n";
            break;
        case PostResult::cannot_create_message:
            err << "ANSPOST: Unable to write to ouptut area.  msg#" << outcome.message_number
                << '\n';
            break;
        case PostResult::cannot_write:
            err << "ANSPOST: Unable to write message to " << area_path << "!\n";
            break;
    }
    return run_failed;
}

}  // namespace

int run_anspost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    out << banner << std::flush;

    Switches switches;
    if (scan_switches(arguments, switches, err) != ScanResult::complete) {
        return run_failed;
    }
    if (switches.validation_file.empty() || switches.area_tag.empty()) {
        err << "ANSPOST: Must define /m and /v.\n";
        return run_failed;
    }

    AreaLookup area;
    if (find_area(switches.area_file, switches.area_tag, area) != LookupResult::searched) {
        err << "ANSPOST: Unable to open area file: " << switches.area_file << '\n';
        return run_failed;
    }
    if (area.area_path.empty()) {
        err << "ANSPOST: " << switches.area_tag << " is not a valid message area\n";
        return run_failed;
    }

    MessageText text{};
    if (!read_validation_file(switches.validation_file, text)) {
        err << "ANSPOST: Unable to open validation file: " << switches.validation_file << '\n';
        return run_failed;
    }

    const MessageHeader header = compose_header(switches.header, text);
    return report_posting(post_message(area, header, text), area.area_path, err);
}

}  // namespace msgbase
