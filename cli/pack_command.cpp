// pack AREA: a Squish base rewritten without free frames.
#include <string>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/escape.h"
#include "msgbase/squish/pack.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "pack";

}  // namespace

int run_pack(const ParsedOptions& options, Sinks sinks) {
    std::string problem;
    const std::optional<AreaChoice> choice = choose_the_area(options, problem);
    if (!choice) {
        return report_failure(sinks.err, command, problem);
    }
    const std::string shown_path = terminal_line(choice->path);
    if ((choice->storage_type & type_squish) == 0) {
        return report_failure(sinks.err, command,
                              shown_path +
                                  " is a *.MSG area, which keeps no free space; msgbase renumber "
                                  "closes the gaps in its numbers");
    }
    squish::PackResult result;
    if (!squish::pack_squish_base(choice->path.c_str(), result, problem)) {
        return report_failure(sinks.err, command, terminal_line(problem));
    }
    sinks.out << shown_path << ": " << result.messages
              << (result.messages == 1 ? " message, " : " messages, ") << result.bytes_before
              << " bytes made " << result.bytes_after << '\n';
    return command_succeeded;
}

}  // namespace msgbase::cli
