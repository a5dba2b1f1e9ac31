/*
 * Runs the tool from its arguments to its exit status. Help and version requests are answered
 * first and end the run; otherwise the banner, the switches, the area lookup and the answers file
 * follow in that order, and the first failure is reported and ends the run. Only when all of them
 * have succeeded is the header composed and the message posted, so a refused run leaves no message
 * behind.
 */
#include "tool/run.h"

#include "msgbase/area_file.h"
#include "tool/message.h"
#include "tool/posting.h"
#include "tool/switches.h"
#include "tool/validation_file.h"
#include "version.h"

namespace msgbase {

namespace {

constexpr const char* banner = "ANSPOST 1.9 - posts a questionnaire as a message to the sysop\n";

constexpr const char* usage =
    "usage: anspost /mTAG /vFILE [/aAREAFILE] [/fNAME] [/tNAME] [/sSUBJECT]\n"
    "\n"
    "Posts the first 2048 bytes of FILE (a caller's questionnaire answers) as one private\n"
    "message into the area TAG of the area definition file.\n"
    "\n"
    "  /mTAG        the area's tag, at most 9 characters (required)\n"
    "  /vFILE       the questionnaire answers (required)\n"
    "  /aAREAFILE   the area definition file (default AREA.DAT)\n"
    "  /fNAME       sender (default: from the answers, third byte up to the first tab)\n"
    "  /tNAME       addressee (default Sysop)\n"
    "  /sSUBJECT    subject (default Questionnaire)\n"
    "\n"
    "Switch letters work in either case; a word without a slash continues the name or\n"
    "subject before it, and an underscore stands for a space. 'man anspost' has the details.\n";

// Text written to out has reached it; else the failure is reported on err.
bool written_out(std::ostream& out, std::ostream& err) {
    // Output may sit in the stream's buffer until now, so a full disk or a closed pipe can first
    // show at this flush. An earlier failed write also makes the test false.
    if (out.flush()) {
        return true;
    }
    err << "ANSPOST: Unable to write to standard output\n";
    return false;
}

// --help or --version as the only argument: their text, and nothing posted.
bool answers_alone(const std::vector<std::string>& arguments, std::ostream& out) {
    // Next to other arguments, --help and --version get no special treatment and go through the
    // switch scan like the rest.
    if (arguments.size() != 1) {
        return false;
    }
    if (arguments.front() == "--help") {
        out << usage;
        return true;
    }
    if (arguments.front() == "--version") {
        out << "anspost (msgbase) " << project_version << '\n';
        return true;
    }
    return false;
}

// Turns the outcome into an exit status; each failure breaks out of the switch to the one
// run_failed at the end. The message number is printed only for cannot_create_message, the one
// result that carries it.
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
    if (answers_alone(arguments, out)) {
        return written_out(out, err) ? run_succeeded : run_failed;
    }
    // A run whose banner cannot be written posts nothing: its status 1 then means no message.
    out << banner;
    if (!written_out(out, err)) {
        return run_failed;
    }

    Switches switches;
    // An unknown switch does not end the run: the scan reports it and still comes back complete.
    // Only a tag that is too long stops here.
    if (scan_switches(arguments, switches, err) != ScanResult::complete) {
        return run_failed;
    }
    // A bare /m or /v has an empty value and is treated like one that was not given.
    if (switches.validation_file.empty() || switches.area_tag.empty()) {
        err << "ANSPOST: Must define /m and /v.\n";
        return run_failed;
    }

    AreaLookup area;
    if (find_area(switches.area_file, switches.area_tag, area) != LookupResult::searched) {
        err << "ANSPOST: Unable to open area file: " << switches.area_file << '\n';
        return run_failed;
    }
    // The area file was searched, but an empty path means that no area was found for the tag.
    if (area.area_path.empty()) {
        err << "ANSPOST: " << switches.area_tag << " is not a valid message area\n";
        return run_failed;
    }

    MessageText text{};
    // The answers are read before post_message, which may make directories and create the area; an
    // unreadable file therefore leaves neither behind.
    if (!read_validation_file(switches.validation_file, text)) {
        err << "ANSPOST: Unable to open validation file: " << switches.validation_file << '\n';
        return run_failed;
    }

    // The text is needed here as well as in the posting, because it supplies the sender when /f
    // gave none.
    const MessageHeader header = compose_header(switches.header, text);
    return report_posting(post_message(area, header, text), area.area_path, err);
}

}  // namespace msgbase
