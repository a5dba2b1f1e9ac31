// Fixtures for the msgbase command's tests: areas filled through the library, and runs of
// the command in-process or through the built executable, in a chosen working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"

namespace msgbase::testing {

struct Message {
    MessageHeader header;
    std::string control;  // control information: kludges each begun by 0x01
    std::string text;
};

// A header with names, subject and stamps set and all else zero.
MessageHeader header_of(const std::string& from, const std::string& to, const std::string& subject);

// Writes each message as a new one into the area (made when missing), in order.
void post_messages(const std::string& path, std::uint16_t type,
                   const std::vector<Message>& messages);

// Gives the file a last change two hours ago: long enough for repair to take it for a
// leftover.
void make_old(const std::string& path);

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// run_msgbase in-process with `directory` as the working directory for the call.
RunResult run_command(const std::string& directory, const std::vector<std::string>& arguments);

// The built msgbase executable in `directory`; a run that has not ended after a minute is
// killed (status -1), so that a command that waits fails instead of hanging the tests.
RunResult run_executable(const std::string& directory, const std::vector<std::string>& arguments);

}  // namespace msgbase::testing
