// One whole anspost run, as a unit: the banner, the switches, the area lookup, the validation
// file, the header and the posting. Writes the banner to out and every diagnostic, one line
// beginning "ANSPOST: ", to err.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace msgbase {

inline constexpr int run_succeeded = 0;
inline constexpr int run_failed = 1;

// The arguments after the program name. Gives run_succeeded or run_failed.
int run_anspost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace msgbase
