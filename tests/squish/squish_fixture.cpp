/*
 * Gives the Squish tests two views of one base: messages posted and read through the operations of
 * an open area, and records decoded straight from the .sqd and .sqi files. The posting helpers
 * build a header and run open, write and close in one call, with -1 for a failed step. The file
 * helpers read the disk on each call, so under a lock they can lag behind the area. The patch
 * helpers write single fields into the files to make damage.
 */
#include "tests/squish/squish_fixture.h"

#include <cstring>
#include <fstream>

#include "support/platform.h"

namespace msgbase::testing {

namespace {

// When the whole record does not fit in the file, none of it is copied and zeros come back. A base
// header read from a file of 200 bytes thus decodes from zeros, and no read runs past the string.
template <std::size_t size>
std::array<std::uint8_t, size> bytes_at(const std::string& file, std::size_t offset) {
    const std::string all = read_file(file);
    std::array<std::uint8_t, size> bytes{};
    if (offset + size <= all.size()) {
        std::memcpy(bytes.data(), all.data() + offset, size);
    }
    return bytes;
}

}  // namespace

std::vector<std::string> problems_of(const std::string& base) {
    return check_squish_base(base.c_str());
}

MessageHeader make_header(const std::string& to, const std::string& subject,
                          const std::string& from) {
    // Zeroing the struct and copying at most size - 1 characters leaves a NUL at the end of each
    // name, even a cut one. The constant stamps make the stored bytes the same on each run, which
    // the byte-for-byte test of a small base needs.
    MessageHeader header{};
    header.attributes = attr_private;
    std::strncpy(header.from_name, from.c_str(), sizeof header.from_name - 1);
    std::strncpy(header.to_name, to.c_str(), sizeof header.to_name - 1);
    std::strncpy(header.subject, subject.c_str(), sizeof header.subject - 1);
    header.written = {0x5A21, 0x6000};
    header.arrived = {0x5A21, 0x6001};
    return header;
}

namespace {

int write_posting(MessageHandle* message, const Posting& posting) {
    const MessageHeader header = make_header(posting.to);
    // A total_length above the size of the text reserves room that is not written: "third" with 8
    // takes 8 bytes of the frame for 5 of text.
    const std::uint32_t total = posting.total_length != 0
                                    ? posting.total_length
                                    : static_cast<std::uint32_t>(posting.text.size());
    // Counts the NUL that c_str() supplies, so two characters are passed as 3. Empty control
    // information goes as length 0 with a null pointer.
    const auto control_length =
        posting.control.empty() ? 0u : static_cast<std::uint32_t>(posting.control.size() + 1);
    return message->area->ops->write_message(
        message, 0, &header, posting.text.data(), static_cast<std::uint32_t>(posting.text.size()),
        total, control_length, posting.control.empty() ? nullptr : posting.control.c_str());
}

int create_and_write(AreaHandle* area, std::uint32_t number, const Posting& posting) {
    MessageHandle* message = area->ops->open_message(area, open_create, number);
    if (message == nullptr) {
        return -1;
    }
    const int written = write_posting(message, posting);
    // Closes the message even when the write failed, so that the handle is not left open, and
    // either failure makes the result -1.
    const int closed = area->ops->close_message(message);
    return written == 0 && closed == 0 ? 0 : -1;
}

}  // namespace

int add_posting(AreaHandle* area, const Posting& posting) {
    return create_and_write(area, 0, posting);
}

int add_message(AreaHandle* area, const std::string& text, const std::string& to) {
    Posting posting;
    posting.text = text;
    posting.to = to;
    return create_and_write(area, 0, posting);
}

int replace_message(AreaHandle* area, std::uint32_t number, const std::string& text,
                    const std::string& to) {
    Posting posting;
    posting.text = text;
    posting.to = to;
    return create_and_write(area, number, posting);
}

int post_like_tool(const std::string& path, const std::string& text, const std::string& to) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type_squish);
    if (area == nullptr) {
        return -1;
    }
    // From here on a failure is only noted and the later steps still run, so that the lock and the
    // area are given back.
    const bool locked = area->ops->lock_area(area) == 0;
    int result = 0;
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    if (message == nullptr) {
        result = -1;
    } else {
        const MessageHeader header = make_header(to);
        // The control information is the single byte 0x01 without its NUL, so a post needs 238 + 1
        // + text bytes: "fou" takes 242.
        if (area->ops->write_message(message, 0, &header, text.data(),
                                     static_cast<std::uint32_t>(text.size()),
                                     static_cast<std::uint32_t>(text.size()), 1, "\x01") != 0) {
            result = -1;
        }
        if (area->ops->close_message(message) != 0) {
            result = -1;
        }
    }
    if (locked && area->ops->unlock_area(area) != 0) {
        result = -1;
    }
    if (area->ops->close_area(area) != 0) {
        result = -1;
    }
    return result;
}

std::string text_of(AreaHandle* area, std::uint32_t number) {
    MessageHandle* message = area->ops->open_message(area, open_read, number);
    if (message == nullptr) {
        return "<cannot open message " + std::to_string(number) + ">";
    }
    std::string text(area->ops->get_text_length(message), '\0');
    // The string is sized to the stored length first and then cut to what was read; a failed read
    // gives an empty text.
    const std::int32_t got = area->ops->read_message(
        message, nullptr, 0, static_cast<std::uint32_t>(text.size()), text.data(), 0, nullptr);
    area->ops->close_message(message);
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

std::string to_name_of(AreaHandle* area, std::uint32_t number) {
    MessageHandle* message = area->ops->open_message(area, open_read, number);
    if (message == nullptr) {
        return "<cannot open message " + std::to_string(number) + ">";
    }
    MessageHeader header{};
    area->ops->read_message(message, &header, 0, 0, nullptr, 0, nullptr);
    area->ops->close_message(message);
    return header.to_name;
}

std::vector<std::string> texts_of(AreaHandle* area) {
    std::vector<std::string> texts;
    for (std::uint32_t number = 1; number <= area->message_count; ++number) {
        texts.push_back(text_of(area, number));
    }
    return texts;
}

std::vector<std::string> texts_at(const std::string& path) {
    // Opens an existing area only, so that looking at a missing base does not create one.
    AreaHandle* area = open_area(path.c_str(), area_open_existing, type_squish);
    if (area == nullptr) {
        return {"<cannot open the area>"};
    }
    std::vector<std::string> texts = texts_of(area);
    area->ops->close_area(area);
    return texts;
}

SquishBaseHeader file_header(const std::string& path) {
    return decode_base_header(bytes_at<squish_base_header_size>(path + ".sqd", 0));
}

SquishFrameHeader file_frame(const std::string& path, std::uint32_t offset) {
    return decode_frame_header(bytes_at<squish_frame_header_size>(path + ".sqd", offset));
}

std::vector<SquishIndexEntry> file_index(const std::string& path) {
    const std::string all = read_file(path + ".sqi");
    std::vector<SquishIndexEntry> entries;
    // Takes whole entries only and leaves out a partial one at the end. Entries past the header's
    // message_count are included, so a caller that wants the counted ones has to stop there
    // itself.
    for (std::size_t at = 0; at + squish_index_entry_size <= all.size();
         at += squish_index_entry_size) {
        std::array<std::uint8_t, squish_index_entry_size> bytes{};
        std::memcpy(bytes.data(), all.data() + at, bytes.size());
        entries.push_back(decode_index_entry(bytes));
    }
    return entries;
}

void patch_bytes(const std::string& file, std::size_t offset, const std::string& bytes) {
    // With in and out together the file keeps its contents and must exist; out alone would empty
    // it.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void patch_u32(const std::string& file, std::size_t offset, std::uint32_t value) {
    std::string bytes(4, '\0');
    // Lowest byte first, as the records are stored: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    patch_bytes(file, offset, bytes);
}

void patch_u16(const std::string& file, std::size_t offset, std::uint16_t value) {
    patch_bytes(file, offset,
                std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

void SquishTest::SetUp() {
    InterfaceSettings settings{};
    settings.default_zone = 1;
    open_interface(settings);
}

AreaHandle* SquishTest::open(std::uint16_t mode) {
    return open_area(base.c_str(), mode, type_squish);
}

bool byte_lock_free(const std::string& path) {
    const Platform& os = posix_platform();
    const int handle = os.open_file((path + ".sqd").c_str(), file_read_write);
    if (handle < 0) {
        return false;
    }
    // Takes the lock only to learn whether it can be had and gives it back at once. A data file
    // that cannot be opened counts as not free.
    const bool free = os.lock_range(handle, 0, 1) == 0;
    if (free) {
        os.unlock_range(handle, 0, 1);
    }
    os.close_file(handle);
    return free;
}

}  // namespace msgbase::testing
