/*
 * Runs one msgbase command line. The first argument picks an entry from a constant table; the rest
 * are parsed against that entry's option lists, and then either its help is printed or its run
 * function is called. Dispatch, parsing and the help of a single command thus read the same entry,
 * while the general usage text is kept by hand. Output goes to out and complaints to err, and the
 * commands get both as Sinks. A path that may have written to out ends in written_out, which
 * flushes it, so that a lost write becomes a failure status.
 */
#include "cli/run.h"

#include <algorithm>
#include <string_view>

#include "cli/commands.h"
#include "cli/escape.h"
#include "version.h"

namespace msgbase::cli {

namespace {

// Written by hand and not built from the subcommands table: a command added there runs without a
// line here, but then --help does not show it. run_msgbase prints this text on out when help was
// asked for, and on err when no argument was given at all.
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
    "  export AREA [--format F]         every message as mbox, JSON or text\n"
    "  import AREA FILE                 the messages of an mbox, or a text file as one\n"
    "  copy SRC DST                     every message of one area into another\n"
    "  repair AREA [--dry-run]          mend what check finds, one line for each change\n"
    "  pack AREA                        rewrite a Squish base without free frames\n"
    "  renumber AREA                    number a *.MSG area's messages 1..n\n"
    "  kill AREA NUMBER...              delete messages by number\n"
    "  purge AREA --keep N | --older-than DAYS\n"
    "                                   kill the oldest messages, or the old ones\n"
    "  serve [FILE]                     the areas of FILE as newsgroups over NNTP\n"
    "  passwd FILE USER                 add a posting user (password on standard input)\n"
    "\n"
    "AREA is a tag looked up in AREA.DAT (or --area-file FILE), or a path with --msg\n"
    "(a *.MSG directory) or --squish (a Squish base without extension).\n"
    "'msgbase COMMAND --help' describes a command; 'msgbase --version' gives the version.\n";

// Appended by write_help to the description of each entry with takes_area set, so those
// descriptions need not repeat these three options. The option texts start after 21 characters, in
// line with the "--json" lines above them.
constexpr char area_options[] =
    "  --area-file FILE   look the tag up in FILE instead of AREA.DAT\n"
    "  --msg              AREA is the path of a *.MSG directory\n"
    "  --squish           AREA is the path of a Squish base, without .sqd or .sqi\n";

// One row of the command table. The views point at string literals, which last as long as the
// program, so an entry owns no text; only the lists in options allocate. Entries are filled by
// position, so a field added or moved here shifts the meaning of the values in the table below.
struct Subcommand {
    std::string_view name;
    // Starts with the command's own name, since write_help puts only "usage: msgbase " before it.
    // A continuation line brings its own indent.
    std::string_view synopsis;
    // Ends with a newline. write_help relies on it: the newline it writes before the AREA
    // paragraph then makes an empty line, and without that paragraph this one ends the help.
    std::string_view description;
    // Affects only the help text, not the parsing. It is false for copy, which does accept
    // --area-file, --msg and --squish but takes two areas, and so describes these options in its
    // own words.
    bool takes_area;
    // Names are listed with their dashes, just as they are typed. --help and -h stay out of the
    // lists because parse_options takes them for any command. An option left out here is refused
    // before run is called, so a new option needs a place in this list as well as code in the
    // command.
    KnownOptions options;
    // Called only when the arguments parsed and no help was asked for. The number and form of the
    // positionals are not checked before it, so the command has to do that itself, as run_purge
    // does with "needs one AREA".
    int (*run)(const ParsedOptions&, Sinks);
    // Only check sets another value. Its help gives status 1 to a damaged area and 2 to one that
    // could not be checked, so a misspelt option must not come back as damage: "check AREA --jsn"
    // returns check_not_checked.
    int refused_status = command_failed;  // for arguments the command cannot take
};

// Searched from the front by exact name, so the order of the entries does not matter but each name
// must be there once. An option may be listed although the synopsis leaves it out: pack takes
// --msg and renumber takes --squish, so those reach the command and get its explanation of why the
// storage does not suit, where the parser would only say "unknown option".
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
     "file when it is missing. The tag has at most 9 characters, no space or control byte,\n"
     "and must not be in the file yet (letters compare in either case, as anspost compares\n"
     "them). A Squish PATH names the base without .sqd or .sqi. A relative PATH is added with\n"
     "a warning: the programs that read the record take it from their own directory.\n"
     "\n"
     "  --squish           the area is a Squish base (PATH without extension); else *.MSG\n"
     "  --echo             the area is an echo area\n",
     false,
     {{"--squish", "--echo"}, {}},
     run_add_area},
    {"list",
     "list AREA [--json] [FILTERS] [--area-file FILE | --msg | --squish]",
     "Lists the messages of the area, one line each: number, uid, date written, text size,\n"
     "sender, addressee and subject. A message that cannot be read is reported on standard\n"
     "error (status 1) and the others are still listed.\n"
     "\n"
     "  --json             one JSON object instead of the table\n"
     "  --from TEXT        only messages whose sender holds TEXT (letters in either case)\n"
     "  --to TEXT          only messages whose addressee holds TEXT\n"
     "  --subject TEXT     only messages whose subject holds TEXT\n"
     "  --since DAY        only messages written on DAY (YYYY-MM-DD) or later\n"
     "  --until DAY        only messages written on DAY or earlier\n"
     "  --limit N          the first N messages that pass the filters, then stop\n",
     true,
     {{"--json", "--msg", "--squish"},
      {"--area-file", "--from", "--to", "--subject", "--since", "--until", "--limit"}},
     run_list},
    {"show",
     "show AREA NUMBER [--json] [--area-file FILE | --msg | --squish]",
     "Shows message NUMBER of the area: its header, its control information one kludge a\n"
     "line (0x01 shown as ^A) and its text. Control bytes are shown as ^X and bytes that are\n"
     "no printable UTF-8 as \\xNN, so no text reaches the terminal as a control sequence.\n"
     "\n"
     "  --json             one JSON object with the exact bytes instead of the text\n"
     "  --charset NAME     convert names, subject and text from NAME (CP437, CP866, LATIN-1,\n"
     "                     any charset iconv knows) to UTF-8 first; auto: the charset the\n"
     "                     message's CHRS kludge names, none without one\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file", "--charset"}},
     run_show},
    {"check",
     "check AREA [--json] [--area-file FILE | --msg | --squish]",
     "Checks the area and reports each problem on its own line on standard error, then a\n"
     "summary line: for a Squish base, its chains, header and index; for a *.MSG area,\n"
     "files that cannot be read as messages.\n"
     "Exit status 0 when none is found, 1 when the area is damaged, 2 when it could not be\n"
     "checked (an unknown tag, missing files, files that may not be read, a wrong option).\n"
     "\n"
     "  --json             one JSON object: path, storage, status (clean, damaged or\n"
     "                     unchecked), problems and the reasons it was left unchecked\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_check,
     check_not_checked},
    {"export",
     "export AREA [--format mbox|json|text] [--area-file FILE | --msg | --squish]",
     "Writes every message of the area to standard output, each as soon as it is read.\n"
     "mbox (the default): mboxrd for mail clients and Python's mailbox module: From, To\n"
     "(with the FidoNet address), Subject, Date (with the zone of a TZUTC kludge),\n"
     "Message-ID and In-Reply-To (from MSGID and REPLY), the text in UTF-8 from the\n"
     "charset its CHRS kludge names (base64 of the stored bytes where that is not exact), and\n"
     "X-FTN- headers for every kludge and header field that mail has no place for, so that\n"
     "import gives the messages back. json: one JSON object, its messages as show --json\n"
     "gives them. text: each message as show --charset auto prints it.\n"
     "\n"
     "  --format FORMAT    mbox, json or text\n",
     true,
     {{"--msg", "--squish"}, {"--area-file", "--format"}},
     run_export},
    {"import",
     "import AREA FILE [--json] [--from NAME] [--to NAME] [--subject TEXT] [--area-file FILE |\n"
     "       --msg | --squish]",
     "Appends the messages of the mbox FILE to the area (made when missing), in order: what\n"
     "export wrote comes back byte for byte; other mail gives its names, subject, date and\n"
     "text (stored as UTF-8, named by a CHRS kludge). Every message is read before the first\n"
     "is written: a file that cannot be imported whole changes nothing.\n"
     "With --from, --to or --subject, FILE is a text file posted as one message (line ends\n"
     "become CR; the addressee is All unless --to names one).\n"
     "\n"
     "  --json             one JSON object: source (path, format mbox or text),\n"
     "                     destination (path, storage) and messages_written\n"
     "  --from NAME        the sender (at most 35 bytes)\n"
     "  --to NAME          the addressee (at most 35 bytes)\n"
     "  --subject TEXT     the subject (at most 71 bytes)\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file", "--from", "--to", "--subject"}},
     run_import},
    {"copy",
     "copy SRC DST [--json] [--area-file FILE] [--msg | --squish] [--to-msg | --to-squish]",
     "Appends every message of the area SRC to the area DST (made when missing), in order,\n"
     "with its header, control information and text; either may be of either storage.\n"
     "A *.MSG area keeps what its stored header has room for: the low 16 bits of the\n"
     "attributes and of the reply links, no UTC offset.\n"
     "\n"
     "  --json             one JSON object: source and destination (path, storage each)\n"
     "                     and messages_written\n"
     "  --msg, --squish    SRC is a path of that storage\n"
     "  --to-msg           DST is the path of a *.MSG directory\n"
     "  --to-squish        DST is the path of a Squish base, without extension\n"
     "  --area-file FILE   look tags up in FILE instead of AREA.DAT\n",
     false,
     {{"--json", "--msg", "--squish", "--to-msg", "--to-squish"}, {"--area-file"}},
     run_copy},
    {"repair",
     "repair AREA [--dry-run] [--json] [--area-file FILE | --msg | --squish]",
     "Mends what check finds and prints one line for each change, then a summary line.\n"
     "A Squish base is rebuilt from the frames its data file holds, under its lock: every\n"
     "readable message frame is a message again (in chain order where the chain holds, else\n"
     "in file order, keeping the uids the index gives), the rest free frames; the index,\n"
     "counts, end_offset and next_uid follow. In a *.MSG area, drafts no writer holds and\n"
     "empty message files unchanged for an hour are removed; two files for one number are\n"
     "reported and left.\n"
     "Exit status 0 when the area is whole afterwards, 1 when something was left or failed.\n"
     "\n"
     "  --dry-run          report the changes and write nothing\n"
     "  --json             one JSON object once the repair has run: path, storage, dry_run,\n"
     "                     changes (each with its kind: mended, removed, left or failed,\n"
     "                     and its line), change_count, left_count and failed_count\n",
     true,
     {{"--dry-run", "--json", "--msg", "--squish"}, {"--area-file"}},
     run_repair},
    {"pack",
     "pack AREA [--json] [--area-file FILE | --squish]",
     "Rewrites a Squish base without free frames: its messages in order, with their uids,\n"
     "each frame just long enough, so that killed messages give their space back. Writers\n"
     "wait meanwhile (the byte lock). The packed base is made whole beside the old one and\n"
     "then copied over it: a cut at any moment leaves the old base or the packed one, and\n"
     "the next writer finishes the copy. A damaged base is refused: repair it first.\n"
     "Prints the number of messages and the size of both files before and after.\n"
     "\n"
     "  --json             one JSON object: path, storage, message_count, bytes_before and\n"
     "                     bytes_after\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_pack},
    {"renumber",
     "renumber AREA [--json] [--area-file FILE | --msg]",
     "Numbers the messages of a *.MSG area 1..n in the order of their numbers, and moves\n"
     "each header's reply links (reply_to, next_reply) with the messages they name; a link\n"
     "to a number without a message becomes 0. Each message is copied with its new links,\n"
     "the copy takes the new number and only then does the old file go, all by a plan kept\n"
     "in the directory (renumber.plan): a run cut short is finished by the next one. An\n"
     "area with a file in the way (shorter than a message header, two files for a number)\n"
     "is refused; repair reports them.\n"
     "\n"
     "  --json             one JSON object: path, storage, message_count, renumbered (the\n"
     "                     messages given another number) and relinked (those that kept\n"
     "                     theirs with new reply links)\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_renumber},
    {"kill",
     "kill AREA NUMBER... [--json] [--area-file FILE | --msg | --squish]",
     "Deletes the messages of those numbers, as the area was numbered when the command\n"
     "began. A number that names no message refuses the whole command: nothing is killed.\n"
     "A Squish base is locked meanwhile (writers wait) and saves every kill at once.\n"
     "\n"
     "  --json             one JSON object: path, storage, killed (the number and uid of\n"
     "                     each message killed) and message_count (the messages left)\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file"}},
     run_kill},
    {"purge",
     "purge AREA (--keep N | --older-than DAYS) [--json] [--area-file FILE | --msg |\n"
     "       --squish]",
     "Kills the oldest messages until N are left, or every message written more than DAYS\n"
     "days ago (one without a date is kept). A Squish base's own message limit is applied as\n"
     "well, and alone when neither option is given; its first purge_skip messages are never\n"
     "killed, nor the high-water message 1 of a *.MSG echo area. A Squish base is locked\n"
     "meanwhile and saves the whole purge at once.\n"
     "\n"
     "  --keep N           leave at most N messages\n"
     "  --older-than DAYS  kill the messages written before DAYS days ago\n"
     "  --json             one JSON object: path, storage, killed (the number, as the area\n"
     "                     was numbered before, and uid of each message killed) and\n"
     "                     message_count (the messages left)\n",
     true,
     {{"--json", "--msg", "--squish"}, {"--area-file", "--keep", "--older-than"}},
     run_purge},
    {"serve",
     "serve [FILE] [--listen ADDR:PORT] [--posting --passwords FILE\n"
     "       --address ZONE:NET/NODE] [OPTIONS]",
     "Serves the areas of the area definition file FILE (default AREA.DAT) as newsgroups\n"
     "over NNTP, for newsreaders such as tin, slrn or Thunderbird: one group per area,\n"
     "named after its tag in lower case; article numbers are the area's message numbers.\n"
     "Articles are the messages as export writes them (From and To with FidoNet addresses,\n"
     "Date with the TZUTC zone, Message-ID and References from MSGID and REPLY, the text in\n"
     "UTF-8 from its CHRS charset), read through the read-only reader: a message another\n"
     "program posts shows at the next GROUP, and no reader holds up a writer.\n"
     "Runs in the foreground and logs to standard error: the port it listens on, one line\n"
     "per connection and one per post. SIGTERM or SIGINT stops it: no new connection is\n"
     "taken, articles being posted are taken whole, then every connection is closed.\n"
     "Posting is off unless --posting is given: then POST is taken after AUTHINFO USER and\n"
     "PASS against the password file, from clients on the loopback only.\n"
     "\n"
     "  --listen ADDR:PORT        the address and port to listen on (default 127.0.0.1:119;\n"
     "                            port 0: any free port)\n"
     "  --group-prefix PREFIX     put PREFIX before every group name (fido.)\n"
     "  --group-names FILE        lines \"TAG NAME\" naming groups; '#' begins a comment\n"
     "  --idle-timeout SECONDS    close a connection silent for so long (default 600)\n"
     "  --posting                 take posts (needs --passwords and --address)\n"
     "  --passwords FILE          the password file that msgbase passwd writes\n"
     "  --address ADDRESS         this system's FidoNet address, for MSGID and origin lines\n"
     "  --charset NAME            the charset posts are written in (default UTF-8)\n"
     "  --origin TEXT             write a tear line and an origin line under posts to\n"
     "                            echo areas\n"
     "  --longest-article BYTES   the largest article taken (default 1048576)\n"
     "  --posting-from-anywhere   take posts from clients that are not on the loopback\n",
     false,
     {{"--posting", "--posting-from-anywhere"},
      {"--listen", "--group-prefix", "--group-names", "--idle-timeout", "--passwords", "--address",
       "--charset", "--origin", "--longest-article"}},
     run_serve},
    {"passwd",
     "passwd FILE USER",
     "Gives USER of the password file FILE (made when missing) the password read from the\n"
     "first line of standard input, never from the command line. The file holds a salted\n"
     "hash per user (crypt, yescrypt), is readable by its owner alone, and is read by serve\n"
     "at each login.\n",
     false,
     {{}, {}},
     run_passwd},
};

// Prints the help of one command from its table entry alone. The command itself is not run, so no
// area has to exist or even be named.
void write_help(const Subcommand& subcommand, std::ostream& out) {
    out << "usage: msgbase " << subcommand.synopsis << "\n\n" << subcommand.description;
    // The leading newline sets this paragraph off from the description, which has already ended
    // its own last line.
    if (subcommand.takes_area) {
        out << "\nAREA is a tag, or a path with --msg or --squish:\n" << area_options;
    }
}

// Everything written to out has reached it; else the failure is reported on err.
bool written_out(std::ostream& out, std::ostream& err) {
    // The flush matters because a short output may still sit in the stream's buffer, where a full
    // disk or a closed pipe has not shown yet. The test also catches earlier failures: a stream
    // that failed during a write keeps its error state, and flushing does not clear it. One check
    // at the end therefore covers everything the command wrote.
    if (out.flush()) {
        return true;
    }
    err << "msgbase: cannot write the output\n";
    return false;
}

}  // namespace

// Outside the unnamed namespace because the command files call it too. It returns command_failed
// so that a caller can report and leave in one statement, as in "return report_failure(...)". The
// problem is printed as it is given: text with outside bytes, such as a path or an argument, has
// to go through terminal_line first.
int report_failure(std::ostream& err, std::string_view command, std::string_view problem) {
    err << "msgbase: " << command << ": " << problem << '\n';
    return command_failed;
}

// Expects the arguments without the program's name, so the first one is the command. The streams
// are passed in, so a caller can collect the output in memory. The return value is the status of
// the whole run: the command's own, its refused_status for options it cannot take, or
// command_failed for an unknown command or output that could not be written.
int run_msgbase(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Has to come before front(), which is undefined on an empty vector. Running without a command
    // is an error here, so the usage goes to err and the status is a failure, unlike the same text
    // asked for with --help.
    if (arguments.empty()) {
        err << usage;
        return command_failed;
    }
    const std::string& name = arguments.front();
    // Looks at the first argument only, and ignores what follows: "help pack" prints the general
    // usage. A --help after a command name, as in "pack --help", is left to parse_options.
    if (name == "--help" || name == "-h" || name == "help") {
        out << usage;
        return written_out(out, err) ? command_succeeded : command_failed;
    }
    // Known only in the place of a command. "list --version" goes to the parser, which refuses it
    // as an unknown option.
    if (name == "--version") {
        out << "msgbase " << project_version << '\n';
        return written_out(out, err) ? command_succeeded : command_failed;
    }
    // The comparison is exact, so "List" or "lis" finds nothing. The result is a pointer into the
    // table, which stays valid for the rest of the run.
    const auto* subcommand =
        std::find_if(std::begin(subcommands), std::end(subcommands),
                     [&](const Subcommand& candidate) { return candidate.name == name; });
    // Must be tested before subcommand is used, since a failed search gives the position one past
    // the last entry.
    if (subcommand == std::end(subcommands)) {
        // The name comes from the command line, so terminal_line makes its bytes fit to print.
        err << "msgbase: unknown command " << terminal_line(name)
            << " (msgbase --help lists the commands)\n";
        return command_failed;
    }
    ParsedOptions options;
    std::string problem;
    // Leaves out the command's name, which parse_options would otherwise store as the first
    // positional.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (!parse_options(rest, subcommand->options, options, problem)) {
        // The problem already has its outside bytes made safe by parse_options. "list --jsn" gives
        // "msgbase: list: unknown option --jsn (msgbase list --help describes the command)". The
        // name is turned into a std::string because a string_view cannot be joined to one with +.
        report_failure(err, subcommand->name,
                       problem + " (msgbase " + std::string(subcommand->name) +
                           " --help describes the command)");
        // Used in place of report_failure's own result, so that check can tell refused arguments
        // from a damaged area. Nothing has been written to out yet, so there is no output to
        // flush.
        return subcommand->refused_status;
    }
    // Help counts only once all the arguments have parsed: "list --help" needs no AREA, but "list
    // --jsn --help" is still refused. write_help returns nothing, so the comma operator supplies
    // the status for that branch.
    const int status = options.help ? (write_help(*subcommand, out), command_succeeded)
                                    : subcommand->run(options, {out, err});
    // A command's status stands only if its output arrived. An export cut short by a full disk
    // returns command_failed even though run_export reported success, so a script does not take
    // the partial file for a whole one.
    return written_out(out, err) ? status : command_failed;
}

}  // namespace msgbase::cli
