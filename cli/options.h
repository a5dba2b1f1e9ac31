// The options of one subcommand: flags (--json), options with a value (--area-file FILE or
// --area-file=FILE) and the positional arguments; "--" ends the options.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace msgbase::cli {

struct KnownOptions {
    std::vector<std::string_view> flags;
    std::vector<std::string_view> valued;
};

struct ParsedOptions {
    std::vector<std::string> positionals;
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::string, std::less<>> values;
    bool help = false;  // --help or -h was given

    bool has(std::string_view flag) const { return flags.contains(flag); }
    std::optional<std::string> value(std::string_view option) const;
};

// False with the problem (outside bytes made safe) for an unknown option or a missing value.
// --help and -h are always known.
bool parse_options(const std::vector<std::string>& arguments, const KnownOptions& known,
                   ParsedOptions& parsed, std::string& problem);

}  // namespace msgbase::cli
