#include "cli/messages.h"

#include <algorithm>
#include <memory>
#include <new>

#include "cli/area_target.h"
#include "cli/utc_zone.h"
#include "support/platform.h"

namespace msgbase::cli {

namespace {

// A *.MSG read splits the control lines off only into a buffer of at least this much room.
constexpr std::uint32_t smallest_first_read = 512;
// The most text one read call takes (*.MSG reads use 16 bits of the count).
constexpr std::uint32_t largest_read = 0xFFFF;

struct CloseMessage {
    void operator()(MessageHandle* message) const { message->area->ops->close_message(message); }
};
using OpenMessage = std::unique_ptr<MessageHandle, CloseMessage>;

std::string message_problem(std::uint32_t number, const char* what) {
    return "message " + std::to_string(number) + " " + what + ": " + error_text(last_error());
}

// The control information alone, for the zone of the message's dates. get_control_length
// has split it off a *.MSG body already, so no text needs reading with it.
std::string read_control(AreaHandle* area, MessageHandle* message) {
    const std::uint32_t control_length = area->ops->get_control_length(message);
    if (control_length == 0 || control_length == 0xFFFFFFFF ||
        control_length > largest_message_part) {
        return "";
    }
    std::string control(control_length, '\0');
    if (area->ops->read_message(message, nullptr, 0, 0, nullptr, control_length, control.data()) <
        0) {
        return "";
    }
    control.resize(std::find(control.begin(), control.end(), '\0') - control.begin());
    return control;
}

// The header and sizes; `control` when the control information was read already, else it
// is read here for the zone, after the header: a *.MSG listing's first read then takes the
// header and the kludges with one request.
// `header_read`: the header is in the summary already.
bool read_summary(AreaHandle* area, MessageHandle* message, std::uint32_t number,
                  MessageSummary& summary, std::string& problem,
                  const std::string* control = nullptr, bool header_read = false) {
    if (!header_read) {
        summary = MessageSummary{};
    }
    summary.number = number;
    if (!header_read &&
        area->ops->read_message(message, &summary.header, 0, 0, nullptr, 0, nullptr) < 0) {
        problem = message_problem(number, "cannot be read");
        return false;
    }
    summary.zone =
        utc_zone(control != nullptr ? *control : read_control(area, message)).value_or("");
    summary.text_size = area->ops->get_text_length(message);
    summary.uid = area->ops->number_to_uid(area, number);
    return true;
}

// The control information and the text, and the header with them when `header` is given.
bool read_body(AreaHandle* area, MessageHandle* message, WholeMessage& whole, std::string& problem,
               MessageHeader* header) {
    const std::uint32_t number = whole.summary.number;
    std::uint32_t control_length = area->ops->get_control_length(message);
    if (control_length == 0xFFFFFFFF) {
        control_length = 0;  // *.MSG: the body is empty
    }
    const std::uint32_t text_length = area->ops->get_text_length(message);
    if (control_length > largest_message_part || text_length > largest_message_part) {
        problem = "message " + std::to_string(number) + " is damaged: it claims " +
                  std::to_string(text_length) + " bytes of text and " +
                  std::to_string(control_length) + " of control information";
        return false;
    }
    whole.control.assign(control_length, '\0');
    std::string& text = whole.text;
    // Every byte kept is read below: the text of the message before need not be cleared.
    text.resize(text_length + smallest_first_read);
    std::uint32_t got = 0;
    for (bool first = true; got < text.size(); first = false) {
        const auto room =
            static_cast<std::uint32_t>(std::min<std::size_t>(text.size() - got, largest_read));
        const std::uint32_t wanted_control = first ? control_length : 0;
        const std::int32_t read = area->ops->read_message(
            message, first ? header : nullptr, got, room, text.data() + got, wanted_control,
            wanted_control != 0 ? whole.control.data() : nullptr);
        if (read < 0) {
            problem = message_problem(number, "cannot be read");
            return false;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::uint32_t>(read);
    }
    text.resize(got);
    whole.control.resize(std::find(whole.control.begin(), whole.control.end(), '\0') -
                         whole.control.begin());
    return true;
}

// The header, control information and text of an open message: with one read for Squish. A
// *.MSG reader folds the address kludges into the header it reads and drops them from what it
// gives later, so there the header is read after the body.
bool read_whole(AreaHandle* area, MessageHandle* message, std::uint32_t number, WholeMessage& whole,
                std::string& problem) {
    const bool header_with_body = (area->type & type_squish) != 0;
    whole.summary.number = number;
    return read_body(area, message, whole, problem,
                     header_with_body ? &whole.summary.header : nullptr) &&
           read_summary(area, message, number, whole.summary, problem, &whole.control,
                        header_with_body);
}

}  // namespace

namespace {

// The summary of an open message, with its control information and text too when `bodies`.
bool read_opened(AreaHandle* area, MessageHandle* message, std::uint32_t number, bool bodies,
                 WholeMessage& whole, std::string& problem) {
    if (!bodies) {
        return read_summary(area, message, number, whole.summary, problem);
    }
    return read_whole(area, message, number, whole, problem);
}

// Message `number` looked up on a fresh handle of the area, whose position does not stand
// where a broken step left the walk's: a Squish base then finds it through its index.
bool look_up_alone(const AreaChoice& choice, std::uint32_t number, bool bodies, WholeMessage& whole,
                   std::string& problem) {
    ReadArea alone;
    if (!alone.open(choice, problem)) {
        return false;
    }
    OpenMessage message(alone.handle()->ops->open_message(alone.handle(), open_read, number));
    if (message == nullptr) {
        problem = message_problem(number, "cannot be opened by its number either");
        return false;
    }
    return read_opened(alone.handle(), message.get(), number, bodies, whole, problem);
}

}  // namespace

namespace {

constexpr std::uint32_t first_pause_ms = 2;

}  // namespace

void pause_before_look(int looks_before) {
    platform().sleep_milliseconds(first_pause_ms << looks_before);
}

namespace {

enum class Look { placed, ended, failed };

// A Squish walk's step failed: another process may have killed or posted since the walk's
// handle read its header and its blocks. Opens `fresh` on the area as it is now and places it
// on the last message given (found by its uid), or before the first message after it when
// that one is gone, or before the first when none was given. ended: the area now holds no
// message after it. failed: no fresh handle, or it could not be placed; `fresh` is closed.
Look look_again(const AreaChoice& choice, std::uint32_t last_uid, ReadArea& fresh,
                std::string& problem) {
    std::string ignored;
    fresh.close(ignored);
    if (!fresh.open(choice, problem)) {
        fresh.close(ignored);
        return Look::failed;
    }
    AreaHandle* area = fresh.handle();
    std::uint32_t place = 0;
    if (last_uid != 0) {
        place = area->ops->uid_to_number(area, last_uid, uid_exact);
        if (place == 0) {
            const std::uint32_t after = area->ops->uid_to_number(area, last_uid, uid_at_or_above);
            if (after == 0) {
                return Look::ended;
            }
            place = after - 1;
        }
    }
    if (place == 0) {
        return area->message_count != 0 ? Look::placed : Look::ended;
    }
    const OpenMessage positioned(area->ops->open_message(area, open_read, place));
    if (positioned == nullptr) {
        problem = message_problem(place, "cannot be opened");
        fresh.close(ignored);
        return Look::failed;
    }
    return Look::placed;
}

}  // namespace

namespace {

using TakeWhole = std::function<void(AreaHandle*, const WholeMessage&)>;

// The walk of walk_messages; with `bodies` each message is read whole where it is opened.
bool walk(AreaHandle* area, const AreaChoice& choice, bool bodies, const TakeWhole& take,
          const std::function<void(const std::string&)>& report,
          const std::function<bool()>& done) try {
    const bool squish = (choice.storage_type & type_squish) != 0;
    bool whole = true;
    std::uint32_t last = 0;      // the number of the last message given or reported
    std::uint32_t last_uid = 0;  // the uid of the last message given
    std::uint32_t given = 0;     // messages given through the handle walked now
    bool by_number = false;      // after a broken step: the next message is asked by number
    int looks = 0;               // fresh looks since the last message given
    ReadArea fresh;              // the handle of the last fresh look
    std::string problem;
    WholeMessage read{};  // kept between messages, so that its buffers are reused
    const MessageSummary& summary = read.summary;
    for (;;) {
        if (done && done()) {
            return whole;
        }
        const std::uint32_t before = area->current_number;
        read.summary.number = 0;
        {
            OpenMessage message(
                area->ops->open_message(area, open_read, by_number ? last + 1 : msg_next));
            if (message != nullptr) {
                by_number = false;
                last = area->current_number;
                // The steps follow links stored in the files; a loop must not run forever.
                if (given >= area->message_count) {
                    report("the area holds more messages than it counts (" +
                           std::to_string(area->message_count) + "): its links are damaged");
                    return false;
                }
                if (!read_opened(area, message.get(), last, bodies, read, problem)) {
                    report(problem);
                    whole = false;
                    continue;
                }
            }
        }
        if (summary.number != 0) {
            ++given;
            looks = 0;
            last_uid = summary.uid;
            take(area, read);
            continue;
        }
        if (!by_number && area->current_number != before) {
            continue;  // its file went away since the area was opened
        }
        // A Squish step that fails is looked at again on the area as it is now: a writer may
        // have changed it since this handle read it. Damage is what a fresh look meets too.
        if (squish && !by_number && looks < fresh_looks &&
            (last_error() != error_no_entry || last < area->highest_number)) {
            pause_before_look(looks);
            ++looks;
            const Look look = look_again(choice, last_uid, fresh, problem);
            if (look == Look::ended) {
                return whole;
            }
            if (look == Look::failed) {
                report(problem);
                return false;
            }
            area = fresh.handle();
            last = area->current_number;
            given = last;
            continue;
        }
        // Squish numbers run 1 to the count without gaps: a walk that stops short of the last
        // has met a broken link. *.MSG steps follow a list of the files, which has no links.
        if (last >= area->highest_number || !squish) {
            if (last_error() == error_no_entry) {
                return whole;
            }
            report(last >= area->highest_number
                       ? "the link after message " + std::to_string(last) +
                             " is damaged: " + error_text(last_error())
                       : "the message after " + std::to_string(last) +
                             " cannot be opened: " + error_text(last_error()));
            return false;
        }
        const std::uint32_t number = last + 1;
        report(message_problem(
            number, by_number ? "cannot be opened" : "cannot be reached from the one before"));
        whole = false;
        if (look_up_alone(choice, number, bodies, read, problem)) {
            ++given;
            last_uid = summary.uid;
            take(area, read);
        } else {
            report(problem);
        }
        last = number;
        by_number = true;
    }
} catch (const std::bad_alloc&) {
    report("out of memory");
    return false;
}

}  // namespace

bool walk_messages(AreaHandle* area, const AreaChoice& choice,
                   const std::function<void(AreaHandle*, const MessageSummary&)>& take,
                   const std::function<void(const std::string&)>& report,
                   const std::function<bool()>& done) {
    return walk(
        area, choice, false,
        [&](AreaHandle* walked, const WholeMessage& message) { take(walked, message.summary); },
        report, done);
}

bool walk_whole_messages(AreaHandle* area, const AreaChoice& choice,
                         const std::function<void(const WholeMessage&)>& take,
                         const std::function<void(const std::string&)>& report,
                         const std::function<bool()>& done) {
    return walk(
        area, choice, true, [&](AreaHandle*, const WholeMessage& message) { take(message); },
        report, done);
}

bool read_whole_message(AreaHandle* area, std::uint32_t number, WholeMessage& message,
                        std::string& problem) try {
    OpenMessage handle(area->ops->open_message(area, open_read, number));
    if (handle == nullptr) {
        // A Squish base answers a number past its last message as a failed index read.
        const bool missing = last_error() == error_no_entry || number > area->highest_number;
        problem = missing ? "there is no message " + std::to_string(number)
                          : message_problem(number, "cannot be opened");
        return false;
    }
    return read_whole(area, handle.get(), number, message, problem);
} catch (const std::bad_alloc&) {
    problem = "out of memory";
    return false;
}

}  // namespace msgbase::cli
