// The byte layouts of the fuzz targets' inputs, shared by the targets that read them and the
// seed maker that writes them, so that both agree on every field. Numbers are little-endian;
// a field that runs past the end of the input reads as zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace msgbase::fuzz {

// Takes fields from the front of an input.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // The next `count` bytes, or what is left when fewer.
    std::string bytes(std::size_t count);
    // Everything not taken yet.
    std::string rest();

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Appends fields in the same layout.
class ByteWriter {
  public:
    ByteWriter& u8(std::uint8_t value);
    ByteWriter& u16(std::uint16_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& bytes(const std::string& value);
    const std::string& data() const { return data_; }

  private:
    std::string data_;
};

// format_time: the nine tm fields (sec, min, hour, mday, mon, year, wday, yday, isdst) as
// 32-bit values, max, a TZ length (tz_unset: TZ is not set) and its bytes, then the pattern.
inline constexpr std::uint8_t tz_unset = 0xFF;

struct FormatTimeInput {
    std::tm time{};
    std::uint16_t max = 0;
    bool tz_set = false;
    std::string tz;
    std::string pattern;
};

FormatTimeInput read_format_time_input(const std::uint8_t* data, std::size_t size);
std::string write_format_time_input(const FormatTimeInput& input);

// find_field and parse_address: n (16 bits), which of the four places parse_address is given
// (bits 0-3: zone, net, node, point), the delimiters' length and bytes, then the text.
struct AddressInput {
    std::int16_t n = 1;
    std::uint8_t places = 0x0F;
    std::string delimiters;
    std::string text;
};

AddressInput read_address_input(const std::uint8_t* data, std::size_t size);
std::string write_address_input(const AddressInput& input);

// A *.MSG message file read in pieces: flags, four piece sizes (16 bits each, 0 reads as 1),
// then the file. With header_first the header is read before the text, so that the kludge
// lines are split off in the driver's own buffer rather than in the first piece; with
// move_mark the high-water mark is changed before the area is closed.
inline constexpr std::size_t piece_size_count = 4;
inline constexpr std::uint8_t header_first = 0x01;
inline constexpr std::uint8_t move_mark = 0x02;

struct MessageFileInput {
    std::uint8_t flags = 0;
    std::uint16_t piece_sizes[piece_size_count] = {600, 1, 7, 255};
    std::string file;
};

MessageFileInput read_message_file_input(const std::uint8_t* data, std::size_t size);
std::string write_message_file_input(const MessageFileInput& input);

// A Squish base: the data file's length (32 bits), the data file, then the index file.
struct SquishBaseInput {
    std::string data_file;
    std::string index_file;
};

SquishBaseInput read_squish_base_input(const std::uint8_t* data, std::size_t size);
std::string write_squish_base_input(const SquishBaseInput& input);

// An area definition file and the tag looked up in it: the tag's length and bytes, then
// the file.
struct AreaFileInput {
    std::string tag;
    std::string file;
};

AreaFileInput read_area_file_input(const std::uint8_t* data, std::size_t size);
std::string write_area_file_input(const AreaFileInput& input);

}  // namespace msgbase::fuzz
