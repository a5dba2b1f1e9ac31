// Posts one message into an area and reads it back: post_and_read PATH [squish]
// PATH is a *.MSG directory, or with "squish" a Squish base without extension; either is made
// when missing. Exit status 0 when the message read back is the one posted.
#include <cstdio>
#include <cstring>
#include <string>

#include <msgbase/msgbase.h>
#include <msgbase/dates.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: post_and_read PATH [squish]\n");
        return 1;
    }
    const bool squish = argc > 2 && std::strcmp(argv[2], "squish") == 0;
    msgbase::InterfaceSettings settings{};
    settings.default_zone = 1;
    msgbase::open_interface(settings);
    msgbase::AreaHandle* area = msgbase::open_area(argv[1], msgbase::area_open_or_create,
                                                   squish ? msgbase::type_squish : 0);
    if (area == nullptr) {
        std::fprintf(stderr, "cannot open %s (error %u)\n", argv[1], msgbase::last_error());
        return 1;
    }

    // Post: a header, the text and control information of one kludge.
    msgbase::MessageHeader header{};
    std::strcpy(header.from_name, "Example");
    std::strcpy(header.to_name, "Sysop");
    std::strcpy(header.subject, "Hello from the library");
    header.attributes = msgbase::attr_private;
    header.origin.zone = header.destination.zone = 1;
    header.written = header.arrived = msgbase::current_stamp();
    const std::string text = "Posted through find_package(msgbase).\r";
    const char control[] = "\x01PID: post_and_read";
    msgbase::MessageHandle* message = area->ops->open_message(area, msgbase::open_create, 0);
    const auto length = static_cast<std::uint32_t>(text.size());
    if (message == nullptr ||
        area->ops->write_message(message, 0, &header, text.data(), length, length, sizeof control,
                                 control) != 0 ||
        area->ops->close_message(message) != 0) {
        std::fprintf(stderr, "cannot post (error %u)\n", msgbase::last_error());
        return 1;
    }
    const std::uint32_t number = area->highest_number;  // the new message is the last

    // Read it back: control information and text, then the header.
    message = area->ops->open_message(area, msgbase::open_read, number);
    if (message == nullptr) {
        std::fprintf(stderr, "cannot open message %u (error %u)\n", number, msgbase::last_error());
        return 1;
    }
    char read_control[256] = {};
    char read_text[1024] = {};
    const std::int32_t got = area->ops->read_message(
        message, nullptr, 0, sizeof read_text, read_text, sizeof read_control - 1, read_control);
    msgbase::MessageHeader read_header{};
    area->ops->read_message(message, &read_header, 0, 0, nullptr, 0, nullptr);
    area->ops->close_message(message);
    area->ops->close_area(area);
    msgbase::close_interface();

    std::printf("message %u from %s to %s: %s\n%.*s\n", number, read_header.from_name,
                read_header.to_name, read_header.subject, static_cast<int>(got), read_text);
    const bool same = got == static_cast<std::int32_t>(text.size()) &&
                      text.compare(0, text.size(), read_text, text.size()) == 0 &&
                      std::strcmp(read_header.subject, header.subject) == 0 &&
                      std::strstr(read_control, "PID: post_and_read") != nullptr;
    return same ? 0 : 1;
}
