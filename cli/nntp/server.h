// The server: one listening socket and every client's connection in one poll(2) loop, each
// connection with a Session of its own. A client that misbehaves (overlong lines, silence,
// a connection it does not read) costs only its own connection. Posts are written off the
// loop (PostRunner), each client answered when its post is done. SIGTERM and SIGINT stop it:
// no new connection is taken, articles being received are taken whole and posts in flight
// finished, then every connection is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/nntp/group_list.h"
#include "cli/nntp/post_office.h"
#include "cli/nntp/session.h"

namespace msgbase::cli::nntp {

struct ServerSettings {
    std::string address = "127.0.0.1";  // IPv4 or IPv6 numbers
    std::uint16_t port = 119;           // 0: any free port (the one chosen is logged)
    bool posting = false;
    bool posting_from_anywhere = false;  // else only clients on the loopback may post
    SessionSettings session;
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
    std::chrono::milliseconds shutdown_grace{std::chrono::seconds(30)};
    std::size_t most_clients = 256;
};

// Runs until SIGTERM or SIGINT. Logs a line when it listens ("listening on ADDRESS:PORT"),
// one per connection when it ends and one per post. False with the problem when it could not
// listen.
bool serve(const std::vector<Group>& groups, const ServerSettings& settings,
           PostOffice* post_office, std::ostream& log, std::string& problem);

// "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) into the settings; false when it is none.
bool parse_listen_address(const std::string& text, ServerSettings& settings);

}  // namespace msgbase::cli::nntp
