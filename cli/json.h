// A small writer of compact JSON: the commas and nesting are its business, the strings are
// escaped by json_string.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace msgbase::cli {

class JsonWriter {
  public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member of the object being written.
    void key(std::string_view name);
    void string(std::string_view bytes);
    void number(std::uint64_t value);
    void boolean(bool value);

  private:
    // Writes the comma before a value or key that follows another in its container.
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::ostream& out_;
    std::vector<bool> has_member_;  // per open container: something was written in it
    bool after_key_ = false;
};

// "path" and "storage" ("msg" or "squish"), as members of the object being written.
void write_area_members(JsonWriter& json, std::string_view path, std::uint16_t storage_type);

}  // namespace msgbase::cli
