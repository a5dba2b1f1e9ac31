// Reading messages back through an open area's operations, for listing and showing. Nothing
// here changes the area.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "msgbase/msgbase.h"

namespace msgbase::cli {

// A text or control length above this is taken as damage rather than read into memory.
inline constexpr std::uint32_t largest_message_part = 16 * 1024 * 1024;

struct MessageSummary {
    std::uint32_t number;
    std::uint32_t uid;
    MessageHeader header;
    std::uint32_t text_size;  // bytes of text after the control information
    std::string zone;         // "+HHMM" / "-HHMM" of its TZUTC kludge; empty without one
};

struct WholeMessage {
    MessageSummary summary;
    std::string control;  // the control information up to its NUL
    std::string text;     // exactly as stored
};

struct AreaChoice;

// Fresh looks a reader takes at what failed under it before it calls it damage, each after
// pause_before_look: a writer that holds the lock for a run of kills has shortened the chain
// before its header lowers the count.
inline constexpr int fresh_looks = 6;
// Sleeps before a fresh look, twice as long as before the one before it (2 ms first).
void pause_before_look(int looks_before);

// Every message from the first on, in the order of the area's next-message steps, each given
// to `take` as soon as it is read, so that memory does not grow with the area, with the
// handle the walk reads through then: the summary's number names the message there. A Squish
// step that fails is taken again on a fresh handle of the area as it is now, from the last
// message given (another process may have killed or posted since); a message the steps still
// cannot reach (a broken link) is looked up by its number on a handle of its own, and the walk
// goes on by number after it; each problem met goes to `report`. True when there was none.
// `area` is the open area of `choice`. The walk ends early once `done`, when given, says so
// before the next message.
bool walk_messages(AreaHandle* area, const AreaChoice& choice,
                   const std::function<void(AreaHandle*, const MessageSummary&)>& take,
                   const std::function<void(const std::string&)>& report,
                   const std::function<bool()>& done = {});

// As walk_messages, each message given whole: its control information and text are read
// where the walk opens it, with its header, so that each message is read once.
bool walk_whole_messages(AreaHandle* area, const AreaChoice& choice,
                         const std::function<void(const WholeMessage&)>& take,
                         const std::function<void(const std::string&)>& report,
                         const std::function<bool()>& done = {});

// Message `number` with its control information and text. False with the problem when there
// is no such message or it cannot be read.
bool read_whole_message(AreaHandle* area, std::uint32_t number, WholeMessage& message,
                        std::string& problem);

}  // namespace msgbase::cli
