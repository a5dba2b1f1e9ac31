// Why a path that names something is not what a command can use: every file a command reads
// must be a regular file, every *.MSG area a directory.
#pragma once

#include <string>

namespace msgbase::cli {

// ": it is a directory" or ": it is not a regular file" when the path names something other
// than a regular file; empty otherwise (missing, or a regular file).
std::string not_a_file(const std::string& path);
// ": it is not a directory" when the path names something other than a directory; empty
// otherwise.
std::string not_a_directory(const std::string& path);

}  // namespace msgbase::cli
