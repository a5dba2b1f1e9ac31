/*
 * Scans the arguments in one pass that carries a single piece of state, the letter of the last
 * switch. A lower case letter marks a switch in the current argument, an upper case one a word
 * that continues it, so one switch statement serves both. Values for /a, /v and /m replace earlier
 * ones, while names and subject are appended to fixed fields in the header.
 */
#include "tool/switches.h"

#include <cstring>
#include <string_view>

namespace msgbase {

namespace {

// Changes ASCII letters only, whatever the locale; the '\0' that stands for no switch stays as it
// is.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Appends what fits of text to a NUL-terminated field of `width` bytes; the rest is dropped.
void append_field(char* field, std::size_t width, std::string_view text) {
    std::size_t length = std::strlen(field);
    for (const char c : text) {
        // The last byte is kept for the NUL: a field of 36 bytes takes 35 characters.
        if (length + 1 >= width) {
            break;
        }
        field[length++] = c;
    }
    field[length] = '\0';
}

void underscores_to_spaces(char* field) {
    for (char* p = field; *p != '\0'; ++p) {
        if (*p == '_') {
            *p = ' ';
        }
    }
}

// The width comes from the array itself, so a caller cannot pass a wrong one.
template <std::size_t width>
void add_to_field(char (&field)[width], std::string_view separator, std::string_view text) {
    append_field(field, width, separator);
    append_field(field, width, text);
    underscores_to_spaces(field);
}

}  // namespace

ScanResult scan_switches(const std::vector<std::string>& arguments, Switches& switches,
                         std::ostream& err) {
    MessageHeader& header = switches.header;
    char letter = '\0';
    for (const std::string& argument : arguments) {
        // A letter carried over from the switch before is upper case: a continuation.
        letter = ascii_upper(letter);
        if (!argument.empty() && argument[0] == '/') {
            // A lone "/" has no letter and ends up as an unknown switch.
            letter = argument.size() > 1 ? ascii_lower(argument[1]) : '\0';
        }
        const std::string_view value =
            argument.size() > 2 ? std::string_view(argument).substr(2) : std::string_view();
        switch (letter) {
            case 'a':
                switches.area_file = value;
                break;
            case 'v':
                switches.validation_file = value;
                break;
            case 'm':
                // Checked before the tag is stored, so a tag that is too long never reaches
                // switches.
                if (value.size() > longest_area_tag) {
                    err << "ANSPOST: " << value << " is too long to be an area \"number\"\n";
                    return ScanResult::tag_too_long;
                }
                switches.area_tag = value;
                break;
            case 'f':
                add_to_field(header.from_name, "", value);
                break;
            case 't':
                add_to_field(header.to_name, "", value);
                break;
            case 's':
                add_to_field(header.subject, "", value);
                break;
            // A continuation is taken whole, not from its third byte: "/fJane" and then "Doe" give
            // "Jane Doe". The letter stays 'F', so further words are joined on too.
            case 'F':
                add_to_field(header.from_name, " ", argument);
                break;
            case 'T':
                add_to_field(header.to_name, " ", argument);
                break;
            case 'S':
                add_to_field(header.subject, " ", argument);
                break;
            // Bare words after /a, /v or /m land here as well, since 'A', 'V' and 'M' have no
            // case.
            default:
                err << "ANSPOST: Unknown switch: " << argument << '\n';
                break;
        }
    }
    return ScanResult::complete;
}

}  // namespace msgbase
