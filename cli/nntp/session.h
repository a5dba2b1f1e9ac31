// One client's NNTP session (RFC 3977 reading, RFC 4643 AUTHINFO USER/PASS, POST): bytes in,
// bytes out, no sockets, so that tests drive it directly. The server gives it what it reads
// from the connection and sends what it produces; a long listing is produced a budget at a
// time, so that one client's OVER neither fills memory nor holds the others up. A posted
// article is handed out (take_post) to be written elsewhere, and the session takes no
// further command until it is told how the post went (finish_post).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/nntp/article.h"
#include "cli/nntp/group_list.h"
#include "cli/nntp/group_view.h"
#include "cli/nntp/message_ids.h"
#include "cli/nntp/post_office.h"

namespace msgbase::cli::nntp {

// The largest article a client may post, by default.
inline constexpr std::size_t default_longest_article = 1024 * 1024;

struct SessionSettings {
    // POST and AUTHINFO are offered: posting is on and the client may post from where it is.
    bool posting = false;
    std::string password_file;  // checked at each AUTHINFO PASS
    std::size_t longest_article = default_longest_article;
    std::size_t output_budget = 64 * 1024;  // produce() stops once this much is waiting
    int failed_logins_allowed = 3;          // then the connection is closed
};

class Session {
  public:
    // log gets one line per post. message_ids is shared by the sessions of a server.
    Session(const std::vector<Group>& groups, MessageIds& message_ids,
            const SessionSettings& settings, std::function<void(const std::string&)> log);

    // The first line the server sends.
    std::string greeting() const;

    // Bytes read from the client, kept until produce() takes them.
    void receive(std::string_view bytes);

    // Appends the replies to what was received, until about output_budget bytes are
    // waiting in out or no whole command line is left.
    void produce(std::string& out);

    // Whether produce() has more to give without more input.
    bool has_work() const;
    // After QUIT, too many failed logins, or shut_down: send what was produced, then close.
    bool closing() const { return closing_; }
    // A POST article is being received.
    bool receiving_article() const { return article_.has_value(); }
    // An article was taken whole and its post is not finished yet.
    bool awaiting_post() const { return awaiting_post_; }
    // The article taken whole (its lines each ended by CRLF, the dot-stuffing undone), once,
    // for PostOffice::post; none when there is no new one.
    std::optional<std::string> take_post();
    // How the post of the article went: its reply, then the commands after it are taken.
    void finish_post(const PostOutcome& outcome, std::string& out);
    // The server is stopping: "400" and closing, unless an article is being received or
    // posted (its reply is given first).
    void shut_down(std::string& out);

    std::uint64_t commands() const { return commands_; }
    std::uint64_t posts() const { return posts_; }
    const std::string& user() const { return user_; }

  private:
    struct ReceivedArticle {
        std::string lines;  // each ended by CRLF, the dot-stuffing undone
        bool too_large = false;
    };
    // A listing under way: OVER or LISTGROUP over a range of the current group.
    struct Listing {
        bool overview;
        std::uint32_t next;
        std::uint32_t last;
    };
    struct Found {
        std::uint32_t number = 0;  // 0 when outside the current group
        WholeMessage message{};
        std::string group;
    };

    std::optional<std::string> next_line(std::string& out);
    void run_command(const std::string& line, std::string& out);
    void take_article_line(const std::string& line, std::string& out);
    void finish_article(std::string& out);
    void continue_listing(std::string& out);

    void capabilities(std::string& out) const;
    void list(const std::vector<std::string>& arguments, std::string& out) const;
    void group(const std::vector<std::string>& arguments, bool listing, std::string& out);
    void article(const std::string& verb, const std::vector<std::string>& arguments,
                 std::string& out);
    void step(bool forward, std::string& out);
    void over(const std::vector<std::string>& arguments, std::string& out);
    // value: the line after AUTHINFO USER or PASS, which may hold spaces.
    void authinfo(const std::vector<std::string>& arguments, const std::string& value,
                  std::string& out);
    void post(std::string& out);

    bool select_group(const std::string& name);
    // The article a message-id names, in the current group first; none when no group has it.
    std::optional<Found> find_by_id(const std::string& id) const;

    const std::vector<Group>& groups_;
    MessageIds* message_ids_;
    SessionSettings settings_;
    std::function<void(const std::string&)> log_;

    std::string input_;
    std::size_t input_start_ = 0;  // bytes of input_ already taken
    bool discarding_ = false;      // the rest of an overlong line is dropped
    bool closing_ = false;

    std::optional<std::size_t> group_;  // index of the current group
    GroupView view_;
    std::uint32_t current_ = 0;  // the current article number; 0: none
    std::optional<Listing> listing_;
    Overview overview_;  // its buffers kept from one OVER line to the next
    std::optional<ReceivedArticle> article_;
    std::optional<std::string> article_to_post_;
    bool awaiting_post_ = false;

    std::string pending_user_;
    std::string user_;  // set once AUTHINFO succeeded
    int failed_logins_ = 0;
    std::uint64_t commands_ = 0;
    std::uint64_t posts_ = 0;
};

}  // namespace msgbase::cli::nntp
