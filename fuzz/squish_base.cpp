// A Squish base from any data and index bytes: opened, locked, read forward and back, its
// numbers and uids mapped, then one message posted, the last one replaced and message 1
// killed, unlocked and closed. A base that the checker finds whole before must still be whole
// after.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scratch_dir.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"

namespace {

using namespace msgbase;

// Steps of each walk; enough for every base that fits in the input.
constexpr int step_limit = 1000;
// The most text or control information read from one message.
constexpr std::uint32_t read_limit = 1 << 16;

template <std::size_t width>
bool ends_in_field(const char (&field)[width]) {
    return std::memchr(field, '\0', width) != nullptr;
}

// Reads the header, the control information and the text into exact-size buffers.
void read_whole(MessageHandle* message) {
    AreaOps& ops = *message->area->ops;
    const std::uint32_t text_length = std::min(ops.get_text_length(message), read_limit);
    const std::uint32_t control_length = std::min(ops.get_control_length(message), read_limit);
    const std::unique_ptr<char[]> text(new char[text_length + 1]);
    const std::unique_ptr<char[]> control(new char[control_length + 1]);
    MessageHeader header{};
    const std::int32_t got = ops.read_message(message, &header, 0, text_length, text.get(),
                                              control_length, control.get());
    if (got < 0) {
        return;
    }
    FUZZ_CHECK(static_cast<std::uint32_t>(got) <= text_length);
    FUZZ_CHECK(ends_in_field(header.from_name));
    FUZZ_CHECK(ends_in_field(header.to_name));
    FUZZ_CHECK(ends_in_field(header.subject));
    // A second read from the middle of the text.
    const std::uint32_t half = text_length / 2;
    const std::int32_t rest =
        ops.read_message(message, nullptr, half, text_length - half, text.get(), 0, nullptr);
    FUZZ_CHECK(rest < 0 || static_cast<std::uint32_t>(rest) <= text_length - half);
}

// Opens message after message with msg_next or msg_previous until there is none.
void walk(AreaHandle* area, std::uint32_t direction) {
    for (int step = 0; step < step_limit; ++step) {
        MessageHandle* message = area->ops->open_message(area, open_read, direction);
        if (message == nullptr) {
            return;
        }
        read_whole(message);
        FUZZ_CHECK(area->ops->close_message(message) == 0);
    }
}

// Numbers and uids map both ways; in a whole base every listed number comes back exactly.
void map_numbers(AreaHandle* area, bool whole) {
    AreaOps& ops = *area->ops;
    const std::uint32_t count = std::min<std::uint32_t>(area->message_count, step_limit);
    for (std::uint32_t number = 0; number <= count + 1; ++number) {
        const std::uint32_t uid = ops.number_to_uid(area, number);
        const std::uint32_t exact = ops.uid_to_number(area, uid, uid_exact);
        ops.uid_to_number(area, uid + 1, uid_at_or_above);
        ops.uid_to_number(area, uid - 1, uid_at_or_below);
        if (whole && number >= 1 && number <= area->message_count) {
            FUZZ_CHECK(exact == number);
        }
    }
    ops.set_high_water(area, ops.get_high_water(area));
}

// Writes a new message (number 0) or a new copy of message `number`.
void post(AreaHandle* area, std::uint32_t number) {
    MessageHandle* message = area->ops->open_message(area, open_create, number);
    if (message == nullptr) {
        return;
    }
    MessageHeader header{};
    header.attributes = attr_private;
    std::strcpy(header.from_name, "Caller");
    std::strcpy(header.to_name, "Sysop");
    std::strcpy(header.subject, "Questionnaire");
    header.written = {0x5A21, 0x6000};
    header.arrived = header.written;
    const char text[] = "Name: Jane Doe\rAnswers.\r";
    const char control[] = "\x01MSGID: 1:2/3 00000001";
    area->ops->write_message(message, 0, &header, text, sizeof text - 1, sizeof text - 1,
                             sizeof control, control);
    area->ops->close_message(message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    open_interface(InterfaceSettings{0, 1, 0});
    fuzz::skip_commits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::read_squish_base_input(data, size);
    fuzz::clear_scratch_dir();
    fuzz::write_scratch_file("x.sqd", input.data_file);
    fuzz::write_scratch_file("x.sqi", input.index_file);
    const std::string base = fuzz::scratch_dir() + "/x";
    const bool whole_before = msgbase::squish::check_squish_base(base.c_str()).empty();

    AreaHandle* area = open_area(base.c_str(), area_open_existing, type_squish);
    if (area == nullptr) {
        return 0;
    }
    const bool locked = area->ops->lock_area(area) == 0;
    walk(area, msg_next);
    walk(area, msg_previous);
    map_numbers(area, whole_before);
    post(area, 0);
    post(area, area->message_count);
    area->ops->kill_message(area, 1);
    if (locked) {
        area->ops->unlock_area(area);
    }
    area->ops->close_area(area);

    if (whole_before) {
        const auto problems = msgbase::squish::check_squish_base(base.c_str());
        for (const auto& problem : problems) {
            std::fprintf(stderr, "after the changes: %s\n", problem.c_str());
        }
        FUZZ_CHECK(problems.empty());
    }
    return 0;
}
