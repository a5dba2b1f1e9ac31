// The articles of one group, read through the library: the area opened for reading only as
// it stands at the opening (the GROUP command), so that a message another program posts
// shows at the next opening and no reader holds anything a writer waits for. The one module
// of the server that calls the library's area operations.
//
// An article's number is its message's uid, which names the message for life: a kill or a
// pack moves the message numbers of a Squish base but never its uids, so a number once given
// to an article is never given to another. (*.MSG storage: the uid is the message number.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/area_target.h"
#include "cli/messages.h"

namespace msgbase::cli::nntp {

class GroupView {
  public:
    GroupView() = default;
    ~GroupView();
    GroupView(const GroupView&) = delete;
    GroupView& operator=(const GroupView&) = delete;

    // Opens the area as it is now (a view open before is closed first). False with the
    // problem when it cannot be opened; the view then holds no articles.
    bool open(const AreaChoice& area, std::string& problem);
    void close();
    bool is_open() const { return area_ != nullptr; }

    std::uint32_t count() const;
    // The lowest and highest article number; low() is high() + 1 when there are none.
    std::uint32_t low() const { return low_; }
    std::uint32_t high() const { return high_; }

    // The article numbers from first to last, ascending, at most `most` of them.
    std::vector<std::uint32_t> numbers(std::uint32_t first, std::uint32_t last,
                                       std::size_t most) const;
    // The article number above (below) `number`, or none at the end.
    std::optional<std::uint32_t> next_after(std::uint32_t number) const;
    std::optional<std::uint32_t> previous_before(std::uint32_t number) const;

    // The message of that article number with its uid, its control information as mail
    // carries it (a *.MSG reader's address kludges folded into the header left out) and its
    // text. False when there is none or it cannot be read.
    bool read(std::uint32_t number, WholeMessage& message) const;

  private:
    bool squish() const;
    // *.MSG: the first listed number above `number`, through the area's next-message step.
    std::optional<std::uint32_t> listed_after(std::uint32_t number) const;
    // Squish: the uid of message `place` (1 to count), 0 when there is none.
    std::uint32_t uid_at(std::uint32_t place) const;
    // Squish: the message number (place) of the uid, or as `mode` allows of the first above
    // it or the last below it; 0 when none. The places after the last read and the last
    // listed are tried first, so that reading or listing in order costs a step per article
    // rather than a look through the whole index.
    std::uint32_t place_of(std::uint32_t uid, std::uint16_t mode) const;
    bool place_fits(std::uint32_t place, std::uint32_t uid, std::uint16_t mode) const;

    AreaHandle* area_ = nullptr;
    std::uint32_t low_ = 1;
    std::uint32_t high_ = 0;
    mutable std::uint32_t last_read_place_ = 0;
    mutable std::uint32_t last_listed_place_ = 0;
};

}  // namespace msgbase::cli::nntp
