/*
 * Serves news clients from one thread with a ppoll loop. A turn first goes over the connections:
 * it lets sessions produce output, hands their articles to the PostRunner, sends what is waiting
 * and removes connections that ended. Then it waits, and afterwards takes in finished posts,
 * client input and new clients. These later steps fill buffers or set end_reason but remove
 * nothing, so that the pointers gathered for polling stay valid; sending and removal follow at the
 * top of the next turn. Stop signals just set a flag that the loop reads there.
 */
#include "cli/nntp/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <list>
#include <memory>

#include "cli/nntp/post_runner.h"

namespace msgbase::cli::nntp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_size = 16 * 1024;

// A signal handler may portably write little else than a flag of this type; volatile makes the
// loop read it afresh.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) {
    stop_requested = 1;
}

// Owns its descriptor and closes it once; a copy would close the same number again, when it may
// already belong to another connection.
struct Socket {
    int fd = -1;
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// The session's log callback holds this, and the poll loop holds pointers to connections, so one
// must stay at its address; serve builds them in place in a std::list. Member order matters as
// well: last_activity is initialised from opened, which therefore has to be declared before it.
struct Connection {
    Connection(std::uint64_t number, int fd, std::string peer_text,
               const std::vector<Group>& groups, MessageIds& message_ids,
               const SessionSettings& settings, std::ostream& log)
        : id(number),
          socket(fd),
          peer(std::move(peer_text)),
          session(groups, message_ids, settings,
                  [&log, this](const std::string& line) {
                      log << "msgbase serve: " << peer << ": " << line << '\n' << std::flush;
                  }),
          opened(Clock::now()),
          last_activity(opened) {}

    std::uint64_t id;  // the ticket of its posts
    Socket socket;
    std::string peer;
    Session session;
    std::string out;
    // How much of out has gone. Sent bytes stay in front until the whole buffer is sent, which
    // saves moving the rest after a partial send.
    std::size_t out_sent = 0;
    Clock::time_point opened;
    Clock::time_point last_activity;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    bool client_done = false;  // the client sent all it will: answer it, then close
    std::string end_reason;    // set when the connection is to go, once its post is done
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Takes numeric addresses alone, IPv4 tried first; a host name gives none, as nothing is looked
// up. Both pointers view the same storage, and length tells bind which form was filled in.
std::optional<Address> socket_address(const std::string& text, std::uint16_t port) {
    Address address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof *v4;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof *v6;
        return address;
    }
    return std::nullopt;
}

std::string address_text(const sockaddr_storage& storage, bool& loopback) {
    char text[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    loopback = false;
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
        loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
        return std::string(text) + ":" + std::to_string(port);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
    loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) ||
               (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127);
    // Brackets keep the address's colons apart from the one before the port, as in "[::1]:119".
    std::string bracketed(1, '[');
    bracketed.append(text).append("]:").append(std::to_string(port));
    return bracketed;
}

bool set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Sends what is waiting; false when the connection failed.
bool flush_out(Connection& connection) {
    // The kernel may take part of the buffer, so the loop goes on from out_sent. MSG_NOSIGNAL
    // turns a peer that has gone into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    while (connection.out_sent < connection.out.size()) {
        const ssize_t sent =
            ::send(connection.socket.fd, connection.out.data() + connection.out_sent,
                   connection.out.size() - connection.out_sent, MSG_NOSIGNAL);
        if (sent < 0) {
            // A full socket buffer is no failure: the rest stays in out and POLLOUT is asked for.
            // On a real failure errno is left for the caller's message.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        connection.out_sent += static_cast<std::size_t>(sent);
        connection.bytes_out += static_cast<std::uint64_t>(sent);
        // Sending counts as activity, so a client slowly reading a long reply is not idle.
        connection.last_activity = Clock::now();
    }
    connection.out.clear();
    connection.out_sent = 0;
    return true;
}

std::size_t waiting(const Connection& connection) {
    return connection.out.size() - connection.out_sent;
}

// Reads what the client sent and answers it; false when the connection ended.
bool take_input(Connection& connection) {
    char buffer[read_size];
    // One read per turn, so that a client sending without pause does not keep the loop from the
    // others.
    const ssize_t got = ::recv(connection.socket.fd, buffer, sizeof buffer, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return true;
        }
        connection.end_reason = std::string("read failed: ") + std::strerror(errno);
        return false;
    }
    // The end of the client's input leaves the sending direction open. Commands it sent before are
    // still answered, and the caller ends the connection later.
    if (got == 0) {
        connection.client_done = true;
        return true;
    }
    connection.bytes_in += static_cast<std::uint64_t>(got);
    connection.last_activity = Clock::now();
    connection.session.receive(std::string_view(buffer, static_cast<std::size_t>(got)));
    return true;
}

void log_end(std::ostream& log, const Connection& connection) {
    // Shown in seconds with one decimal, cut off and not rounded: 12345 ms gives 12 and 345 / 100
    // = 3, so "12.3 s".
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connection.opened)
            .count();
    log << "msgbase serve: " << connection.peer << ": connection of " << lasted / 1000 << '.'
        << (lasted % 1000) / 100 << " s, " << connection.session.commands() << " commands, "
        << connection.session.posts() << " posts, " << connection.bytes_in << " bytes in, "
        << connection.bytes_out << " out"
        << (connection.session.user().empty() ? "" : ", user " + connection.session.user()) << ": "
        << connection.end_reason << '\n'
        << std::flush;
}

// Holds the stop handlers and the signal mask for the length of one serve call and puts the
// earlier ones back afterwards. Post threads started meanwhile inherit the blocked mask, so the
// signal is not delivered to them.
class SignalGuard {
  public:
    SignalGuard() {
        // Cleared first, or a stop from an earlier serve call would end this one at once.
        stop_requested = 0;
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &old_term_);
        sigaction(SIGINT, &action, &old_int_);
        sigset_t stopping;
        sigemptyset(&stopping);
        sigaddset(&stopping, SIGTERM);
        sigaddset(&stopping, SIGINT);
        // Held back outside ppoll, so that a signal cannot slip in between the test of the
        // flag and the wait.
        sigprocmask(SIG_BLOCK, &stopping, &old_mask_);
    }
    ~SignalGuard() {
        // The mask goes back before the handlers: a signal still held back then reaches
        // request_stop and not the earlier handler, whose default would end the process.
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        sigaction(SIGINT, &old_int_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
    // The mask from before the block. ppoll puts it in place just for the wait, which is when a
    // held-back signal gets through.
    const sigset_t& wait_mask() const { return old_mask_; }

  private:
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
    sigset_t old_mask_{};
};

}  // namespace

bool parse_listen_address(const std::string& text, ServerSettings& settings) {
    // The last colon divides host and port, since an IPv6 host has colons of its own: "[::1]:1119"
    // gives the host "::1" and the port 1119.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) {
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + colon + 1, end, port);
    // The number has to reach the end of the text, so "119x" fails, as does 65536. The port 0 in
    // socket_address is a filler; the call just tests that the host is an address. Settings are
    // changed after these tests pass.
    if (error != std::errc{} || stop != end || port > 65535 || !socket_address(host, 0)) {
        return false;
    }
    settings.address = host;
    settings.port = static_cast<std::uint16_t>(port);
    return true;
}

bool serve(const std::vector<Group>& groups, const ServerSettings& settings,
           PostOffice* post_office, std::ostream& log, std::string& problem) {
    const std::optional<Address> address = socket_address(settings.address, settings.port);
    if (!address) {
        problem = "not an address to listen on: " + settings.address;
        return false;
    }
    // Held by pointer so that a stop can close it while the open connections go on.
    auto listener = std::make_unique<Socket>(
        ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    if (listener->fd < 0 ||
        setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener->fd, reinterpret_cast<const sockaddr*>(&address->storage),
               address->length) != 0 ||
        ::listen(listener->fd, 64) != 0 || !set_nonblocking(listener->fd)) {
        problem = "cannot listen on " + settings.address + ":" + std::to_string(settings.port) +
                  ": " + std::strerror(errno);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    // Asked of the socket because port 0 has the kernel choose one; the log then shows the real
    // number.
    getsockname(listener->fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    bool ignored = false;
    log << "msgbase serve: listening on " << address_text(bound, ignored) << ", " << groups.size()
        << " groups, posting " << (settings.posting ? "on" : "off") << '\n'
        << std::flush;

    // Left empty without a post office. Declared before the signal guard and the connections, so
    // it is destroyed after them, and its destructor waits for posts still being written.
    std::optional<PostRunner> posts;
    if (post_office != nullptr) {
        posts.emplace(*post_office);
        if (!posts->ready(problem)) {
            return false;
        }
    }
    const SignalGuard signals;
    std::list<Connection> connections;
    MessageIds message_ids;  // learnt once for all connections
    std::uint64_t connections_taken = 0;
    std::optional<Clock::time_point> stopping_since;
    std::vector<pollfd> polled;
    std::vector<Connection*> polled_connections;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Entered once, at the first turn that sees the flag. Closing the listener ends the taking
        // of new clients, while the open connections get until shutdown_grace to finish.
        if (stop_requested && !stopping_since) {
            stopping_since = now;
            listener.reset();
            log << "msgbase serve: stopping: " << connections.size() << " connections open\n"
                << std::flush;
        }
        // Answer what can be answered, send what is waiting, and let go of what ended.
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& connection = *it;
            if (stopping_since && now - *stopping_since > settings.shutdown_grace) {
                // A post still in flight finishes before the server ends; its client is
                // not told.
                connection.end_reason = "the server stopped";
                connection.session.shut_down(connection.out);
                // A single attempt that does not block; what the socket cannot take now is dropped
                // with the connection.
                flush_out(connection);
                log_end(log, connection);
                it = connections.erase(it);
                continue;
            }
            // No further output is made while read_size or more bytes wait, so a long reply grows
            // as the client reads it and not all at once in memory.
            if (connection.end_reason.empty() && waiting(connection) < read_size &&
                connection.session.has_work()) {
                connection.session.produce(connection.out);
            }
            // The runner is used here without a test that it exists: sessions were told at accept
            // not to post when it does not. If no thread starts, the client gets its refusal at
            // once and the session stops waiting.
            if (std::optional<std::string> article = connection.session.take_post();
                article && !posts->start(connection.id, std::move(*article))) {
                connection.session.finish_post(
                    PostOutcome{false, "", "", "no thread could be started to write it"},
                    connection.out);
            }
            // Read after the article was handed over, so a post started in this turn already
            // counts and keeps the connection from being removed below.
            const bool posting = connection.session.awaiting_post();
            if (stopping_since) {
                connection.session.shut_down(connection.out);  // once its post is taken
            }
            if (connection.end_reason.empty() && !flush_out(connection)) {
                connection.end_reason = std::string("write failed: ") + std::strerror(errno);
            }
            // The last reply has to be sent before the connection goes, hence the test for bytes
            // still waiting.
            if (connection.end_reason.empty() && connection.session.closing() &&
                waiting(connection) == 0) {
                connection.end_reason = stopping_since ? "the server stopped" : "closed";
            }
            // A client that closed its sending side leaves once its commands are worked off, its
            // post is answered and the output is sent. Leaving in the middle of an article is
            // logged apart.
            if (connection.end_reason.empty() && connection.client_done && !posting &&
                !connection.session.has_work() && waiting(connection) == 0) {
                connection.end_reason = connection.session.receiving_article()
                                            ? "the client went away during a post"
                                            : "the client closed the connection";
            }
            // A client waiting for its post is not idle: the delay may come from the area's lock.
            if (connection.end_reason.empty() && !posting &&
                now - connection.last_activity > settings.idle_timeout) {
                connection.out += "400 idle for too long, closing\r\n";
                flush_out(connection);
                connection.end_reason = "idle timeout";
            }
            // A connection that ended while its post is written stays in the list, so that the
            // outcome can find it by its ticket. It is removed in a later turn, when the session
            // no longer waits.
            if (!connection.end_reason.empty() && !posting) {
                log_end(log, connection);
                it = connections.erase(it);
                continue;
            }
            ++it;
        }
        if (stopping_since && connections.empty()) {
            log << "msgbase serve: stopped\n" << std::flush;
            return true;
        }

        polled.clear();
        polled_connections.clear();
        // At the limit the listener is left out of the poll, and new clients wait in the kernel's
        // queue until a place is free.
        if (listener && connections.size() < settings.most_clients) {
            polled.push_back({listener->fd, POLLIN, 0});
        }
        if (posts) {
            polled.push_back({posts->wake_descriptor(), POLLIN, 0});
        }
        Clock::time_point wake = now + settings.idle_timeout;
        for (Connection& connection : connections) {
            if (!connection.end_reason.empty()) {
                continue;  // it ended and waits for its post: nothing more to read or send
            }
            short events = 0;
            // A client that does not read what it asked for is not read from either.
            if (!connection.client_done && waiting(connection) < settings.session.output_budget &&
                !connection.session.has_work()) {
                events |= POLLIN;
            }
            // Asked for just while bytes wait; a socket with room is writable nearly all the time
            // and would end each wait at once.
            if (waiting(connection) > 0) {
                events |= POLLOUT;
            }
            // Polled even when events is 0, since the kernel reports POLLHUP and POLLERR without
            // being asked.
            polled.push_back({connection.socket.fd, events, 0});
            polled_connections.push_back(&connection);
            wake = std::min(wake, connection.last_activity + settings.idle_timeout);
        }
        if (stopping_since) {
            wake = std::min(wake, *stopping_since + settings.shutdown_grace);
        }
        // Work left in a session makes the wait zero: the descriptors are looked at and the loop
        // comes round again at once.
        const bool work_waiting =
            std::any_of(connections.begin(), connections.end(),
                        [](const Connection& c) { return c.session.has_work(); });
        const auto wait = work_waiting
                              ? std::chrono::milliseconds(0)
                              : std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) +
                                    std::chrono::milliseconds(1);
        // Split into whole seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
        const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                               static_cast<long>(wait.count() % 1000) * 1000000L};
        const int ready = ppoll(polled.data(), polled.size(), &timeout, &signals.wait_mask());
        if (ready < 0) {
            // A signal ended the wait. The results in polled were not filled in, so the loop
            // starts over and sees the stop flag at the top.
            if (errno == EINTR) {
                continue;
            }
            problem = std::string("poll failed: ") + std::strerror(errno);
            return false;
        }
        // Listener and wake-up descriptor, where present, come before the connections, the wake-up
        // last of the two. With both and 3 connections, 5 - 3 = 2: connections start at 2 and the
        // wake-up is at 1. Without the listener they start at 1 and it is at 0.
        const std::size_t first_connection = polled.size() - polled_connections.size();
        if (posts && (polled[first_connection - 1].revents & POLLIN) != 0) {
            for (const FinishedPost& finished : posts->collect()) {
                // Looked up by number, as the connection may have gone during the post. Numbers
                // come from a rising counter, so a newer connection is not mistaken for it.
                const auto connection =
                    std::find_if(connections.begin(), connections.end(),
                                 [&](const Connection& c) { return c.id == finished.ticket; });
                if (connection == connections.end()) {
                    log << "msgbase serve: a post finished after its connection was closed: "
                        << (finished.outcome.posted ? "written " + finished.outcome.message_id
                                                    : "refused: " + finished.outcome.problem)
                        << '\n'
                        << std::flush;
                } else {
                    // The reply is put into out here and sent at the top of the next turn.
                    connection->session.finish_post(finished.outcome, connection->out);
                }
            }
        }
        for (std::size_t i = first_connection; i < polled.size(); ++i) {
            Connection& connection = *polled_connections[i - first_connection];
            // A hang-up is handled by reading when reading was asked for: data that arrived before
            // it is still taken, and recv then reports the end or the error itself.
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                (polled[i].events & POLLIN) != 0 && !take_input(connection)) {
                continue;  // end_reason set: let go at the top of the loop
            }
            // Nothing was to be read from this client, so no recv would reveal the failure; it is
            // recorded here directly.
            if ((polled[i].revents & (POLLHUP | POLLERR)) != 0 &&
                (polled[i].events & POLLIN) == 0) {
                connection.end_reason = "the connection failed";
            }
        }
        // When the limit kept the listener out of the poll, slot 0 belongs to another descriptor;
        // comparing the numbers tells the two apart.
        if (listener && polled[0].fd == listener->fd && (polled[0].revents & POLLIN) != 0) {
            for (;;) {
                sockaddr_storage peer{};
                socklen_t peer_length = sizeof peer;
                const int fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer),
                                         &peer_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
                // The listener does not block, so an emptied queue ends the loop this way, and so
                // does another error. Clients still queued make the listener readable in the next
                // poll.
                if (fd < 0) {
                    break;
                }
                // Replies go out in large gathered writes: waiting for an acknowledgement
                // before a small last piece (Nagle) would hold the end of a long reply back
                // until the client's delayed acknowledgement, 40 ms.
                const int no_delay = 1;
                static_cast<void>(
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay));
                bool loopback = false;
                const std::string peer_text = address_text(peer, loopback);
                SessionSettings session = settings.session;
                // Posting needs the server's setting and a loopback client, unless
                // posting_from_anywhere lifts the second condition. The next line turns it off as
                // well when there is no runner to write posts.
                session.posting = settings.posting && (loopback || settings.posting_from_anywhere);
                session.posting = session.posting && posts.has_value();
                Connection& connection = connections.emplace_back(
                    ++connections_taken, fd, peer_text, groups, message_ids, session, log);
                connection.out = connection.session.greeting();
                // Tested after each accept, because one readiness can bring in several clients and
                // the poll's own test of the limit comes once a turn.
                if (connections.size() >= settings.most_clients) {
                    break;
                }
            }
        }
    }
}

}  // namespace msgbase::cli::nntp
