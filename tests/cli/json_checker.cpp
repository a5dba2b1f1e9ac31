/*
 * Reads JSON by recursive descent: one position moves forward through the text, and a parse step
 * either leaves it just past what it accepted or reports failure, upon which the whole result is
 * dropped. The grammar is narrower than JSON itself, with integers alone, no raw non-ASCII
 * characters and bounded nesting. Lookups in the finished tree record a test failure and hand back
 * a shared null value when nothing is found, so a test can go on.
 */
#include "tests/cli/json_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace msgbase::testing {

namespace {

// Keeps a reference to the text, which must outlive the parser. The position is not set back, so
// one parser serves for one call of whole.
class Parser {
  public:
    explicit Parser(const std::string& text) : text_(text) {}

    std::optional<JsonValue> whole() {
        JsonValue value;
        if (!parse_value(value, 0)) {
            return std::nullopt;
        }
        // parse_value stops right after the value, so white space at the end must be passed before
        // the end is tested. Anything else left over, as in "1 2", makes the text invalid.
        skip_space();
        if (at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

  private:
    // The outermost value has depth 0, so 65 arrays inside one another are accepted and a 66th is
    // refused. The bound keeps the recursion from using up the stack.
    static constexpr int deepest = 64;

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool take(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool take_word(const char* word) {
        const std::string w = word;
        // compare clips at the end of the text, so "tru" is simply unequal. What follows the word
        // is left to the caller: "truex" fails when a comma, a bracket or the end is looked for.
        if (text_.compare(at_, w.size(), w) == 0) {
            at_ += w.size();
            return true;
        }
        return false;
    }

    bool parse_value(JsonValue& value, int depth) {
        if (depth > deepest) {
            return false;
        }
        skip_space();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            return parse_object(value, depth);
        }
        if (c == '[') {
            return parse_array(value, depth);
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::string;
            return parse_string(value.text);
        }
        if (take_word("true") || take_word("false")) {
            value.kind = JsonValue::Kind::boolean;
            // c was read before take_word moved the position, so it still tells true from false.
            value.boolean = c == 't';
            return true;
        }
        if (take_word("null")) {
            value.kind = JsonValue::Kind::null;
            return true;
        }
        // Whatever begins no other value goes here and fails for want of a digit. That is also how
        // "[1,]" is rejected: after the comma, the "]" is tried as a number.
        return parse_number(value);
    }

    bool parse_object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::object;
        ++at_;
        if (take('}')) {
            return true;
        }
        do {
            std::string name;
            JsonValue member;
            skip_space();
            // The order matters: parse_string skips its first character unseen, so the quote must
            // be tested before the call. A name is required after a comma, so {"a":1,} fails.
            if (at_ >= text_.size() || text_[at_] != '"' || !parse_string(name) || !take(':') ||
                !parse_value(member, depth + 1)) {
                return false;
            }
            // A repeated name is kept as a further member; a lookup by name returns the first.
            value.members.emplace_back(std::move(name), std::move(member));
        } while (take(','));
        return take('}');
    }

    bool parse_array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::array;
        ++at_;
        if (take(']')) {
            return true;
        }
        do {
            JsonValue item;
            if (!parse_value(item, depth + 1)) {
                return false;
            }
            value.items.push_back(std::move(item));
        } while (take(','));
        return take(']');
    }

    bool parse_hex4(unsigned& code) {
        if (at_ + 4 > text_.size()) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            // The earlier digits move up four bits for each new one: for 00E9 the code is 0, 0, 14
            // and then 14 * 16 + 9 = 233.
            code <<= 4;
            if (h >= '0' && h <= '9') {
                code |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                code |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                code |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Characters below U+0080 only unescaped (the writer's output is ASCII); escapes up to
    // U+00FF become their byte.
    bool parse_string(std::string& out) {
        ++at_;
        while (at_ < text_.size()) {
            // Unsigned, so that the range test below reads the same whether or not plain char is
            // signed.
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20 || c >= 0x80) {
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            const std::string simple = "\"\\/bfnrt";
            const std::string meaning = "\"\\/\b\f\n\r\t";
            // The two strings run in step: "n" is at index 5 of the first, and index 5 of the
            // second is the line feed.
            if (const auto i = simple.find(e); i != std::string::npos) {
                out += meaning[i];
            } else if (unsigned code = 0; e == 'u' && parse_hex4(code) && code <= 0xFF) {
                out += static_cast<char>(code);
            } else {
                return false;
            }
        }
        return false;
    }

    bool parse_number(JsonValue& value) {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        // Refuses a number without digits and one with a leading zero: in "-07" the digits start
        // at 1 and end at 3, beginning with 0. "0" and "-0" pass. A fraction is not read: "1.5"
        // stops at the point, and the caller rejects the rest.
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
            return false;
        }
        value.kind = JsonValue::Kind::number;
        value.number = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// Lives until the program ends, so lookups can return a reference to it. It has no members or
// items, so a lookup chained onto a miss fails in turn and yields this value again.
const JsonValue missing{};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
    for (const auto& [key, value] : members) {
        if (key == name) {
            return value;
        }
    }
    ADD_FAILURE() << "no member " << name;
    return missing;
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
    if (index < items.size()) {
        return items[index];
    }
    ADD_FAILURE() << "no item " << index;
    return missing;
}

std::optional<JsonValue> parse_json(const std::string& text) {
    return Parser(text).whole();
}

}  // namespace msgbase::testing
