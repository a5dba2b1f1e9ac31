// kill AREA N... [--json]: deletes messages by their numbers as the area stood when the command
// began.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/decimal_argument.h"
#include "cli/escape.h"
#include "cli/killed_json.h"
#include "cli/write_area.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "kill";

// The uid of message `number`, or 0 when the area has no such message.
std::uint32_t uid_of(AreaHandle* area, std::uint32_t number) {
    const std::uint32_t uid = area->ops->number_to_uid(area, number);
    if (uid == 0 || uid == bad_handle_result) {
        return 0;
    }
    return area->ops->uid_to_number(area, uid, uid_exact) == number ? uid : 0;
}

}  // namespace

int run_kill(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() < 2) {
        return report_failure(sinks.err, command, "needs AREA and at least one message number");
    }
    std::vector<std::uint32_t> numbers;
    for (auto given = options.positionals.begin() + 1; given != options.positionals.end();
         ++given) {
        const auto number = decimal_argument(*given, 1, msg_next - 1);
        if (!number) {
            return report_failure(sinks.err, command,
                                  terminal_line(*given) + " is not a message number");
        }
        numbers.push_back(*number);
    }
    // From the highest down: a Squish base numbers its messages by place, and a kill moves
    // the ones after it.
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    std::string problem;
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    WriteArea area;
    if (!choice || !area.open(*choice, problem) || !area.lock(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    // Every number must name a message before anything is killed.
    std::vector<std::uint32_t> uids;
    bool all_there = true;
    for (const std::uint32_t number : numbers) {
        uids.push_back(uid_of(area.handle(), number));
        if (uids.back() == 0) {
            report_failure(sinks.err, command, "there is no message " + std::to_string(number));
            all_there = false;
        }
    }
    if (!all_there) {
        area.finish(problem);
        return report_failure(sinks.err, command, "nothing was killed");
    }
    AreaHandle* handle = area.handle();
    std::size_t killed = 0;
    for (; killed < numbers.size(); ++killed) {
        const std::uint32_t number = handle->ops->uid_to_number(handle, uids[killed], uid_exact);
        if (number == 0 || handle->ops->kill_message(handle, number) != 0) {
            report_failure(sinks.err, command,
                           "cannot kill message " + std::to_string(numbers[killed]) + ": " +
                               error_text(last_error()));
            break;
        }
    }
    const std::uint32_t left = handle->message_count;
    if (!area.finish(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    // Lowest number first: they were killed from the highest down.
    std::vector<KilledMessage> killed_messages;
    for (std::size_t i = killed; i > 0; --i) {
        killed_messages.push_back({numbers[i - 1], uids[i - 1]});
    }
    if (options.has("--json")) {
        write_killed_json(*choice, killed_messages, left, sinks.out);
    } else {
        for (const KilledMessage& message : killed_messages) {
            sinks.out << "killed message " << message.number << '\n';
        }
    }
    return killed == numbers.size() ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
