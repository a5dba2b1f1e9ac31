/*
 * Streams JSON to an ostream, with one flag per open container to decide where commas go. Keys,
 * values and opening brackets pass through separate(), which writes a comma when the innermost
 * container already has content. Closing the outermost container ends the line.
 */
#include "cli/json.h"

#include "cli/escape.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli {

void JsonWriter::separate() {
    // The key already wrote the comma for its member, so {"a":1,"b":2} gets one comma, before the
    // second key.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        if (has_member_.back()) {
            out_ << ',';
        }
        has_member_.back() = true;
    }
}

void JsonWriter::open(char bracket) {
    // Runs before the push, so that the comma is judged by the enclosing container.
    separate();
    out_ << bracket;
    has_member_.push_back(false);
}

void JsonWriter::close(char bracket) {
    has_member_.pop_back();
    out_ << bracket;
    if (has_member_.empty()) {
        out_ << '\n';
    }
}

void JsonWriter::begin_object() {
    open('{');
}

void JsonWriter::end_object() {
    close('}');
}

void JsonWriter::begin_array() {
    open('[');
}

void JsonWriter::end_array() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    separate();
    out_ << json_string(name) << ':';
    after_key_ = true;
}

void JsonWriter::string(std::string_view bytes) {
    separate();
    out_ << json_string(bytes);
}

void JsonWriter::number(std::uint64_t value) {
    separate();
    out_ << value;
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ << (value ? "true" : "false");
}

void write_area_members(JsonWriter& json, std::string_view path, std::uint16_t storage_type) {
    json.key("path");
    json.string(path);
    json.key("storage");
    json.string((storage_type & type_squish) != 0 ? "squish" : "msg");
}

}  // namespace msgbase::cli
