// show AREA N: one message whole: its header, its control information and its text.
#include <charconv>

#include "cli/area_target.h"
#include "cli/charset.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "cli/message_output.h"
#include "cli/messages.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "show";

// A message number: decimal digits only, 1 up to below the special numbers.
std::optional<std::uint32_t> message_number(const std::string& text) {
    std::uint32_t number = 0;
    const char* end = text.data() + text.size();
    // For an unsigned number from_chars accepts no sign and no leading space, so "-5" and " 5"
    // fail. "12x" parses as 12 but stops short of end, and 4294967296 sets error by overflowing;
    // both give none.
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc{} || stop != end || number == 0 || number >= msg_next) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

// Reads the message and closes the area before writing anything, so a failure up to that point
// leaves out untouched.
int run_show(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 2) {
        return report_failure(sinks.err, command, "needs AREA and a message number");
    }
    const std::optional<std::uint32_t> number = message_number(options.positionals[1]);
    if (!number) {
        return report_failure(sinks.err, command,
                              terminal_line(options.positionals[1]) + " is not a message number");
    }
    if (options.value("--charset") && options.has("--json")) {
        return report_failure(sinks.err, command,
                              "--charset converts the text form; --json gives the stored bytes");
    }
    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    ReadArea area;
    WholeMessage message{};
    // The order matters: choice is tested before it is dereferenced, and each step runs only if
    // the one before succeeded. A failing close also fails the command, though the message has
    // been read.
    if (!choice || !area.open(*choice, problem) ||
        !read_whole_message(area.handle(), *number, message, problem) || !area.close(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    std::optional<std::string> charset;
    if (const auto wanted = options.value("--charset")) {
        // There are three outcomes: false is a failure, true with problem set is a warning, and
        // true with problem empty is plain success. This relies on problem still being empty after
        // the steps above.
        if (!shown_charset(*wanted, message.control, charset, problem)) {
            return report_failure(sinks.err, command, problem);
        }
        if (!problem.empty()) {
            report_failure(sinks.err, command, problem);  // a warning: the text is shown
        }
    }
    if (options.has("--json")) {
        JsonWriter json(sinks.out);
        write_message_json(message, json);
    } else {
        // charset is none here when --charset was not given.
        write_message_text(message, charset, sinks.out);
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
