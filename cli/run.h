// One whole msgbase run, as a unit: the subcommand and its options from the arguments, then
// the subcommand. Results go to out, every failure as one line beginning "msgbase: " to err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace msgbase::cli {

// The arguments after the program name. Gives 0 on success, 1 after a failure (and for check,
// a damaged area).
int run_msgbase(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace msgbase::cli
