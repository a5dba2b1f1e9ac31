/*
 * Collects small writes in one block and hands it to the sink when the next piece does not fit, on
 * sync and at destruction.
 */
#include "cli/block_output.h"

#include <cstring>

namespace msgbase::cli {

// A size of 0 becomes 1, since overflow stores a byte in the block it has just emptied.
BlockOutput::BlockOutput(std::ostream& sink, std::size_t block_size)
    : sink_(sink), block_(block_size == 0 ? 1 : block_size) {
    setp(block_.data(), block_.data() + block_.size());
}

BlockOutput::~BlockOutput() {
    pass_on();
}

bool BlockOutput::pass_on() {
    const std::ptrdiff_t gathered = pptr() - pbase();
    // Emptied before the write, so bytes the sink refuses are dropped, not sent again.
    setp(block_.data(), block_.data() + block_.size());
    if (gathered > 0) {
        sink_.write(block_.data(), gathered);
    }
    return static_cast<bool>(sink_);
}

BlockOutput::int_type BlockOutput::overflow(int_type c) {
    if (!pass_on()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize BlockOutput::xsputn(const char* bytes, std::streamsize count) {
    // With a block of 10 holding 8, 5 more bytes push out the 8 and are then gathered; 12 would go
    // straight on after them.
    if (count > epptr() - pptr()) {
        if (!pass_on()) {
            return 0;
        }
        if (count >= static_cast<std::streamsize>(block_.size())) {
            sink_.write(bytes, count);  // as large as a block: it goes on as it is
            return sink_ ? count : 0;
        }
    }
    std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
}

int BlockOutput::sync() {
    return pass_on() && sink_.flush() ? 0 : -1;
}

}  // namespace msgbase::cli
