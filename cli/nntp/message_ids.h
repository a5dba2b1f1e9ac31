// The articles of each group by the Message-ID their MSGID kludge gives, shared by every
// session of a server, so that ARTICLE, HEAD, BODY, STAT and OVER by message-id cost a look-up
// instead of a read of every message of every group. A group's ids are learnt when one is
// first asked for in it, and afterwards only the articles that came since are read: an
// article number (a uid) is never given to another message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/messages.h"
#include "cli/nntp/group_view.h"

namespace msgbase::cli::nntp {

class MessageIds {
  public:
    // The article of group `group` (read through `view`, open on it) whose MSGID kludge gives
    // `id`, read whole into `message`; the first one when several give it. What was learnt
    // is checked against the article read: one killed or rewritten since, or a *.MSG area
    // renumbered, makes the group be learnt anew, once. None when the group has no such
    // article.
    std::optional<std::uint32_t> find(std::size_t group, const GroupView& view,
                                      const std::string& id, WholeMessage& message);

  private:
    struct Learnt {
        std::unordered_map<std::string, std::uint32_t> numbers;  // by id
        std::uint32_t read_through = 0;  // every article up to this number was read
    };

    // Reads the articles above read_through, as far as the view holds them.
    static void learn(Learnt& learnt, const GroupView& view);
    static bool gives(const WholeMessage& message, const std::string& id);

    std::vector<Learnt> groups_;  // by the group's place in the server's list
};

}  // namespace msgbase::cli::nntp
