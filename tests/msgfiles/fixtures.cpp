/*
 * Builds *.MSG bytes by hand and drives an open area through its operations table, so that tests
 * can check the library against bytes it did not make. raw_header and u16_at share one layout: a
 * 190-byte header whose 16-bit values are stored low byte first. listed_numbers and post need an
 * area that is already open and leave it open.
 */
#include "tests/msgfiles/fixtures.h"

#include <cstring>

#include "tests/support/temp_dir.h"

namespace msgbase::testing {

namespace {

// Replaces as many bytes as it writes, so the buffer keeps its length and later offsets hold. Text
// of the full width or more is cut there and gets no NUL.
void put_text(std::string& bytes, std::size_t offset, std::size_t width, const std::string& text) {
    bytes.replace(offset, std::min(width, text.size()), text.substr(0, width));
}

// 0x010D at offset 186 becomes 0D at 186 and 01 at 187.
void put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

}  // namespace

std::string raw_header(const RawHeader& f) {
    std::string bytes(190, '\0');
    put_text(bytes, 0, 36, f.from_user);
    put_text(bytes, 36, 36, f.to_user);
    put_text(bytes, 72, 72, f.subject);
    put_text(bytes, 144, 20, f.date_text);
    put16(bytes, 164, f.times_read);
    put16(bytes, 166, f.dest_node);
    put16(bytes, 168, f.orig_node);
    put16(bytes, 170, f.cost);
    put16(bytes, 172, f.orig_net);
    put16(bytes, 174, f.dest_net);
    put16(bytes, 176, f.written_date);
    put16(bytes, 178, f.written_time);
    put16(bytes, 180, f.arrived_date);
    put16(bytes, 182, f.arrived_time);
    put16(bytes, 184, f.reply_to);
    put16(bytes, 186, f.attribute);
    put16(bytes, 188, f.next_reply);
    return bytes;
}

// The casts keep a byte of 0x80 or more from being sign-extended over the other half. at() throws
// when the file is too short for the field.
std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                      static_cast<unsigned char>(bytes.at(offset + 1)) << 8);
}

void write_sized(const std::string& path, std::size_t size, const std::string& start) {
    std::string bytes(size, 'x');
    bytes.replace(0, std::min(size, start.size()), start.substr(0, size));
    write_file(path, bytes);
}

void use_default_zone(std::uint16_t zone) {
    InterfaceSettings settings{};
    settings.default_zone = zone;
    open_interface(settings);
}

std::vector<std::uint32_t> listed_numbers(AreaHandle* area) {
    const std::uint32_t current = area->current_number;
    // Zero stands before the first message, and msg_next moves current_number to the number it
    // opens. The first null ends the walk, even when it comes from a listed file that does not
    // open.
    area->current_number = 0;
    std::vector<std::uint32_t> numbers;
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        numbers.push_back(area->current_number);
        area->ops->close_message(message);
    }
    area->current_number = current;
    return numbers;
}

int post(AreaHandle* area, const std::string& text) {
    MessageHeader header{};
    std::strcpy(header.from_name, "New Caller");
    std::strcpy(header.to_name, "Sysop");
    std::strcpy(header.subject, "Questionnaire");
    header.attributes = attr_private;
    if (area->ops->lock_area(area) != 0) {
        return -1;
    }
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    if (message == nullptr) {
        return -1;
    }
    const int written = area->ops->write_message(
        message, 0, &header, text.data(), static_cast<std::uint32_t>(text.size()),
        static_cast<std::uint32_t>(text.size()), 1, "\x01");
    // Runs after a failed write too, as does the unlock. The file gets its number at the close, so
    // this result counts as much as the write's.
    const int closed = area->ops->close_message(message);
    const int unlocked = area->ops->unlock_area(area);
    return written == 0 && closed == 0 && unlocked == 0 ? 0 : -1;
}

MessageHeader sample_header() {
    MessageHeader header{};
    header.attributes = 0x00020301;
    std::strcpy(header.from_name, "Joe Sender");
    std::strcpy(header.to_name, "Ann Receiver");
    std::strcpy(header.subject, "Hello there");
    header.origin = {1, 5, 6, 0};
    header.destination = {1, 7, 8, 0};
    header.written = {0x1A62, 0x70EB};  // 2 March 1993, 14:07:22
    header.arrived = {0x1A63, 0x7100};  // 3 March 1993, 14:08:00
    header.reply_to = 0x00070012;
    header.replies[0] = 0x00090034;
    header.replies[1] = 77;
    return header;
}

}  // namespace msgbase::testing
