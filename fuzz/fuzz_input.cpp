/*
 * Moves fuzz inputs between raw bytes and structs. Each read function takes fields from the front
 * of the input through a ByteReader, and its write partner appends the same fields through a
 * ByteWriter, so the two must change together, field for field. The last field has no stored
 * length: it is whatever remains, so nothing can follow it. Short input is never an error, since
 * numbers read as zero and strings come out shorter or empty.
 */
#include "fuzz/fuzz_input.h"

#include <algorithm>

namespace msgbase::fuzz {

// Past the end the position stays put, so at_ never exceeds size_ and the subtractions in bytes
// and rest cannot wrap.
std::uint8_t ByteReader::u8() {
    return at_ < size_ ? data_[at_++] : 0;
}

std::uint16_t ByteReader::u16() {
    // The low byte is taken in a statement of its own because the operands of | have no fixed
    // order of evaluation. Bytes 34 12 give 0x1234.
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
}

std::uint32_t ByteReader::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

std::string ByteReader::bytes(std::size_t count) {
    const std::size_t taken = std::min(count, size_ - at_);
    std::string result(reinterpret_cast<const char*>(data_ + at_), taken);
    at_ += taken;
    return result;
}

std::string ByteReader::rest() {
    return bytes(size_ - at_);
}

ByteWriter& ByteWriter::u8(std::uint8_t value) {
    data_.push_back(static_cast<char>(value));
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t value) {
    return u8(static_cast<std::uint8_t>(value)).u8(static_cast<std::uint8_t>(value >> 8));
}

ByteWriter& ByteWriter::u32(std::uint32_t value) {
    return u16(static_cast<std::uint16_t>(value)).u16(static_cast<std::uint16_t>(value >> 16));
}

ByteWriter& ByteWriter::bytes(const std::string& value) {
    data_ += value;
    return *this;
}

namespace {

// The order of this table is the stored order of the fields. The index is not checked and must
// stay below tm_field_count.
int* tm_fields(std::tm& time, std::size_t index) {
    int* const fields[] = {&time.tm_sec,  &time.tm_min,  &time.tm_hour, &time.tm_mday, &time.tm_mon,
                           &time.tm_year, &time.tm_wday, &time.tm_yday, &time.tm_isdst};
    return fields[index];
}

constexpr std::size_t tm_field_count = 9;

}  // namespace

FormatTimeInput read_format_time_input(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    FormatTimeInput input;
    // Nine fields of four bytes take the first 36 bytes; values from 0x80000000 up become negative
    // ints.
    for (std::size_t i = 0; i < tm_field_count; ++i) {
        *tm_fields(input.time, i) = static_cast<int>(in.u32());
    }
    input.max = in.u16();
    const std::uint8_t tz_length = in.u8();
    // A length of 0 still means that TZ is set, to an empty text. Only 0xFF means unset, and then
    // no TZ bytes follow.
    input.tz_set = tz_length != tz_unset;
    if (input.tz_set) {
        input.tz = in.bytes(tz_length);
    }
    input.pattern = in.rest();
    return input;
}

std::string write_format_time_input(const FormatTimeInput& input) {
    ByteWriter out;
    // Copied because tm_fields hands out pointers to non-const fields.
    std::tm time = input.time;
    for (std::size_t i = 0; i < tm_field_count; ++i) {
        out.u32(static_cast<std::uint32_t>(*tm_fields(time, i)));
    }
    out.u16(input.max);
    if (input.tz_set) {
        // A TZ may have at most 254 bytes, as 255 is the unset mark.
        out.u8(static_cast<std::uint8_t>(input.tz.size())).bytes(input.tz);
    } else {
        out.u8(tz_unset);
    }
    return out.bytes(input.pattern).data();
}

AddressInput read_address_input(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    AddressInput input;
    input.n = static_cast<std::int16_t>(in.u16());
    input.places = in.u8();
    // The length byte is consumed before bytes starts, because an argument is evaluated before the
    // call.
    input.delimiters = in.bytes(in.u8());
    input.text = in.rest();
    return input;
}

std::string write_address_input(const AddressInput& input) {
    ByteWriter out;
    out.u16(static_cast<std::uint16_t>(input.n)).u8(input.places);
    out.u8(static_cast<std::uint8_t>(input.delimiters.size())).bytes(input.delimiters);
    return out.bytes(input.text).data();
}

MessageFileInput read_message_file_input(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    MessageFileInput input;
    input.flags = in.u8();
    for (auto& piece : input.piece_sizes) {
        piece = in.u16();
    }
    input.file = in.rest();
    return input;
}

std::string write_message_file_input(const MessageFileInput& input) {
    ByteWriter out;
    out.u8(input.flags);
    for (const auto piece : input.piece_sizes) {
        out.u16(piece);
    }
    return out.bytes(input.file).data();
}

SquishBaseInput read_squish_base_input(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    SquishBaseInput input;
    // A length beyond the input takes everything left, and the index file is then empty.
    input.data_file = in.bytes(in.u32());
    input.index_file = in.rest();
    return input;
}

std::string write_squish_base_input(const SquishBaseInput& input) {
    ByteWriter out;
    out.u32(static_cast<std::uint32_t>(input.data_file.size())).bytes(input.data_file);
    return out.bytes(input.index_file).data();
}

AreaFileInput read_area_file_input(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    AreaFileInput input;
    input.tag = in.bytes(in.u8());
    input.file = in.rest();
    return input;
}

std::string write_area_file_input(const AreaFileInput& input) {
    ByteWriter out;
    out.u8(static_cast<std::uint8_t>(input.tag.size())).bytes(input.tag);
    return out.bytes(input.file).data();
}

}  // namespace msgbase::fuzz
