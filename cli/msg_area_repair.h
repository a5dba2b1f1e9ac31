// The repair of a *.MSG area directory: removes the leftovers that are no message (drafts no
// writer holds, empty message files) and reports what it leaves to the sysop (two files for
// one number). Only files quiet for a while are taken for leftovers, so that a writer at work
// keeps its draft.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace msgbase::cli {

// A file unchanged for this long has no writer at work on it.
inline constexpr std::int64_t leftover_quiet_seconds = 3600;

// What a line of the repair tells: a leftover removed (or, on a dry run, to remove), a problem
// left as it is, or a change that could not be made.
enum class MsgRepairKind { removed, left, failed };

struct MsgRepairLine {
    MsgRepairKind kind;
    std::string text;
};

struct MsgRepairResult {
    bool listed = false;     // the directory could be listed
    bool failed = false;     // a removal or the directory's commit failed
    std::uint32_t left = 0;  // problems reported and left as they are
};

// Reports each change (or, with dry_run, each change it would make) and each problem it
// leaves, one line each; file names in it are the bytes of the directory entries, to be made
// safe before they are printed. Removals are committed to the
// directory before it returns.
MsgRepairResult repair_msg_directory(const std::string& directory, bool dry_run,
                                     const std::function<void(const MsgRepairLine&)>& line);

}  // namespace msgbase::cli
