// Reading messages back through an open area's operations, for listing and showing. Nothing
// here changes the area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"

namespace msgbase::cli {

// A text or control length above this is taken as damage rather than read into memory.
inline constexpr std::uint32_t largest_message_part = 16 * 1024 * 1024;

struct MessageSummary {
    std::uint32_t number;
    std::uint32_t uid;
    MessageHeader header;
    std::uint32_t text_size;  // bytes of text after the control information
};

struct WholeMessage {
    MessageSummary summary;
    std::string control;  // the control information up to its NUL
    std::string text;     // exactly as stored
};

// Every message from the first on, in the order of the area's next-message steps. False with
// the problem when a message cannot be opened or read; the ones before it are kept.
bool list_messages(AreaHandle* area, std::vector<MessageSummary>& messages, std::string& problem);

// Message `number` with its control information and text. False with the problem when there
// is no such message or it cannot be read.
bool read_whole_message(AreaHandle* area, std::uint32_t number, WholeMessage& message,
                        std::string& problem);

}  // namespace msgbase::cli
