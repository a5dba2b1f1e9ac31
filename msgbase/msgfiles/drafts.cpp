// Draft files: where a new or replacing message is written before it takes its number.
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "msgbase/msgfiles/state.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

constexpr unsigned draft_flags = file_read_write | file_create | file_exclusive;
// Names tried before giving up: each taken one is another writer's draft or a leftover.
constexpr std::uint32_t draft_attempts = 1000;

// A starting point that differs between writers and between drafts of one writer; the
// exclusive create, not the token, keeps two writers off one name.
std::uint32_t first_token() {
    static std::atomic<std::uint32_t> drafts_made{0};
    const auto clock = static_cast<std::uint32_t>(platform().monotonic_milliseconds());
    const auto now = static_cast<std::uint32_t>(platform().current_time());
    return (clock ^ (now << 10)) * 2654435761u + drafts_made++ * 40503u;
}

std::string draft_path(const MsgAreaState& state, std::uint32_t token) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(token));
    return state.directory + draft_prefix + name + draft_suffix;
}

}  // namespace

int create_draft(const MsgAreaState& state, std::string& path) {
    const std::uint32_t token = first_token();
    for (std::uint32_t attempt = 0; attempt < draft_attempts; ++attempt) {
        path = draft_path(state, token + attempt);
        const int file = platform().open_file(path.c_str(), draft_flags);
        if (file >= 0 || errno != EEXIST) {
            return file;
        }
    }
    return -1;
}

}  // namespace msgbase::msgfiles
