// The subcommands of the msgbase command. Each takes its parsed options and writes its
// results to out and every failure, one line beginning "msgbase: ", to err.
#pragma once

#include <ostream>
#include <string_view>

#include "cli/options.h"

namespace msgbase::cli {

inline constexpr int command_succeeded = 0;
inline constexpr int command_failed = 1;
// check: the area is damaged; it could not be checked (no such area, unreadable files).
inline constexpr int check_found_damage = 1;
inline constexpr int check_not_checked = 2;

struct Sinks {
    std::ostream& out;
    std::ostream& err;
};

// Writes "msgbase: <command>: <problem>" and gives command_failed. The problem holds no
// outside bytes that are not made safe.
int report_failure(std::ostream& err, std::string_view command, std::string_view problem);

int run_areas(const ParsedOptions& options, Sinks sinks);
int run_add_area(const ParsedOptions& options, Sinks sinks);
int run_list(const ParsedOptions& options, Sinks sinks);
int run_show(const ParsedOptions& options, Sinks sinks);
int run_check(const ParsedOptions& options, Sinks sinks);
int run_export(const ParsedOptions& options, Sinks sinks);
int run_import(const ParsedOptions& options, Sinks sinks);
int run_copy(const ParsedOptions& options, Sinks sinks);
int run_repair(const ParsedOptions& options, Sinks sinks);
int run_pack(const ParsedOptions& options, Sinks sinks);
int run_renumber(const ParsedOptions& options, Sinks sinks);
int run_kill(const ParsedOptions& options, Sinks sinks);
int run_purge(const ParsedOptions& options, Sinks sinks);
int run_serve(const ParsedOptions& options, Sinks sinks);
int run_passwd(const ParsedOptions& options, Sinks sinks);

}  // namespace msgbase::cli
