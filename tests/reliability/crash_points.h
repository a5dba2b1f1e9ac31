// Posts cut short at each of their platform calls in turn: a child process posts with every
// call from the nth on failing (or only the nth) and then ends without cleaning up, so that
// the files hold what a kill just before that call leaves. Shared by the crash-point tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace msgbase::testing {

// A post of a text into the Squish base at a path; 0 when every step that counts succeeded.
using Post = std::function<int(const std::string& path, const std::string& text)>;

void copy_base(const std::string& from, const std::string& to);
// The *.MSG area directory at `from`, copied with every file in it to `to`.
void copy_msg_area(const std::string& from, const std::string& to);

// One message written through an area that is not locked.
int post_unlocked(const std::string& path, const std::string& text);

// The posting tool's sequence on a locked area (locked), or post_unlocked.
Post post_on_road(bool locked);

// A base at `to` of the texts posted in order, then the numbers killed in order.
void build_base(const std::string& to, const std::vector<std::string>& texts,
                const std::vector<std::uint32_t>& killed);

// The texts left when the numbers are killed in order.
std::vector<std::string> after_kills(std::vector<std::string> texts,
                                     const std::vector<std::uint32_t>& killed);

// The name of a (case, locked) test parameter: the case's name and its road.
template <typename Case>
std::string road_name(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "Locked" : "Unlocked");
}

// The platform calls of one post into a copy of the base at `probe`.
std::uint64_t calls_of_post(const std::string& base, const std::string& probe, const Post& post,
                            const std::string& text);

// The post in a child process whose platform calls fail from the nth on (lasting) or only
// at the nth; the child ends without cleaning up.
void post_failing_from(const std::string& path, const std::string& text, std::uint64_t nth,
                       bool lasting, const Post& post);

// The texts an area may hold after `posts` into one that held `before`, when every post but
// the last (which finished) may have been cut short before it was counted.
std::vector<std::vector<std::string>> outcomes_of(const std::vector<std::string>& before,
                                                  const std::vector<std::string>& posts);

// The messages of `before` that `texts` lack.
std::size_t lost_of(const std::vector<std::string>& texts, const std::vector<std::string>& before);

// Runs of one test, for the reliability report's crash line, printed when it ends.
class CrashTally {
  public:
    ~CrashTally();
    // Checks a base after the post that followed the cut ones: the checker finds nothing and
    // its texts are one of `outcomes`. Lost: what the nearest outcome has and the texts lack.
    void check(const std::string& base, const std::vector<std::vector<std::string>>& outcomes);

  private:
    std::uint64_t runs_ = 0;
    std::size_t lost_ = 0;
    std::uint64_t failed_ = 0;
};

}  // namespace msgbase::testing
