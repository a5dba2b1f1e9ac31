// A check of a *.MSG area directory for files that its reader passes over or reads as
// something else: names that are no message number, numbers out of range or given twice,
// files too short for a message header, entries that are no file.
#pragma once

#include <string>
#include <vector>

namespace msgbase::cli {

// Every problem of the message files in the directory, one readable line each with outside
// bytes made safe, in name order; message files that may not be read go to `unreadable`
// instead, since what they hold is not known. False when the directory cannot be listed.
bool check_msg_directory(const std::string& directory, std::vector<std::string>& problems,
                         std::vector<std::string>& unreadable);

}  // namespace msgbase::cli
