// Posted articles written off the poll loop: each on a thread of its own, so that a post
// that waits for an area's lock (a writer waits up to lock_wait()) holds up neither the
// other clients nor the posts to other areas. The loop learns of finished posts through a
// descriptor that is readable while any wait to be collected.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/nntp/post_office.h"

namespace msgbase::cli::nntp {

struct FinishedPost {
    std::uint64_t ticket;  // as given to start
    PostOutcome outcome;
};

class PostRunner {
  public:
    // ready() tells whether the wake-up descriptor could be made.
    explicit PostRunner(PostOffice& office);
    // Waits for every post in flight.
    ~PostRunner();
    PostRunner(const PostRunner&) = delete;
    PostRunner& operator=(const PostRunner&) = delete;

    bool ready(std::string& problem) const;
    // Readable while finished posts wait for collect().
    int wake_descriptor() const { return wake_; }

    // Starts writing the article (as PostOffice::post takes it); false when no thread could
    // be started, and nothing is written.
    bool start(std::uint64_t ticket, std::string article);
    // The posts finished since the last call, in the order they finished.
    std::vector<FinishedPost> collect();
    std::size_t in_flight() const;

  private:
    struct Running {
        std::uint64_t ticket;
        std::thread thread;
        bool done = false;
        PostOutcome outcome;
    };

    PostOffice& office_;
    int wake_ = -1;
    int wake_error_ = 0;
    mutable std::mutex mutex_;  // guards running_ and the done and outcome of each
    std::list<Running> running_;
    std::vector<std::uint64_t> finish_order_;
};

}  // namespace msgbase::cli::nntp
