// The C interface drives the library as a C program would, in both storages: posting,
// listing by stepping, reading back header, text and control information, killing, uids,
// the errors it reports, stamp conversions and the area file lookup.
#include "msgbase/msgbase_c.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"
#include "version.h"

namespace msgbase::testing {
namespace {

struct Storage {
    const char* name;
    std::uint16_t type;
    bool whole_header;  // the *.MSG stored header has no utc_offset and one reply slot
    // What the last error must be after opening a number that the area does not hold; the two
    // storages report it differently.
    std::uint16_t missing_message_error;
};

const Storage storages[] = {
    {"Msg", MSGBASE_TYPE_MSG, false, MSGBASE_ERROR_NO_ENTRY},
    {"Squish", MSGBASE_TYPE_SQUISH, true, MSGBASE_ERROR_FILE},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Storage.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Storage& storage, std::ostream* out) {
    *out << storage.name;
}

// A header whose every field holds a value of its own, so that a field copied into the wrong
// place shows.
msgbase_message_header full_header(const char* subject, bool whole) {
    // Zeroed first, so fields not set below, and the bytes behind short names, are the same in
    // every header made here.
    msgbase_message_header header{};
    header.attributes = MSGBASE_ATTR_PRIVATE | MSGBASE_ATTR_LOCAL;
    std::strcpy(header.from_name, "Jane Doe");
    std::strcpy(header.to_name, "Sysop");
    // Cuts a long subject to the field and always ends it with a NUL, unlike the strcpy calls,
    // whose fixed texts are known to be short.
    std::snprintf(header.subject, sizeof header.subject, "%s", subject);
    header.origin = {2, 250, 7, 3};
    header.destination = {3, 400, 11, 0};
    // 5 March 1993, 14:07:22, the same moment as fts_date: 13 is 1993 - 1980 and 11 is 22 / 2. The
    // shifts bind tighter than the bars, so no inner parentheses are needed.
    header.written = {static_cast<std::uint16_t>(5 | 3 << 5 | 13 << 9),
                      static_cast<std::uint16_t>(11 | 7 << 5 | 14 << 11)};
    // 6 March 1993, 01:00:00, a different day and time from written, so the two stamps cannot be
    // swapped unnoticed.
    header.arrived = {static_cast<std::uint16_t>(6 | 3 << 5 | 13 << 9),
                      static_cast<std::uint16_t>(1 << 11)};
    // Left at 0 where the storage cannot keep it, so that what is read back can be compared with
    // this header field by field. The second reply slot is treated alike.
    header.utc_offset = whole ? -60 : 0;
    header.reply_to = 17;
    header.replies[0] = 19;
    header.replies[1] = whole ? 23 : 0;
    std::strcpy(header.fts_date, "05 Mar 93  14:07:22");
    return header;
}

// Compares field by field because a memcmp would also compare padding and the bytes after each
// name's NUL. The checks are non-fatal, so one run shows all fields that differ.
void expect_same_header(const msgbase_message_header& a, const msgbase_message_header& b) {
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_STREQ(a.from_name, b.from_name);
    EXPECT_STREQ(a.to_name, b.to_name);
    EXPECT_STREQ(a.subject, b.subject);
    for (const auto& [read, written] :
         {std::pair{a.origin, b.origin}, std::pair{a.destination, b.destination}}) {
        EXPECT_EQ(read.zone, written.zone);
        EXPECT_EQ(read.net, written.net);
        EXPECT_EQ(read.node, written.node);
        EXPECT_EQ(read.point, written.point);
    }
    EXPECT_EQ(a.written.date, b.written.date);
    EXPECT_EQ(a.written.time, b.written.time);
    EXPECT_EQ(a.arrived.date, b.arrived.date);
    EXPECT_EQ(a.arrived.time, b.arrived.time);
    EXPECT_EQ(a.utc_offset, b.utc_offset);
    EXPECT_EQ(a.reply_to, b.reply_to);
    for (int slot = 0; slot < MSGBASE_REPLY_SLOTS; ++slot) {
        EXPECT_EQ(a.replies[slot], b.replies[slot]) << "reply slot " << slot;
    }
    EXPECT_STREQ(a.fts_date, b.fts_date);
}

const char* const subjects[] = {"First", "Second", "Third"};
// An array and not a pointer, because sizeof is used as the control length when posting; it
// therefore counts the closing NUL too.
const char control_of_each[] = "\x01MSGID: 2:250/7 1a2b3c4d\x01PID: c test";

// Built from the subject, so a text read back with the wrong message is recognized. Lines end in a
// carriage return alone.
std::string text_of(const std::string& subject) {
    return "The text of " + subject + ".\rIts second line.\r";
}

// Holds the path and the helpers shared by the parameterized tests. They mostly post with
// post_three, which closes the area, and then open it again, so what they check has been through
// the storage.
class CInterface : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        msgbase_open_interface(1);
        path = GetParam().type & MSGBASE_TYPE_SQUISH ? dir.file("base") : dir.file("area");
    }

    // Returns null after a non-fatal failure, so callers have to check the result themselves
    // before using it.
    msgbase_area* open(std::uint16_t mode) {
        msgbase_area* area = msgbase_open_area(path.c_str(), mode, GetParam().type);
        EXPECT_NE(area, nullptr) << msgbase_error_text(msgbase_last_error());
        return area;
    }

    // Returns void because ASSERT_NE needs that. A fatal failure leaves only this helper; the
    // calling test goes on.
    void post(msgbase_area* area, const msgbase_message_header& header) {
        const std::string text = text_of(header.subject);
        const auto length = static_cast<std::uint32_t>(text.size());
        // Number 0 with MSGBASE_OPEN_CREATE asks for a new message and not for the replacement of
        // an existing one.
        msgbase_message* message = msgbase_open_message(area, MSGBASE_OPEN_CREATE, 0);
        ASSERT_NE(message, nullptr) << msgbase_error_text(msgbase_last_error());
        // The text goes in with a single call, so the same length is passed for both text lengths.
        // The control length includes the NUL of control_of_each.
        EXPECT_EQ(msgbase_write_message(message, 0, &header, text.data(), length, length,
                                        sizeof control_of_each, control_of_each),
                  0);
        EXPECT_EQ(msgbase_close_message(message), 0);
    }

    // Posts the three messages into a new area and closes it.
    void post_three() {
        msgbase_area* area = open(MSGBASE_AREA_OPEN_OR_CREATE);
        ASSERT_NE(area, nullptr);
        for (const char* subject : subjects) {
            post(area, full_header(subject, GetParam().whole_header));
        }
        // Closing ends the writing handle's part, so the tests that follow read through a handle
        // of their own.
        ASSERT_EQ(msgbase_close_area(area), 0);
    }

    // Steps through the area from where it stands, collecting the subjects.
    static std::vector<std::string> step(msgbase_area* area, std::uint32_t direction) {
        std::vector<std::string> seen;
        // Each open moves the area's current message one on in the given direction, and the null
        // at the end stops the loop. Closing the message does not lose the place, so the next open
        // continues from there.
        while (msgbase_message* message =
                   msgbase_open_message(area, MSGBASE_OPEN_READ, direction)) {
            msgbase_message_header header{};
            // Asks for the header alone: no text and no control buffer, both with length 0. The
            // result counts text bytes, so 0 is success here and only a negative value is a
            // failure.
            EXPECT_GE(msgbase_read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
            seen.push_back(header.subject);
            EXPECT_EQ(msgbase_close_message(message), 0);
        }
        // A null message may mean the end or a failure. Only MSGBASE_ERROR_NO_ENTRY is the end, so
        // a walk broken off by an error cannot pass for a short list.
        EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_NO_ENTRY);
        return seen;
    }

    TempDir dir;
    std::string path;
};

TEST_P(CInterface, PostedMessagesAreCountedAndListedByStepping) {
    post_three();
    msgbase_area* area = open(MSGBASE_AREA_READ_ONLY);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(msgbase_area_message_count(area), 3u);
    EXPECT_EQ(msgbase_area_highest_number(area), 3u);
    // Nothing has been opened yet, so the area stands before its first message and the first step
    // forward gives message 1.
    EXPECT_EQ(msgbase_area_current_number(area), 0u);
    EXPECT_EQ(msgbase_area_type(area), GetParam().type);
    EXPECT_EQ(msgbase_area_is_echo(area), 0u);

    const std::vector<std::string> in_order(std::begin(subjects), std::end(subjects));
    EXPECT_EQ(step(area, MSGBASE_MSG_NEXT), in_order);
    // The failed step past the end must leave the area on the last message, which the backward
    // walk relies on.
    EXPECT_EQ(msgbase_area_current_number(area), 3u);
    // Going back from message 3 starts with message 2, so the expected list is "Second", "First".
    // The + 1 on the reversed range leaves out "Third".
    EXPECT_EQ(step(area, MSGBASE_MSG_PREVIOUS),
              std::vector<std::string>(in_order.rbegin() + 1, in_order.rend()));
    EXPECT_EQ(msgbase_close_area(area), 0);
}

TEST_P(CInterface, HeaderTextAndControlReadBackWholeAndInPieces) {
    post_three();
    msgbase_area* area = open(MSGBASE_AREA_OPEN_EXISTING);
    ASSERT_NE(area, nullptr);
    msgbase_message* message = msgbase_open_message(area, MSGBASE_OPEN_READ, 2);
    ASSERT_NE(message, nullptr);
    const std::string text = text_of("Second");
    EXPECT_EQ(msgbase_get_text_length(message), text.size());
    // Room for the control information as stored, with any address lines of the storage.
    const std::uint32_t control_length = msgbase_get_control_length(message);
    // At least, not exactly, as a storage may keep more than was posted.
    ASSERT_GE(control_length, sizeof control_of_each);
    // The failure result has to be ruled out on its own, before the value is used as the size of a
    // buffer.
    ASSERT_NE(control_length, MSGBASE_BAD_HANDLE_RESULT);

    msgbase_message_header header{};
    // One byte more than is read, and zeroed, so the string comparison below finds a NUL even when
    // the stored control information has none.
    std::vector<char> control(control_length + 1, '\0');
    EXPECT_GE(msgbase_read_message(message, &header, 0, 0, nullptr, control_length, control.data()),
              0);
    expect_same_header(header, full_header("Second", GetParam().whole_header));
    // Compares up to the first NUL only.
    EXPECT_STREQ(control.data(), control_of_each);

    std::string pieces;
    char piece[7];
    std::int32_t got = 0;
    // The offset is the number of bytes collected so far, so each read goes on where the last one
    // ended. The text has 37 bytes: five pieces of 7, one of 2, then 0. A null header pointer
    // leaves the header out.
    while ((got = msgbase_read_message(message, nullptr, static_cast<std::uint32_t>(pieces.size()),
                                       sizeof piece, piece, 0, nullptr)) > 0) {
        pieces.append(piece, static_cast<std::size_t>(got));
    }
    // 0 is the end of the text; a failed read would also end the loop, but with a negative result.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(pieces, text);

    EXPECT_EQ(msgbase_set_position(message, 5), 0);
    EXPECT_EQ(msgbase_get_position(message), 5u);
    EXPECT_EQ(msgbase_close_message(message), 0);
    EXPECT_EQ(msgbase_close_area(area), 0);
}

TEST_P(CInterface, KillRemovesOneMessageAndUidsFindTheRest) {
    post_three();
    msgbase_area* area = open(MSGBASE_AREA_OPEN_EXISTING);
    ASSERT_NE(area, nullptr);
    // The middle message is taken so that there are neighbours on both sides for the uid searches
    // below.
    ASSERT_EQ(msgbase_kill_message(area, 2), 0);
    EXPECT_EQ(msgbase_area_message_count(area), 2u);
    // No message was opened before this, so the walk starts at the front. The parentheses round
    // the vector keep the comma between its braces from splitting the macro's arguments.
    EXPECT_EQ(step(area, MSGBASE_MSG_NEXT), (std::vector<std::string>{"First", "Third"}));

    // The third message keeps uid 3, whatever number its storage gives it now.
    const std::uint32_t third = msgbase_uid_to_number(area, 3, MSGBASE_UID_EXACT);
    EXPECT_EQ(third, msgbase_area_highest_number(area));
    EXPECT_EQ(msgbase_number_to_uid(area, third), 3u);
    // Uid 2 went with its message. An exact search gives 0, which is no message number, while the
    // other two modes settle on the neighbour above, uid 3, or below, uid 1.
    EXPECT_EQ(msgbase_uid_to_number(area, 2, MSGBASE_UID_EXACT), 0u);
    EXPECT_EQ(msgbase_uid_to_number(area, 2, MSGBASE_UID_AT_OR_ABOVE), third);
    EXPECT_EQ(msgbase_uid_to_number(area, 2, MSGBASE_UID_AT_OR_BELOW), 1u);
    EXPECT_EQ(msgbase_close_area(area), 0);

    // Opened anew to show that the removal is in the stored area and not only in the handle that
    // made it.
    area = open(MSGBASE_AREA_READ_ONLY);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(step(area, MSGBASE_MSG_NEXT), (std::vector<std::string>{"First", "Third"}));
    EXPECT_EQ(msgbase_close_area(area), 0);
}

TEST_P(CInterface, PostsUnderTheAreaLockAndKeepsTheHighWaterMark) {
    msgbase_area* area = open(MSGBASE_AREA_OPEN_OR_CREATE);
    ASSERT_NE(area, nullptr);
    // Held across both posts: posting through the handle that owns the lock must neither fail nor
    // let the lock go, or the unlock below would have nothing to release.
    ASSERT_EQ(msgbase_lock_area(area), 0);
    post(area, full_header("Locked", GetParam().whole_header));
    post(area, full_header("Locked too", GetParam().whole_header));
    EXPECT_EQ(msgbase_unlock_area(area), 0);
    EXPECT_EQ(msgbase_set_high_water(area, 2), 0);
    // The mark can be asked for through two calls, and both have to give the value just set.
    EXPECT_EQ(msgbase_get_high_water(area), 2u);
    EXPECT_EQ(msgbase_area_high_water(area), 2u);
    EXPECT_EQ(msgbase_close_area(area), 0);

    area = open(MSGBASE_AREA_READ_ONLY);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(step(area, MSGBASE_MSG_NEXT), (std::vector<std::string>{"Locked", "Locked too"}));
    EXPECT_EQ(msgbase_close_area(area), 0);
}

TEST_P(CInterface, RefusalsGiveTheirReasons) {
    // 0 says that no area is there, and asking must not create one: the open as an existing area
    // that follows still has to fail.
    EXPECT_EQ(msgbase_validate_area(GetParam().type, path.c_str()), 0);
    EXPECT_EQ(msgbase_open_area(path.c_str(), MSGBASE_AREA_OPEN_EXISTING, GetParam().type),
              nullptr);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_NO_ENTRY);

    post_three();
    EXPECT_EQ(msgbase_validate_area(GetParam().type, path.c_str()), 1);
    msgbase_area* area = open(MSGBASE_AREA_READ_ONLY);
    ASSERT_NE(area, nullptr);
    // Creating and killing both write, so a read-only area refuses them as bad arguments. They
    // fail in their own ways, one with null and one with -1.
    EXPECT_EQ(msgbase_open_message(area, MSGBASE_OPEN_CREATE, 0), nullptr);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(msgbase_kill_message(area, 1), -1);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(msgbase_open_message(area, MSGBASE_OPEN_READ, 99), nullptr);
    EXPECT_EQ(msgbase_last_error(), GetParam().missing_message_error);

    msgbase_message* message = msgbase_open_message(area, MSGBASE_OPEN_READ, 1);
    ASSERT_NE(message, nullptr);
    // The refusal must leave both handles good, since the message and then the area are closed
    // with them right after.
    EXPECT_EQ(msgbase_close_area(area), -1);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_MESSAGES_OPEN);
    EXPECT_EQ(msgbase_close_message(message), 0);
    EXPECT_EQ(msgbase_close_area(area), 0);
}

INSTANTIATE_TEST_SUITE_P(Storages, CInterface, ::testing::ValuesIn(storages),
                         [](const auto& info) { return std::string(info.param.name); });

// Every call given a null handle, or one whose id is not an open handle's, fails with
// error_bad_handle and its failure result.
TEST(CInterfaceHandles, BadHandlesAreRefusedByEveryCall) {
    // Built on the stack and never opened, so its id belongs to no open area. The message handle
    // refers to it and is just as dead, yet both point at readable memory.
    AreaHandle closed_area{};
    MessageHandle closed_message{&closed_area, 0};
    struct Call {
        const char* name;
        // True when the call gives its own failure result, which is -1, null or
        // MSGBASE_BAD_HANDLE_RESULT depending on the call. The last error is checked apart from
        // this.
        std::function<bool(msgbase_area*, msgbase_message*)> fails;
    };
    // Each entry receives both handles and uses the one its call needs, so calls on areas and on
    // messages share one table. A new call of the interface needs an entry of its own.
    const Call calls[] = {
        {"close_area", [](auto* a, auto*) { return msgbase_close_area(a) == -1; }},
        {"message_count",
         [](auto* a, auto*) { return msgbase_area_message_count(a) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"highest_number",
         [](auto* a, auto*) {
             return msgbase_area_highest_number(a) == MSGBASE_BAD_HANDLE_RESULT;
         }},
        {"current_number",
         [](auto* a, auto*) {
             return msgbase_area_current_number(a) == MSGBASE_BAD_HANDLE_RESULT;
         }},
        {"type", [](auto* a, auto*) { return msgbase_area_type(a) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"is_echo",
         [](auto* a, auto*) { return msgbase_area_is_echo(a) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"high_water fact",
         [](auto* a, auto*) { return msgbase_area_high_water(a) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"open_message",
         [](auto* a, auto*) { return msgbase_open_message(a, MSGBASE_OPEN_READ, 1) == nullptr; }},
        {"close_message", [](auto*, auto* m) { return msgbase_close_message(m) == -1; }},
        {"read_message",
         [](auto*, auto* m) {
             // The other arguments are usable ones, so the handle is the only thing left to
             // refuse. The write below is built the same way.
             msgbase_message_header header{};
             return msgbase_read_message(m, &header, 0, 0, nullptr, 0, nullptr) == -1;
         }},
        {"write_message",
         [](auto*, auto* m) {
             const msgbase_message_header header{};
             return msgbase_write_message(m, 0, &header, "x", 1, 1, 0, nullptr) == -1;
         }},
        {"kill_message", [](auto* a, auto*) { return msgbase_kill_message(a, 1) == -1; }},
        {"lock_area", [](auto* a, auto*) { return msgbase_lock_area(a) == -1; }},
        {"unlock_area", [](auto* a, auto*) { return msgbase_unlock_area(a) == -1; }},
        {"set_position", [](auto*, auto* m) { return msgbase_set_position(m, 1) == -1; }},
        {"get_position",
         [](auto*, auto* m) { return msgbase_get_position(m) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"number_to_uid",
         [](auto* a, auto*) { return msgbase_number_to_uid(a, 1) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"uid_to_number",
         [](auto* a, auto*) {
             return msgbase_uid_to_number(a, 1, MSGBASE_UID_EXACT) == MSGBASE_BAD_HANDLE_RESULT;
         }},
        {"get_high_water",
         [](auto* a, auto*) { return msgbase_get_high_water(a) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"set_high_water", [](auto* a, auto*) { return msgbase_set_high_water(a, 1) == -1; }},
        {"text_length",
         [](auto*, auto* m) { return msgbase_get_text_length(m) == MSGBASE_BAD_HANDLE_RESULT; }},
        {"control_length",
         [](auto*, auto* m) { return msgbase_get_control_length(m) == MSGBASE_BAD_HANDLE_RESULT; }},
    };
    // The C types stand for the library's own handles, hence the casts from AreaHandle and
    // MessageHandle.
    const std::pair<msgbase_area*, msgbase_message*> bad_handles[] = {
        {nullptr, nullptr},
        {reinterpret_cast<msgbase_area*>(&closed_area),
         reinterpret_cast<msgbase_message*>(&closed_message)},
    };
    for (const auto& [area, message] : bad_handles) {
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.name) + (area == nullptr ? " of null" : " of closed"));
            // Reset before each call, or the bad-handle error of the previous one would still be
            // there and a call that sets no error would pass.
            set_last_error(error_none);
            EXPECT_TRUE(call.fails(area, message));
            EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_BAD_HANDLE);
        }
    }
}

TEST(CInterfaceErrors, EachErrorHasItsOwnText) {
    std::vector<std::string> texts;
    // Relies on the error codes running without gaps from MSGBASE_ERROR_NONE to
    // MSGBASE_ERROR_MESSAGES_OPEN. A code added after the last one needs this bound moved, as does
    // the unknown-error check below.
    for (std::uint16_t error = MSGBASE_ERROR_NONE; error <= MSGBASE_ERROR_MESSAGES_OPEN; ++error) {
        texts.push_back(msgbase_error_text(error));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Starts behind i, so each pair is compared once and no text with itself. The vector holds
        // std::string copies, so the comparison is by content and not by address.
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            EXPECT_NE(texts[i], texts[j]) << "errors " << i << " and " << j;
        }
    }
    EXPECT_STREQ(msgbase_error_text(MSGBASE_ERROR_NO_MEMORY), "out of memory");
    EXPECT_STREQ(msgbase_error_text(MSGBASE_ERROR_MESSAGES_OPEN + 1), "unknown error");
    EXPECT_STREQ(msgbase_error_text(0xFFFF), "unknown error");
}

TEST(CInterfaceErrors, LastOsErrorGivesTheSystemsReason) {
    TempDir dir;
    // A plain file stands where the path below needs a directory, so the system refuses with
    // ENOTDIR whatever the rights of the user running the test.
    write_file(dir.file("not a directory"), "plain file");
    EXPECT_EQ(msgbase_open_area(dir.file("not a directory/base").c_str(),
                                MSGBASE_AREA_OPEN_OR_CREATE, MSGBASE_TYPE_SQUISH),
              nullptr);
    EXPECT_NE(msgbase_last_error(), MSGBASE_ERROR_NONE);
    EXPECT_EQ(msgbase_last_os_error(), ENOTDIR);
}

struct StampCase {
    const char* name;
    int year, month, day, hours, minutes, seconds;
};

// The first and last years a stamp can hold, a leap day and a year's end. Seconds are even because
// a stamp counts them in twos, and an odd one would not survive the way back.
const StampCase stamp_cases[] = {
    {"first day", 1980, 1, 1, 0, 0, 0},
    {"spring 1993", 1993, 3, 5, 14, 7, 22},
    {"last second of 2023", 2023, 12, 31, 23, 59, 58},
    {"leap day", 2024, 2, 29, 12, 30, 0},
    {"last year", 2107, 12, 31, 23, 59, 58},
};

TEST(CInterfaceStamps, StampsConvertToAndFromTmAndTime) {
    for (const StampCase& c : stamp_cases) {
        SCOPED_TRACE(c.name);
        // For spring 1993 the date is 5 | 3 << 5 | 13 << 9 = 6757 and the time 11 | 7 << 5 | 14 <<
        // 11 = 28907.
        const msgbase_dos_stamp stamp = {
            static_cast<std::uint16_t>(c.day | c.month << 5 | (c.year - 1980) << 9),
            static_cast<std::uint16_t>(c.seconds / 2 | c.minutes << 5 | c.hours << 11)};
        std::tm broken{};
        // The result is the caller's own struct, so the call can be used inside an expression.
        EXPECT_EQ(msgbase_stamp_to_tm(stamp, &broken), &broken);
        // A tm counts years from 1900 and months from 0, where a stamp counts from 1980 and 1:
        // 1993 is 93 here and 13 in the stamp, March 2 and 3.
        EXPECT_EQ(broken.tm_year, c.year - 1900);
        EXPECT_EQ(broken.tm_mon, c.month - 1);
        EXPECT_EQ(broken.tm_mday, c.day);
        EXPECT_EQ(broken.tm_hour, c.hours);
        EXPECT_EQ(broken.tm_min, c.minutes);
        EXPECT_EQ(broken.tm_sec, c.seconds);

        const msgbase_dos_stamp back = msgbase_tm_to_stamp(&broken);
        EXPECT_EQ(back.date, stamp.date);
        EXPECT_EQ(back.time, stamp.time);

        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hours;
        local.tm_min = c.minutes;
        local.tm_sec = c.seconds;
        // Lets mktime work out whether summer time applies on that date. A fixed 0 would move
        // dates in summer time by an hour in zones that have it.
        local.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&local);
        // Both sides use the machine's local zone, so the test holds in any zone. The year 2107
        // does need a time_t wider than 32 bits.
        EXPECT_EQ(msgbase_stamp_to_time(stamp), seconds);
        const msgbase_dos_stamp from_time = msgbase_time_to_stamp(seconds);
        EXPECT_EQ(from_time.date, stamp.date);
        EXPECT_EQ(from_time.time, stamp.time);
    }
}

TEST(CInterfaceStamps, CurrentStampIsTheLocalTimeNow) {
    const auto packed = [](msgbase_dos_stamp stamp) {
        // With the date in the upper 16 bits and the time in the lower ones, comparing two packed
        // numbers compares the moments. The cast comes first so that the shift is done in 32
        // unsigned bits.
        return static_cast<std::uint32_t>(stamp.date) << 16 | stamp.time;
    };
    // The current stamp is taken between two conversions of the clock and must lie between them.
    // Equal values are usual, as a stamp changes only every two seconds. A local clock set back in
    // between would break the order.
    const std::uint32_t before = packed(msgbase_time_to_stamp(std::time(nullptr)));
    const std::uint32_t now = packed(msgbase_current_stamp());
    const std::uint32_t after = packed(msgbase_time_to_stamp(std::time(nullptr)));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

class CInterfaceAreaFile : public ::testing::Test {
  protected:
    void SetUp() override {
        msgbase_open_interface(1);
        // A fatal failure in SetUp keeps the test body from running, so no test searches an area
        // file that lacks its records.
        ASSERT_TRUE(append_area_record(area_file, "GENERAL", 0, dir.file("general")));
        ASSERT_TRUE(append_area_record(area_file, "NEWUSERS", type_squish | type_echo,
                                       dir.file("newusers")));
    }

    TempDir dir;
    // Built from dir and so declared after it. The records themselves are added in SetUp.
    const std::string area_file = dir.file("AREA.DAT");
    char path[MSGBASE_AREA_PATH_SIZE] = {};
    // Not 0, because 0 is the type recorded for GENERAL and a lookup that wrote nothing could pass
    // for it.
    std::uint16_t storage_type = 0xFFFF;
};

TEST_F(CInterfaceAreaFile, TagLeadsToAnAreaThatOpens) {
    // The record says NEWUSERS, so the tag has to be found whatever its case.
    ASSERT_EQ(msgbase_find_area(area_file.c_str(), "newUsers", path, sizeof path, &storage_type),
              0);
    EXPECT_EQ(path, dir.file("newusers"));
    EXPECT_EQ(storage_type, MSGBASE_TYPE_SQUISH | MSGBASE_TYPE_ECHO);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_NONE);

    // The type goes on just as the lookup gave it, with the echo bit still in it. The area then
    // reports the two apart: the storage alone as its type, and the bit through
    // msgbase_area_is_echo.
    msgbase_area* area = msgbase_open_area(path, MSGBASE_AREA_OPEN_OR_CREATE, storage_type);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(msgbase_area_type(area), MSGBASE_TYPE_SQUISH);
    EXPECT_EQ(msgbase_area_is_echo(area), 1u);
    EXPECT_EQ(msgbase_close_area(area), 0);
    EXPECT_EQ(msgbase_validate_area(storage_type, path), 1);

    // Uses the same buffer again. This path is one character shorter than the last, so a missing
    // NUL would leave the old ending visible.
    ASSERT_EQ(msgbase_find_area(area_file.c_str(), "GENERAL", path, sizeof path, &storage_type), 0);
    EXPECT_EQ(path, dir.file("general"));
    EXPECT_EQ(storage_type, MSGBASE_TYPE_MSG);
}

TEST_F(CInterfaceAreaFile, FailedLookupsSayWhy) {
    struct Case {
        const char* name;
        std::string area_file;
        const char* tag;
        std::uint32_t path_size;
        std::uint16_t error;
        int os_error;
    };
    // The missing file alone has a system error. The case after it expects 0 again, so an ENOENT
    // left standing would be noticed. In the last case the size is the length of the path without
    // its NUL, one byte too small.
    const Case cases[] = {
        {"unknown tag", area_file, "SYSOP", sizeof path, MSGBASE_ERROR_NO_ENTRY, 0},
        {"tag that only starts alike", area_file, "GENERA", sizeof path, MSGBASE_ERROR_NO_ENTRY, 0},
        {"missing file", dir.file("MISSING.DAT"), "GENERAL", sizeof path, MSGBASE_ERROR_FILE,
         ENOENT},
        {"path without room for its NUL", area_file, "GENERAL",
         static_cast<std::uint32_t>(dir.file("general").size()), MSGBASE_ERROR_BAD_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before each lookup: a failing one may not change the caller's buffer, not even
        // with the part of a path that would fit.
        std::strcpy(path, "untouched");
        EXPECT_EQ(msgbase_find_area(c.area_file.c_str(), c.tag, path, c.path_size, &storage_type),
                  -1);
        EXPECT_EQ(msgbase_last_error(), c.error);
        EXPECT_EQ(msgbase_last_os_error(), c.os_error);
        EXPECT_STREQ(path, "untouched");
    }
    // Null for the file name or for the place of the type is refused with an error and not
    // followed.
    EXPECT_EQ(msgbase_find_area(nullptr, "GENERAL", path, sizeof path, &storage_type), -1);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(msgbase_find_area(area_file.c_str(), "GENERAL", path, sizeof path, nullptr), -1);
    EXPECT_EQ(msgbase_last_error(), MSGBASE_ERROR_BAD_ARGUMENT);
}

TEST(CInterfaceVersion, IsTheProjectsVersion) {
    EXPECT_STREQ(msgbase_version(), project_version);
}

}  // namespace
}  // namespace msgbase::testing
