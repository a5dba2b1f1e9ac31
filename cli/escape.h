// Outside bytes made safe to print. Message texts, names and paths may hold any bytes; none
// of them reaches a terminal as a control sequence, and JSON strings stay exact.
#pragma once

#include <string>
#include <string_view>

namespace msgbase::cli {

// One line for a terminal. Printable ASCII and well-formed UTF-8 of printable characters pass;
// C0 controls and DEL become caret pairs (^A for 0x01, ^[ for ESC, ^? for DEL); every other
// byte (not UTF-8, a C1 control, a bidirectional or line-separator mark) becomes \xNN.
std::string terminal_line(std::string_view bytes);
// terminal_line(bytes) appended to out.
void append_terminal_line(std::string& out, std::string_view bytes);
// terminal_line(bytes) appended to out as a column: followed by spaces up to `width` cells,
// and at least one space (as column does).
void append_terminal_column(std::string& out, std::string_view bytes, std::size_t width);

// A message text for a terminal: CR, LF and CR LF each end a line; a tab stays; everything
// else as in terminal_line. A text that does not end with a line end gets one.
std::string terminal_text(std::string_view bytes);

// The number of character cells a terminal_line result takes (one per character).
std::size_t display_width(std::string_view line);

// A terminal_line result followed by spaces up to `width` cells, and at least one space.
std::string column(std::string_view line, std::size_t width);

// A quoted JSON string in plain ASCII that holds the bytes exactly, each byte read as the
// Latin-1 character of its value: '"' and '\' are escaped, CR, LF and tab written \r, \n and
// \t, the other control bytes and every byte from 0x7F up \u00XX. Encoding the decoded string as
// Latin-1 gives the bytes back.
std::string json_string(std::string_view bytes);

}  // namespace msgbase::cli
