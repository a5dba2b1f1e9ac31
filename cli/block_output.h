// Output gathered into large blocks before it reaches a stream: a command that writes much
// in small pieces then costs one write call per block instead of one per piece.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace msgbase::cli {

class BlockOutput final : public std::streambuf {
  public:
    static constexpr std::size_t default_block_size = 1024 * 1024;

    explicit BlockOutput(std::ostream& sink, std::size_t block_size = default_block_size);
    // Passes on what is left; a failure then shows in the sink's state.
    ~BlockOutput() override;
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    // Passes the block on and flushes the sink: -1 when it failed.
    int sync() override;

  private:
    // Writes the gathered bytes to the sink and empties the block; false when it failed.
    bool pass_on();

    std::ostream& sink_;
    std::vector<char> block_;
};

}  // namespace msgbase::cli
