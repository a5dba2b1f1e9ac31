// purge AREA --keep N | --older-than DAYS [--json]: kills the oldest messages, or those written
// before a day, and always what the Squish base's own message limit asks. Under one lock, so
// that a Squish base saves the whole purge at once.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/area_target.h"
#include "cli/commands.h"
#include "cli/decimal_argument.h"
#include "cli/escape.h"
#include "cli/killed_json.h"
#include "cli/write_area.h"
#include "msgbase/dates.h"
#include "msgbase/squish/squish.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

constexpr char command[] = "purge";
constexpr std::int64_t seconds_a_day = 24 * 60 * 60;
constexpr std::uint32_t most_days = 100000;
constexpr std::uint16_t first_year_after_1980 = 1 << 9;  // the date word of 1981-00-00

std::uint32_t stamp_key(DosStamp stamp) {
    return std::uint32_t{stamp.date} << 16 | stamp.time;
}

// The local date and time `days` days ago.
DosStamp days_ago(std::uint32_t days) {
    const Platform& os = platform();
    std::tm time{};
    os.local_time(os.current_time() - std::int64_t{days} * seconds_a_day, &time);
    return tm_to_stamp(time);
}

// Walks the messages that a purge may kill, oldest first, and kills those asked for.
class Purge {
  public:
    explicit Purge(AreaHandle* area) : area_(area) {
        squish_ = area->type == type_squish;
        // A Squish base passes over its first purge_skip messages; a *.MSG echo area keeps
        // its high-water mark in message 1.
        skipped_ = squish_ ? get_limits(area).purge_skip : (area->is_echo != 0 ? 1 : 0);
    }

    std::uint32_t killed() const { return static_cast<std::uint32_t>(killed_.size()); }

    // The messages killed, lowest number first.
    std::vector<KilledMessage> killed_messages() const {
        std::vector<KilledMessage> messages;
        if (!squish_) {
            messages = killed_;  // a *.MSG kill moves no other number
            std::sort(messages.begin(), messages.end(),
                      [](KilledMessage a, KilledMessage b) { return a.number < b.number; });
            return messages;
        }
        std::vector<std::uint32_t> uids;
        for (const KilledMessage& message : killed_) {
            uids.push_back(message.uid);
        }
        std::sort(uids.begin(), uids.end());
        for (std::size_t place = 0; place < uids_at_start_.size(); ++place) {
            if (std::binary_search(uids.begin(), uids.end(), uids_at_start_[place])) {
                messages.push_back({static_cast<std::uint32_t>(place + 1), uids_at_start_[place]});
            }
        }
        return messages;
    }

    // Kills the first messages that may go until at most `keep` remain.
    bool down_to(std::uint32_t keep, std::string& problem) {
        while (counted() > keep) {
            const std::uint32_t number = first();
            if (number == 0) {
                return true;  // only passed-over messages are left
            }
            if (!kill(number, problem)) {
                return false;
            }
        }
        return true;
    }

    // Kills every message that may go and was written before `cutoff`. A message without a
    // date (a stamp in 1980, which the stored date texts give for none) is kept: its age is
    // not known.
    bool written_before(DosStamp cutoff, std::string& problem) {
        for (std::uint32_t number = first(); number != 0;) {
            MessageHeader header{};
            if (!read_header(number, header, problem)) {
                return false;
            }
            const bool dated = header.written.date >= first_year_after_1980;
            if (!dated || stamp_key(header.written) >= stamp_key(cutoff)) {
                number = after(number);
                continue;
            }
            if (!kill(number, problem)) {
                return false;
            }
            // A Squish base moves the messages after a killed one down by one place.
            number = squish_ ? (number <= area_->message_count ? number : 0) : after(number);
        }
        return true;
    }

  private:
    // The messages the area counts as mail: a *.MSG echo area's high-water message is none.
    std::uint32_t counted() const {
        const bool mark_listed =
            !squish_ && skipped_ == 1 && area_->ops->uid_to_number(area_, 1, uid_exact) == 1;
        return area_->message_count - (mark_listed ? 1 : 0);
    }

    // The first message that may be killed; 0 when there is none.
    std::uint32_t first() const {
        if (squish_) {
            return area_->message_count > skipped_ ? skipped_ + 1 : 0;
        }
        return area_->ops->uid_to_number(area_, skipped_ + 1, uid_at_or_above);
    }

    std::uint32_t after(std::uint32_t number) const {
        if (squish_) {
            return number < area_->message_count ? number + 1 : 0;
        }
        return area_->ops->uid_to_number(area_, number + 1, uid_at_or_above);
    }

    bool read_header(std::uint32_t number, MessageHeader& header, std::string& problem) {
        MessageHandle* message = area_->ops->open_message(area_, open_read, number);
        bool read = message != nullptr &&
                    area_->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr) >= 0;
        if (message != nullptr) {
            area_->ops->close_message(message);
        }
        if (!read) {
            problem =
                "cannot read message " + std::to_string(number) + ": " + error_text(last_error());
        }
        return read;
    }

    bool kill(std::uint32_t number, std::string& problem) {
        if (squish_ && killed_.empty()) {
            note_uids_at_start();
        }
        const std::uint32_t uid = area_->ops->number_to_uid(area_, number);
        if (area_->ops->kill_message(area_, number) != 0) {
            problem =
                "cannot kill message " + std::to_string(number) + ": " + error_text(last_error());
            return false;
        }
        killed_.push_back({number, uid});
        return true;
    }

    // A Squish base numbers its messages by place, which each kill moves: the uids by the
    // first numbers, before the first kill, give killed_messages its numbers.
    void note_uids_at_start() {
        for (std::uint32_t number = 1; number <= area_->message_count; ++number) {
            uids_at_start_.push_back(area_->ops->number_to_uid(area_, number));
        }
    }

    AreaHandle* area_;
    bool squish_ = false;
    std::uint32_t skipped_ = 0;
    std::vector<KilledMessage> killed_;  // by the numbers they had when killed
    std::vector<std::uint32_t> uids_at_start_;
};

struct PurgeRequest {
    std::optional<std::uint32_t> keep;
    std::optional<std::uint32_t> older_than_days;
};

bool read_request(const ParsedOptions& options, PurgeRequest& request, std::string& problem) {
    const auto keep = options.value("--keep");
    const auto days = options.value("--older-than");
    if (keep && days) {
        problem = "--keep and --older-than exclude each other";
        return false;
    }
    if (keep && !(request.keep = decimal_argument(*keep, 0, 0xFFFFFFFF))) {
        problem = "--keep takes a number of messages, not " + terminal_line(*keep);
        return false;
    }
    if (days && !(request.older_than_days = decimal_argument(*days, 0, most_days))) {
        problem = "--older-than takes a number of days, not " + terminal_line(*days);
        return false;
    }
    return true;
}

}  // namespace

int run_purge(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 1) {
        return report_failure(sinks.err, command, "needs one AREA");
    }
    std::string problem;
    PurgeRequest request;
    if (!read_request(options, request, problem)) {
        return report_failure(sinks.err, command, problem);
    }
    const std::optional<AreaChoice> choice =
        choose_area(options.positionals.front(), options, problem);
    WriteArea area;
    if (!choice || !area.open(*choice, problem) || !area.lock(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    const std::uint32_t base_limit = get_limits(area.handle()).message_limit;
    if (!request.keep && !request.older_than_days && base_limit == 0) {
        area.finish(problem);
        return report_failure(sinks.err, command,
                              "needs --keep N or --older-than DAYS (the area sets no limit)");
    }
    std::optional<std::uint32_t> keep = request.keep;
    if (base_limit != 0 && (!keep || *keep > base_limit)) {
        keep = base_limit;
    }
    Purge purge(area.handle());
    bool whole = true;
    if (request.older_than_days) {
        whole = purge.written_before(days_ago(*request.older_than_days), problem);
    }
    if (whole && keep) {
        whole = purge.down_to(*keep, problem);
    }
    if (!whole) {
        report_failure(sinks.err, command, problem);
    }
    const std::uint32_t left = area.handle()->message_count;
    if (!area.finish(problem)) {
        return report_failure(sinks.err, command, problem);
    }
    if (options.has("--json")) {
        write_killed_json(*choice, purge.killed_messages(), left, sinks.out);
    } else {
        sinks.out << terminal_line(choice->path) << ": killed " << purge.killed() << ", kept "
                  << left << '\n';
    }
    return whole ? command_succeeded : command_failed;
}

}  // namespace msgbase::cli
