// Mail fields of a message: Message-IDs from the MSGID and REPLY kludges, and the address
// made of a name and a FidoNet address.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/mail_header.h"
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

TEST(MailHeader, AnAddressKeepsWhatALocalPartMayHold) {
    struct Case {
        std::string name;
        NetAddress address;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Jane Doe", {2, 250, 1, 0}, "Jane_Doe@f1.n250.z2.fidonet"},
        {"J.R. O'Hara_3", {1, 2, 3, 4}, "J_R__O'Hara_3@p4.f3.n2.z1.fidonet"},
        {"a!#$%&*+-/=?^`{|}~b", {1, 1, 1, 0}, "a!#$%&*+-/=?^`{|}~b@f1.n1.z1.fidonet"},
        {"J\x94rg (sysop) <x>",
         {65535, 65535, 65535, 65535},
         "Jrg_sysop_x@p65535.f65535.n65535.z65535.fidonet"},
        {"\x94\x81", {1, 1, 1, 0}, "unknown@f1.n1.z1.fidonet"},
        {"", {1, 1, 1, 0}, "unknown@f1.n1.z1.fidonet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::mail_address(c.name, c.address), c.expected);
        std::string out = "kept ";
        cli::append_mail_address(out, c.name, c.address);
        EXPECT_EQ(out, std::string("kept ") + c.expected);
    }
}

}  // namespace
}  // namespace msgbase
