// Reading an mbox entry by entry, and an entry back into a message: what write_mbox_entry
// wrote gives the message it came from byte for byte; other mail gives its names, subject,
// date and text (as UTF-8, named by a CHRS kludge).
#pragma once

#include <istream>
#include <string>

#include "msgbase/records.h"

namespace msgbase::cli {

struct MessageParts {
    MessageHeader header;
    std::string control;  // control information: each kludge begun by 0x01
    std::string text;
};

// Splits an mbox into its entries: each begins at a "From " line that starts the file or
// follows an empty line. Holds one entry at a time.
class MboxReader {
  public:
    explicit MboxReader(std::istream& in) : in_(in) {}

    // The next entry, without its From_ line and without the empty line that ends it. False
    // at the end of the input, and when the input does not begin with a From_ line
    // (not_mbox() tells).
    bool next(std::string& entry);
    bool not_mbox() const { return not_mbox_; }

  private:
    std::istream& in_;
    bool started_ = false;
    bool pending_ = false;  // a From_ line was read whose entry is still to come
    bool not_mbox_ = false;
};

// The message of one entry. False with the problem when a header this program writes
// holds what it never writes.
bool parse_mbox_entry(const std::string& entry, MessageParts& message, std::string& problem);

// A text file as the text of a message: its LF and CR LF line ends become CR; a text that is
// UTF-8 beyond ASCII gets a CHRS kludge naming UTF-8.
void text_file_message(std::string_view file_bytes, MessageParts& message);

}  // namespace msgbase::cli
