// The validation file: its first bytes, as they stand, are the text of the posted message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace msgbase {

inline constexpr std::size_t longest_message_text = 2048;

struct MessageText {
    char bytes[longest_message_text];
    std::uint32_t length;
};

// Reads up to longest_message_text bytes of the file into text (length 0 for an empty file).
// False when the file cannot be opened or read.
bool read_validation_file(const std::string& path, MessageText& text);

// The sender name a validation file gives: its bytes from the third one up to the first tab,
// NUL or the end, at most `longest` of them. CR and LF do not end it.
std::string sender_from_text(const MessageText& text, std::size_t longest);

}  // namespace msgbase
