// A strict reader of JSON for the tests: a text either parses whole into a value tree or is
// rejected, so that a test both proves the command's output valid and reads fields out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace msgbase::testing {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0;
    // A string's characters, each below U+0100 as one byte (Latin-1); a string with any
    // character above U+00FF is rejected by parse_json.
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member named so; a failed test and a null value when it is missing.
    const JsonValue& operator[](const std::string& name) const;
    const JsonValue& operator[](std::size_t index) const;
};

// The value of the whole text (white space around it allowed), or none when the text is not
// exactly one JSON value.
std::optional<JsonValue> parse_json(const std::string& text);

}  // namespace msgbase::testing
