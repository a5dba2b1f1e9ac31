/*
 * Runs each post on its own thread and hands the outcomes back to the loop that started them. A
 * finishing thread records its outcome and ticket under the mutex, then adds to an eventfd
 * counter; the loop sees that descriptor readable and calls collect, which takes the outcomes and
 * joins the threads. An entry stays in running_ from start until collect takes it.
 */
#include "cli/nntp/post_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace msgbase::cli::nntp {

PostRunner::PostRunner(PostOffice& office)
    : office_(office), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Kept here because errno will have changed by the time ready is called.
    wake_error_ = wake_ < 0 ? errno : 0;
}

PostRunner::~PostRunner() {
    // Joined without the mutex, which the threads need to finish, and before the descriptor they
    // write to is closed.
    for (Running& running : running_) {
        running.thread.join();
    }
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

bool PostRunner::ready(std::string& problem) const {
    if (wake_ < 0) {
        problem = std::string("cannot make the wake-up of posts: ") + std::strerror(wake_error_);
        return false;
    }
    return true;
}

bool PostRunner::start(std::uint64_t ticket, std::string article) {
    // Held until the thread object is stored: a post that finishes at once waits here, so collect
    // cannot meet an entry without its thread. The thread keeps a reference to its entry, which
    // holds because list elements do not move.
    const std::lock_guard<std::mutex> hold(mutex_);
    Running& running = running_.emplace_back();
    running.ticket = ticket;
    try {
        running.thread = std::thread([this, &running, article = std::move(article)] {
            PostOutcome outcome = office_.post(article);
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                running.done = true;
                running.outcome = std::move(outcome);
                finish_order_.push_back(running.ticket);
            }
            const std::uint64_t one = 1;
            // Fails only when the counter is full, and then the loop is woken already.
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        });
    } catch (const std::system_error&) {
        running_.pop_back();
        return false;
    }
    return true;
}

std::vector<FinishedPost> PostRunner::collect() {
    std::uint64_t count = 0;
    // One read sets the counter back to zero, however many posts added to it. It comes before the
    // list is taken: a post finishing in between is collected now and causes one empty wake-up,
    // while the other order could lose its wake-up.
    [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
    std::vector<FinishedPost> finished;
    std::list<Running> ended;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (const std::uint64_t ticket : finish_order_) {
            const auto found =
                std::find_if(running_.begin(), running_.end(),
                             [&](const Running& r) { return r.done && r.ticket == ticket; });
            finished.push_back({ticket, std::move(found->outcome)});
            // Moves the entry itself, so that the join happens after the mutex is released and
            // holds up no other post.
            ended.splice(ended.end(), running_, found);
        }
        finish_order_.clear();
    }
    for (Running& running : ended) {
        running.thread.join();
    }
    return finished;
}

std::size_t PostRunner::in_flight() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Counts finished posts too until collect takes them.
    return running_.size();
}

}  // namespace msgbase::cli::nntp
