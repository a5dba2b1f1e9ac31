/*
 * Sorts a subcommand's arguments, in one pass from left to right, into positionals, flags and
 * values, by the option names the caller lists in KnownOptions. parse_options stores as it goes,
 * so after a false return parsed still holds what stood before the refused argument. value() and
 * has() look names up later with their dashes, as in "--keep".
 */
#include "cli/options.h"

#include <algorithm>

#include "cli/escape.h"

namespace msgbase::cli {

namespace {

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string> ParsedOptions::value(std::string_view option) const {
    const auto found = values.find(option);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool parse_options(const std::vector<std::string>& arguments, const KnownOptions& known,
                   ParsedOptions& parsed, std::string& problem) {
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is under two characters and so counts as a positional.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            parsed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Without '=' equals is npos and substr takes the whole argument; "--keep=5" gives
        // "--keep".
        const std::string name = argument.substr(0, equals);
        if (listed(known.valued, name)) {
            if (equals != std::string::npos) {
                parsed.values[name] = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken whatever it looks like: "--from --json" stores
                // "--json" as the value.
                parsed.values[name] = arguments[++i];
            } else {
                problem = terminal_line(name) + " needs a value";
                return false;
            }
        } else if (equals == std::string::npos && listed(known.flags, name)) {
            parsed.flags.insert(name);
        } else {
            problem = "unknown option " + terminal_line(argument);
            return false;
        }
    }
    return true;
}

}  // namespace msgbase::cli
