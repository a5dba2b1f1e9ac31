#include "tool/validation_file.h"

#include <algorithm>

#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// A questionnaire begins with an empty line (CR LF), then the caller's name.
constexpr std::size_t sender_start = 2;

}  // namespace

bool read_validation_file(const std::string& path, MessageText& text) {
    const Platform& os = platform();
    const int handle = os.open_file(path.c_str(), file_read);
    if (handle < 0) {
        return false;
    }
    // A read may bring fewer bytes than asked before the end of the file; reading goes on
    // until the text is full or the file ends, so that no answers are cut off unnoticed.
    std::size_t got = 0;
    while (got < longest_message_text) {
        const std::int32_t part = read_block(
            handle, text.bytes + got, static_cast<std::uint16_t>(longest_message_text - got));
        if (part < 0) {
            os.close_file(handle);
            return false;
        }
        if (part == 0) {
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    os.close_file(handle);
    text.length = static_cast<std::uint32_t>(got);
    return true;
}

std::string sender_from_text(const MessageText& text, std::size_t longest) {
    if (text.length <= sender_start) {
        return {};
    }
    const char* begin = text.bytes + sender_start;
    const char* end = text.bytes + text.length;
    end = std::find_if(begin, end, [](char c) { return c == '\t' || c == '\0'; });
    return std::string(begin, std::min(static_cast<std::size_t>(end - begin), longest));
}

}  // namespace msgbase
