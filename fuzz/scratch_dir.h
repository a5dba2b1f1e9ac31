// One scratch directory per fuzzing process, made at the first use and removed at exit;
// each input rewrites the files it needs there.
#pragma once

#include <string>

namespace msgbase::fuzz {

// The directory's path, without a trailing separator.
const std::string& scratch_dir();

// Lets commits succeed without syncing: durability is not what the file targets look at,
// and a sync at every header store would slow each input many times over.
void skip_commits();

// Removes every entry of the scratch directory.
void clear_scratch_dir();

// Writes bytes as the file `name` of the scratch directory and returns its path.
std::string write_scratch_file(const std::string& name, const std::string& bytes);

// The bytes of the scratch file `name`; empty when it cannot be read.
std::string read_scratch_file(const std::string& name);

}  // namespace msgbase::fuzz
