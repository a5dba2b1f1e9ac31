// A *.MSG message file read back: the area is opened over a directory that holds only the
// input as 1.msg; the text is read in pieces of the sizes the input gives, the header before
// or after it, then the two lengths, the control information and the high-water mark, which
// may be moved before the area is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_dir.h"
#include "msgbase/msgbase.h"
#include "msgbase/msgfiles/state.h"

namespace {

using namespace msgbase;

// Reads beyond this many pieces are not needed to reach the end of any input.
constexpr int piece_limit = 5000;

template <std::size_t width>
bool ends_in_field(const char (&field)[width]) {
    return std::memchr(field, '\0', width) != nullptr;
}

void check_header(const MessageHeader& header) {
    FUZZ_CHECK(ends_in_field(header.from_name));
    FUZZ_CHECK(ends_in_field(header.to_name));
    FUZZ_CHECK(ends_in_field(header.subject));
    FUZZ_CHECK(ends_in_field(header.fts_date));
}

// The text in pieces from offset 0 on, into exact-size buffers.
std::string read_pieces(MessageHandle* message, const fuzz::MessageFileInput& input) {
    AreaOps& ops = *message->area->ops;
    std::string text;
    std::uint32_t offset = 0;
    for (int i = 0; i < piece_limit; ++i) {
        const std::uint16_t size = input.piece_sizes[i % fuzz::piece_size_count];
        const std::uint32_t room = size == 0 ? 1 : size;
        const std::unique_ptr<char[]> piece(new char[room]);
        const std::int32_t got =
            ops.read_message(message, nullptr, offset, room, piece.get(), 0, nullptr);
        if (got < 0) {
            break;
        }
        FUZZ_CHECK(static_cast<std::uint32_t>(got) <= room);
        text.append(piece.get(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint32_t>(got);
        FUZZ_CHECK(ops.get_position(message) == offset);
        if (got == 0 && i >= 1) {
            break;
        }
    }
    return text;
}

// Reads message 1 through; true when it is the high-water message.
bool read_message_file(AreaHandle* area, const fuzz::MessageFileInput& input) {
    AreaOps& ops = *area->ops;
    MessageHandle* message = ops.open_message(area, open_read, 1);
    if (message == nullptr) {
        return false;
    }
    MessageHeader header{};
    bool high_water = false;
    const auto read_header = [&] {
        if (ops.read_message(message, &header, 0, 0, nullptr, 0, nullptr) >= 0) {
            check_header(header);
            high_water = std::strcmp(header.from_name, msgfiles::high_water_sender) == 0;
        }
    };
    if ((input.flags & fuzz::header_first) != 0) {
        read_header();
    }
    const std::string text = read_pieces(message, input);
    read_header();
    const std::uint32_t text_length = ops.get_text_length(message);
    const std::uint32_t control_length = ops.get_control_length(message);
    // The text is the tail of the file behind the header and the kludge lines.
    FUZZ_CHECK(text.size() == text_length);
    FUZZ_CHECK(text.size() <= input.file.size());
    FUZZ_CHECK(input.file.compare(input.file.size() - text.size(), text.size(), text) == 0);
    if (control_length != bad_handle_result && control_length > 0) {
        const std::unique_ptr<char[]> control(new char[control_length]);
        if (ops.read_message(message, &header, 0, 0, nullptr, control_length, control.get()) >= 0) {
            check_header(header);
            // Applied address kludges have left it since its length was measured.
            FUZZ_CHECK(std::memchr(control.get(), '\0', control_length) != nullptr);
        }
    }
    FUZZ_CHECK(ops.close_message(message) == 0);
    return high_water;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    open_interface(InterfaceSettings{0, 1, 0});
    fuzz::skip_commits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::read_message_file_input(data, size);
    fuzz::clear_scratch_dir();
    fuzz::write_scratch_file("1.msg", input.file);

    AreaHandle* area = open_area(fuzz::scratch_dir().c_str(), area_open_existing, 0);
    FUZZ_CHECK(area != nullptr);
    const bool high_water = read_message_file(area, input);
    const std::uint32_t mark = area->ops->get_high_water(area);
    const bool move = (input.flags & fuzz::move_mark) != 0;
    if (move) {
        area->ops->set_high_water(area, mark + 1);
    }
    FUZZ_CHECK(area->ops->close_area(area) == 0);
    // Mail in message 1 is never replaced by the high-water message.
    if (move && !high_water) {
        FUZZ_CHECK(fuzz::read_scratch_file("1.msg") == input.file);
    }
    return 0;
}
