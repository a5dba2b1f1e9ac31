// Posted articles made FidoNet messages and written into their group's area through the
// library's normal writer, with its lock: names, subject and text in the area's charset
// (named by a CHRS kludge), MSGID from this system's address, REPLY from the article's
// References, TZUTC of the local zone, and for echo areas a tear line and an origin line
// when an origin is set.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/nntp/group_list.h"
#include "msgbase/records.h"

namespace msgbase::cli::nntp {

struct PostSettings {
    NetAddress address{};           // this system's, in MSGID and the origin line
    std::string charset = "UTF-8";  // what the areas' texts are written in (a charset name)
    std::string origin;             // the origin line's text; empty: no tear and origin lines
};

struct PostOutcome {
    bool posted = false;
    std::string message_id;  // of the written message, as articles give it
    std::string group;
    std::string problem;  // why it was refused, for the client
};

class PostOffice {
  public:
    PostOffice(const std::vector<Group>& groups, PostSettings settings);

    // The article (its lines each ended by CRLF, no longer dot-stuffed) written as a new
    // message of the one group its Newsgroups field names; nothing is written when it is
    // refused (malformed, an unknown group, a text the charset cannot carry). Posts may be
    // written by several threads at once.
    PostOutcome post(std::string_view article);

  private:
    std::string next_serial();

    const std::vector<Group>& groups_;
    PostSettings settings_;
    std::mutex serial_mutex_;  // guards last_serial_
    std::uint32_t last_serial_ = 0;
};

}  // namespace msgbase::cli::nntp
