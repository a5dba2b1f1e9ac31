#include "cli/run.h"

#include <algorithm>
#include <string_view>

#include "cli/commands.h"
#include "cli/escape.h"

namespace msgbase::cli {

namespace {

constexpr char usage[] =
    "usage: msgbase COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Sets up the areas anspost posts into and shows what is in them.\n"
    "\n"
    "commands:\n"
    "  areas [FILE]                     the records of an area definition file\n"
    "  add-area FILE TAG PATH           append an area record that anspost finds\n"
    "  list AREA                        one line per message\n"
    "  show AREA NUMBER                 one message: header, control information, text\n"
    "  check AREA                       the problems of a base; status 1 when damaged\n"
    "\n"
    "AREA is a tag looked up in AREA.DAT (or --area-file FILE), or a path with --msg\n"
    "(a *.MSG directory) or --squish (a Squish base without extension).\n"
    "'msgbase COMMAND --help' describes a command.\n";

constexpr char area_options[] =
    "  --area-file FILE   look the tag up in FILE instead of AREA.DAT\n"
    "  --msg              AREA is the path of a *.MSG directory\n"
    "  --squish           AREA is the path of a Squish base, without .sqd or .sqi\n";

struct Subcommand {
    std::string_view name;
    std::string_view synopsis;
    std::string_view description;
    bool takes_area;
    KnownOptions options;
    int (*run)(const ParsedOptions&, Sinks);
};

const Subcommand subcommands[] = {
    {"areas",
     "areas [FILE] [--json]",
     "Lists the records of the area definition file FILE (default AREA.DAT): tag, storage\n"
     "(msg or squish), whether it is an echo area, and path.\n"
     "\n"
     "  --json             one JSON object instead of the table\n",
     false,
     {{"--json"}, {}},
     run_areas},
    {"add-area",
     "add-area FILE TAG PATH [--squish] [--echo]",
     "Appends a record for the area TAG at PATH to the area definition file FILE, making the\n"
     "file when it is missing. The tag has at most 9 characters and must not be in the file\n"
     "yet (letters compare in either case, as anspost compares them).\n"
     "\n"
     "  --squish           the area is a Squish base (PATH without extension); else *.MSG\n"
     "  --echo             the area is an echo area\n",
     false,
     {{"--squish", "--echo"}, {}},
     run_add_area},
    {"list",
     "list AREA [--json] [--area-file FILE | --msg | --squish]",
     "Lists the messages of the area, one line each: number, uid, date written, text size,\n"
     "sender, addressee and subject. A message that cannot be read is reported on standard\n"
     "error (status 1) and the others are still listed.\n"
     "\n"
     "  --json             one JSON object instead of the table\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_list},
    {"show",
     "show AREA NUMBER [--json] [--area-file FILE | --msg | --squish]",
     "Shows message NUMBER of the area: its header, its control information one kludge a\n"
     "line (0x01 shown as ^A) and its text. Control bytes are shown as ^X and bytes that are\n"
     "no printable UTF-8 as \\xNN, so no text reaches the terminal as a control sequence.\n"
     "\n"
     "  --json             one JSON object with the exact bytes instead of the text\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_show},
    {"check",
     "check AREA [--area-file FILE | --msg | --squish]",
     "Checks the area and reports each problem on its own line on standard error, then a\n"
     "summary line: for a Squish base, its chains, header and index; for a *.MSG area,\n"
     "files that cannot be read as messages.\n"
     "Exit status 0 when none is found, 1 when the area is damaged or cannot be checked.\n",
     true,
     {{"--msg", "--squish"}, {"--area-file"}},
     run_check},
};

void write_help(const Subcommand& subcommand, std::ostream& out) {
    out << "usage: msgbase " << subcommand.synopsis << "\n\n" << subcommand.description;
    if (subcommand.takes_area) {
        out << "\nAREA is a tag, or a path with --msg or --squish:\n" << area_options;
    }
}

// Everything written to out has reached it; else the failure is reported on err.
bool written_out(std::ostream& out, std::ostream& err) {
    if (out.flush()) {
        return true;
    }
    err << "msgbase: cannot write the output\n";
    return false;
}

}  // namespace

int report_failure(std::ostream& err, std::string_view command, std::string_view problem) {
    err << "msgbase: " << command << ": " << problem << '\n';
    return command_failed;
}

int run_msgbase(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        err << usage;
        return command_failed;
    }
    const std::string& name = arguments.front();
    if (name == "--help" || name == "-h" || name == "help") {
        out << usage;
        return written_out(out, err) ? command_succeeded : command_failed;
    }
    const auto* subcommand =
        std::find_if(std::begin(subcommands), std::end(subcommands),
                     [&](const Subcommand& candidate) { return candidate.name == name; });
    if (subcommand == std::end(subcommands)) {
        err << "msgbase: unknown command " << terminal_line(name)
            << " (msgbase --help lists the commands)\n";
        return command_failed;
    }
    ParsedOptions options;
    std::string problem;
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (!parse_options(rest, subcommand->options, options, problem)) {
        return report_failure(err, subcommand->name,
                              problem + " (msgbase " + std::string(subcommand->name) +
                                  " --help describes the command)");
    }
    const int status = options.help ? (write_help(*subcommand, out), command_succeeded)
                                    : subcommand->run(options, {out, err});
    return written_out(out, err) ? status : command_failed;
}

}  // namespace msgbase::cli
