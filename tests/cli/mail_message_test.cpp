// Message-IDs from the MSGID and REPLY kludges of control information.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/mail_message.h"

namespace msgbase {
namespace {

TEST(MailMessage, MessageIdsComeFromTheFirstKludgeOfTheirName) {
    struct Case {
        std::string control;
        const char* name;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"\x01MSGID: 2:250/1 0badcafe", "MSGID:", "<0badcafe@2.250.1.fidonet>"},
        {"\x01PID: x\x01MSGID:  1:2/3.4@fidonet ABCDEF01\x01TZUTC: 0100",
         "MSGID:", "<ABCDEF01@1.2.3.4.fidonet.fidonet>"},
        {"\x01MSGID: 2:250/1 0badcafe\x01REPLY: 2:250/2 12345678",
         "REPLY:", "<12345678@2.250.2.fidonet>"},
        // The first MSGID counts, even when it is no id.
        {"\x01MSGID: broken\x01MSGID: 2:250/1 0badcafe", "MSGID:", std::nullopt},
        // A name inside another kludge, or before any 0x01, is no kludge of that name.
        {"\x01PID: MSGID: 2:250/1 0badcafe", "MSGID:", std::nullopt},
        {"MSGID: 2:250/1 0badcafe", "MSGID:", std::nullopt},
        {"\x01MSGID: 2:250/1 not-hex", "MSGID:", std::nullopt},
        {"\x01MSGID: 2:250/1", "MSGID:", std::nullopt},
        {"", "MSGID:", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(cli::kludge_message_id(c.control, c.name), c.id);
        std::string out = "kept ";
        EXPECT_EQ(cli::append_kludge_message_id(out, c.control, c.name), c.id.has_value());
        EXPECT_EQ(out, "kept " + c.id.value_or(""));
    }
}

}  // namespace
}  // namespace msgbase
