/*
 * Fills message areas through the library's own write calls and runs the msgbase command against
 * them, gathering exit status, standard output and standard error into one result. A test posts
 * first and runs second: a successful post closes both area and interface again, so the command
 * opens the files afresh. The in-process runner moves the whole process into the chosen directory
 * and back, while the other hands the directory and a time limit to run_process.
 */
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "cli/run.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/process.h"

namespace msgbase::testing {

MessageHeader header_of(const std::string& from, const std::string& to,
                        const std::string& subject) {
    MessageHeader header{};
    header.attributes = attr_private;
    // string::copy writes no terminator, so a long name is cut one byte short of the field and the
    // zero set above ends it.
    from.copy(header.from_name, sizeof header.from_name - 1);
    to.copy(header.to_name, sizeof header.to_name - 1);
    subject.copy(header.subject, sizeof header.subject - 1);
    header.written = {static_cast<std::uint16_t>(22 | 12 << 5 | 46 << 9),
                      static_cast<std::uint16_t>(2 | 5 << 5 | 3 << 11)};  // 2026-12-22 03:05:04
    header.arrived = header.written;
    header.origin.zone = 1;  // the default zone: no INTL line in *.MSG storage
    header.destination.zone = 1;
    return header;
}

// A failed ASSERT returns from this function alone: the test is marked as failed, but its caller
// goes on.
void post_messages(const std::string& path, std::uint16_t type,
                   const std::vector<Message>& messages) {
    InterfaceSettings settings{};
    settings.default_zone = 1;
    open_interface(settings);
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type);
    ASSERT_NE(area, nullptr) << last_error();
    for (const Message& message : messages) {
        MessageHandle* handle = area->ops->open_message(area, open_create, 0);
        ASSERT_NE(handle, nullptr) << last_error();
        // The length counts the closing NUL, so an empty control string is written as one byte.
        const auto control_length = static_cast<std::uint32_t>(message.control.size() + 1);
        const auto text_length = static_cast<std::uint32_t>(message.text.size());
        ASSERT_EQ(
            area->ops->write_message(handle, 0, &message.header, message.text.data(), text_length,
                                     text_length, control_length, message.control.c_str()),
            0)
            << last_error();
        ASSERT_EQ(area->ops->close_message(handle), 0);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
    close_interface();
}

void make_old(const std::string& path) {
    timeval times[2]{};
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= 7200;
    // Index 0 is the access time and index 1 the modification time; both go back 7200 seconds.
    times[1] = times[0];
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

RunResult run_command(const std::string& directory, const std::vector<std::string>& arguments) {
    char here[4096];
    // chdir acts on the whole process, so the old directory is noted first for the way back.
    if (::getcwd(here, sizeof here) == nullptr || ::chdir(directory.c_str()) != 0) {
        throw std::runtime_error("cannot change the working directory");
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::run_msgbase(arguments, out, err);
    if (::chdir(here) != 0) {
        throw std::runtime_error("cannot change the working directory back");
    }
    return {status, out.str(), err.str()};
}

RunResult run_executable(const std::string& directory, const std::vector<std::string>& arguments) {
    constexpr unsigned seconds_allowed = 60;
    const ProcessResult result =
        run_process({MSGBASE_COMMAND_PATH, arguments, directory, seconds_allowed});
    return {result.status, result.out, result.err};
}

}  // namespace msgbase::testing
