/*
 * Checks the parts of the library that work without an open area: the interface settings, the
 * handle checks, the blanking of control characters and the last error. The library keeps the
 * settings and the last error between calls, so the handle test clears the error first; a value
 * left over from an earlier call could otherwise pass for a new one.
 */
#include "msgbase/msgbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/fields.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

TEST(Interface, OpenInterfaceKeepsShareLoadedNotTheCallersFlag) {
    InterfaceSettings settings{};
    settings.default_zone = 3;
    // The interface is opened with 0 here and with 77 below, so a caller's flag that was kept
    // would show. The second open needs no close before it and replaces the settings of the first.
    settings.share_loaded_flag = 0;
    EXPECT_EQ(open_interface(settings), 0);
    EXPECT_EQ(interface_settings().default_zone, 3);
    EXPECT_EQ(interface_settings().share_loaded_flag, share_loaded());
    EXPECT_NE(share_loaded(), 0);

    settings.default_zone = 2;
    settings.share_loaded_flag = 77;
    open_interface(settings);
    EXPECT_EQ(interface_settings().default_zone, 2);
    EXPECT_EQ(interface_settings().share_loaded_flag, share_loaded());
    EXPECT_EQ(close_interface(), 0);
}

TEST(Interface, HandleChecks) {
    set_last_error(error_none);
    EXPECT_EQ(check_area_handle(nullptr), 1);
    EXPECT_EQ(last_error(), error_bad_handle);

    AreaHandle area{};
    area.id = area_handle_id;
    set_last_error(error_none);
    EXPECT_EQ(check_area_handle(&area), 0);
    EXPECT_EQ(last_error(), error_none);

    MessageHandle message{&area, message_handle_id};
    EXPECT_EQ(check_message_handle(&message), 0);
    // A message handle is good only while its area is, so spoiling the area's id alone must make
    // it fail. Further down the area is restored and the message's own id spoiled.
    area.id = 0x12345678;
    EXPECT_EQ(check_message_handle(&message), 1);
    EXPECT_EQ(last_error(), error_bad_handle);

    area.id = area_handle_id;
    message.id = 0;
    set_last_error(error_none);
    EXPECT_EQ(check_message_handle(&message), 1);
    EXPECT_EQ(last_error(), error_bad_handle);
    EXPECT_EQ(check_message_handle(nullptr), 1);
}

TEST(Interface, BlankControlChars) {
    char text[] =
        "A\tB\x01"
        "C\xE9";
    EXPECT_EQ(blank_control_chars(text), text);
    EXPECT_STREQ(text, "A B C\xE9");
}

TEST(Interface, BlankControlCharsChangesOnlyBytesBelowSpaceBeforeTheNul) {
    struct Case {
        std::string stored;  // up to the NUL
        std::string blanked;
    };
    // 0x1F is the highest byte blanked and 0x20 the lowest one kept. Where char is signed, 0x80 is
    // negative, and a plain signed comparison with a space would blank it.
    const Case cases[] = {
        {"", ""},
        {"Jane Doe", "Jane Doe"},
        {"\x01Jane", " Jane"},
        {"Jane\r", "Jane "},
        {std::string("\x1F\x20\x7F\x80", 4), std::string(" \x20\x7F\x80", 4)},
        {"a\nb\nc", "a b c"},
    };
    for (const Case& c : cases) {
        // A byte below 0x20 after the NUL is left alone.
        char field[16];
        std::memset(field, '\x01', sizeof field);
        std::memcpy(field, c.stored.c_str(), c.stored.size() + 1);
        blank_control_chars(field);
        EXPECT_EQ(std::string(field), c.blanked) << c.stored;
        EXPECT_EQ(field[c.stored.size() + 1], '\x01') << c.stored;
    }
}

// The word-at-a-time look of a fixed-width field blanks what blank_control_chars blanks:
// controls on either side of a word's edge, a NUL at its end or start, bytes above 0x7F
// (which a word's subtraction must not take for controls), a field full to its last byte.
TEST(Interface, FieldControlsAreBlankedAsByTheByteLook) {
    // With words of eight bytes, "Jane Do" has its NUL at the end of the first word and "Jane Doe"
    // at the start of the second. The tab at index 7 and the CR at index 8 lie on either side of
    // the same edge.
    const std::string cases[] = {
        "",
        "Jane Doe",
        "Jane Do",
        "Jane Doe!",
        "Jane Doe\x01",
        "\x01Jane",
        "1234567\t89",
        "12345678\r",
        "\xC3\xA4\xC3\xB6\xFF\x80\x7F\x20 and more",
        "a\nb\nc\x1F \xE9",
        std::string(23, 'x'),
        std::string(22, 'x') + '\x02',
    };
    for (const std::string& stored : cases) {
        char field[24];
        std::memset(field, '\x01', sizeof field);  // controls after the NUL stay
        std::memcpy(field, stored.c_str(), stored.size() + 1);
        field[sizeof field - 1] = '\0';
        char expected[sizeof field];
        std::memcpy(expected, field, sizeof field);
        blank_control_chars(expected);
        blank_field_controls(field);
        // The explicit sizes make this compare all 24 bytes, so the two functions must also agree
        // on what follows the NUL.
        EXPECT_EQ(std::string(field, sizeof field), std::string(expected, sizeof field)) << stored;
    }
}

TEST(Interface, LastErrorHoldsTheLastValueSet) {
    set_last_error(error_disk_full);
    EXPECT_EQ(last_error(), error_disk_full);
    set_last_error(error_none);
    EXPECT_EQ(last_error(), error_none);
}

}  // namespace
}  // namespace msgbase
