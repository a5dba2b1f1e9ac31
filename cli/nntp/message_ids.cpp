/*
 * Finds a group's article by the id in its MSGID kludge, using a map per group that is filled on
 * demand. find has learn read the new articles when an id is unknown, then reads the article the
 * map names and compares its id again before answering. Nothing here takes a lock, so calls on one
 * MessageIds must not overlap.
 */
#include "cli/nntp/message_ids.h"

#include <algorithm>

#include "cli/mail_message.h"

namespace msgbase::cli::nntp {

namespace {

// Articles read before the next look at the view's numbers.
constexpr std::size_t learning_step = 64;

}  // namespace

bool MessageIds::gives(const WholeMessage& message, const std::string& id) {
    // A message without a MSGID kludge gives no value, which equals no id.
    return kludge_message_id(message.control, "MSGID:") == id;
}

void MessageIds::learn(Learnt& learnt, const GroupView& view) {
    WholeMessage message;
    for (std::uint32_t next = learnt.read_through + 1; next <= view.high();) {
        const std::vector<std::uint32_t> numbers = view.numbers(next, view.high(), learning_step);
        if (numbers.empty()) {
            break;
        }
        for (const std::uint32_t number : numbers) {
            if (!view.read(number, message)) {
                continue;  // killed since the group was opened
            }
            if (std::optional<std::string> id = kludge_message_id(message.control, "MSGID:")) {
                learnt.numbers.emplace(std::move(*id), number);  // the first one stays
            }
        }
        next = numbers.back() + 1;
    }
    // A view opened earlier may end lower; max keeps it from setting the mark back and having
    // articles read twice.
    learnt.read_through = std::max(learnt.read_through, view.high());
}

std::optional<std::uint32_t> MessageIds::find(std::size_t group, const GroupView& view,
                                              const std::string& id, WholeMessage& message) {
    if (group >= groups_.size()) {
        groups_.resize(group + 1);
    }
    Learnt& learnt = groups_[group];
    for (int look = 0; look < 2; ++look) {
        // A known id costs no reading here, and an unknown one only the articles above
        // read_through.
        if (!learnt.numbers.contains(id)) {
            learn(learnt, view);
        }
        const auto found = learnt.numbers.find(id);
        if (found == learnt.numbers.end()) {
            return std::nullopt;
        }
        const std::uint32_t number = found->second;
        if (view.read(number, message) && gives(message, id)) {
            return number;
        }
        learnt = Learnt{};  // what was learnt no longer holds: learn the group anew
    }
    // The map learnt anew failed the check as well.
    return std::nullopt;
}

}  // namespace msgbase::cli::nntp
