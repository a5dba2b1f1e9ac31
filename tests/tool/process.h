// Runs a built program as a child process and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace msgbase::testing {

struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;  // the child's working directory
    // Above 0, the child is killed after this many seconds (status -1): a run that would
    // hang fails instead.
    unsigned seconds_allowed = 0;
};

struct ProcessResult {
    int status;  // the exit status; -1 when the child did not exit by itself
    std::string out;
    std::string err;
};

ProcessResult run_process(const Command& command);

// Starts every command, holds them all at one gate until the last has started, lets them go
// at the same moment and waits for them all.
std::vector<ProcessResult> run_together(const std::vector<Command>& commands);

}  // namespace msgbase::testing
