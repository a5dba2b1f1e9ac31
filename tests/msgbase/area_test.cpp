// The C++ layer of msgbase/area.h over both storages: posting and reading back, walks,
// whole texts, errors carried in results, closing by scope, moves, header fields and
// std::chrono stamps.
#include "msgbase/area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/squish/squish_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using std::chrono::local_days;
using std::chrono::local_seconds;
using namespace std::chrono_literals;

using Storage = testing::TestedStorage;

// The name becomes the suffix of the generated test names and the type goes to Area::open, so a
// third storage added here would run through the whole AreaLayer suite.
const Storage storages[] = {{"Msg", 0}, {"Squish", type_squish}};

// Runs a test once for each entry of storages. Each run has its own TempDir, so numbers and counts
// start from an empty place and no test sees another's messages.
class AreaLayer : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
    }

    // On failure this records a non-fatal failure and gives back an empty Area, so the test body
    // goes on; a test that needs the area open will then fail at its own checks too.
    Area open(std::uint16_t mode = area_open_or_create) {
        Result<Area> area = Area::open(path, mode, GetParam().type);
        EXPECT_TRUE(area.ok()) << area.error().text();
        return area ? std::move(area).value() : Area();
    }

    // The braces zero the header first, so attributes, addresses and stamps that a test does not
    // set are 0 and not stack leftovers.
    static MessageHeader header_to(std::string_view to) {
        MessageHeader header{};
        set_from_name(header, "Caller");
        set_to_name(header, to);
        set_subject(header, "Subject");
        return header;
    }

    // Posts the texts in order; gives their numbers.
    static std::vector<std::uint32_t> post_all(Area& area, const std::vector<std::string>& texts) {
        std::vector<std::uint32_t> numbers;
        for (const std::string& text : texts) {
            Result<std::uint32_t> number = area.post(header_to("Sysop"), text);
            EXPECT_TRUE(number.ok()) << number.error().text();
            // A failed post adds 0 and is not skipped, so numbers[i] still belongs to texts[i] and
            // callers can index by position.
            numbers.push_back(number ? number.value() : 0);
        }
        return numbers;
    }

    // A failure comes back as a bracketed message in place of the text. The caller's comparison
    // then fails and prints the reason, with no second return value to check. The message is
    // closed again when this returns.
    static std::string text_of(Area& area, std::uint32_t number) {
        Result<Message> message = area.open_message(open_read, number);
        if (!message) {
            return "(cannot open: " + std::string(message.error().text()) + ")";
        }
        Result<std::string> text = message.value().text();
        return text ? text.value() : "(cannot read: " + std::string(text.error().text()) + ")";
    }

    TempDir dir;
    // Initialized from dir, so it has to stay declared after it: members are built in order of
    // declaration.
    std::string path = dir.file("area");
};

// GoogleTest builds test names from this, so the names in storages may hold only letters, digits
// and underscores and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Storages, AreaLayer, ::testing::ValuesIn(storages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AreaLayer, PostsAndReadsBackHeaderTextAndControl) {
    Area area = open();
    MessageHeader header = header_to("Sysop");
    header.attributes = attr_private;
    // The hex escape ends at the P, which is no hex digit. A control line starting with a letter
    // from A to F would be swallowed into the escape and would need a split literal.
    Result<std::uint32_t> number = area.post(header, "Hello\rworld\r", "\x01PID: area_test");
    ASSERT_TRUE(number.ok()) << number.error().text();
    EXPECT_EQ(number.value(), area.highest_number());
    EXPECT_EQ(area.message_count(), 1u);

    Result<Message> message = area.open_message(open_read, number.value());
    ASSERT_TRUE(message.ok()) << message.error().text();
    EXPECT_EQ(message.value().number(), number.value());
    EXPECT_EQ(message.value().uid(), area.number_to_uid(number.value()));
    Result<std::string> control = message.value().control();
    ASSERT_TRUE(control.ok());
    // Searches for the line and does not compare the whole, so other control lines beside it do
    // not fail the test.
    EXPECT_NE(control.value().find("\x01PID: area_test"), std::string::npos) << control.value();
    Result<std::string> text = message.value().text();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "Hello\rworld\r");
    Result<MessageHeader> read = message.value().header();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(from_name(read.value()), "Caller");
    EXPECT_EQ(to_name(read.value()), "Sysop");
    EXPECT_EQ(subject(read.value()), "Subject");
    // Masked, so only the private bit is required; other bits set in the stored header are left
    // open.
    EXPECT_EQ(read.value().attributes & attr_private, attr_private);
}

TEST_P(AreaLayer, WalksEveryMessageInOrderAgainAndAgain) {
    Area area = open();
    const std::vector<std::string> texts = {"one", "two", "three", "four", "five"};
    const std::vector<std::uint32_t> numbers = post_all(area, texts);
    // numbers[1] is the message "two". Its removal leaves a hole in the middle that the walks
    // below have to step over.
    ASSERT_TRUE(area.kill(numbers[1]).ok());

    const std::vector<std::string> left = {"one", "three", "four", "five"};
    // A second walk starts from the first again, as does one after a message was opened.
    for (int walk = 0; walk < 3; ++walk) {
        // Opens the last message before the third walk. A walk that merely went on from the
        // message last opened would find nothing after it and see no texts.
        if (walk == 2) {
            ASSERT_TRUE(area.open_message(open_read, area.highest_number()).ok());
        }
        std::vector<std::string> seen;
        // Starting at 0 also requires the first number to be 1 or more. The strict comparison
        // below fails on a repeated number as well as on one out of order.
        std::uint32_t previous_number = 0;
        // Kept in a variable, not written into the for statement, because failed() and error() are
        // asked after the loop: an early end by error looks just like a finished walk otherwise.
        MessageRange range = area.messages();
        for (const Message& message : range) {
            EXPECT_GT(message.number(), previous_number);
            previous_number = message.number();
            Result<std::string> text = message.text();
            // A text that cannot be read leaves a "?" in its place, so the comparison with left
            // shows which message it was.
            seen.push_back(text ? text.value() : "?");
        }
        EXPECT_EQ(seen, left) << "walk " << walk;
        EXPECT_EQ(seen.size(), area.message_count());
        EXPECT_FALSE(range.failed()) << range.error().text();
    }
}

TEST_P(AreaLayer, AnEmptyAreaWalksNothing) {
    Area area = open();
    int steps = 0;
    MessageRange range = area.messages();
    for (const Message& message : range) {
        static_cast<void>(message);
        ++steps;
    }
    EXPECT_EQ(steps, 0);
    // Finding no first message is the normal end of a walk and must not count as an error.
    EXPECT_FALSE(range.failed());
}

TEST_P(AreaLayer, ReadsTextsOfEveryLengthWhole) {
    // Around the 512 bytes of a *.MSG first read and past the 65,535 of one read call.
    const std::size_t lengths[] = {0, 1, 10, 511, 512, 513, 65535, 65536, 200001};
    // Both rounds post the same texts into an area of their own, so stored control information is
    // the only difference between them.
    for (const bool with_control : {false, true}) {
        TempDir fresh;
        Result<Area> opened = Area::open(fresh.file("area"), area_open_or_create, GetParam().type);
        ASSERT_TRUE(opened.ok());
        Area& area = opened.value();
        for (const std::size_t length : lengths) {
            std::string text(length, '\0');
            for (std::size_t i = 0; i < length; ++i) {
                // The step of 7 runs through all 26 letters, and i / 251 shifts the pattern by one
                // more letter every 251 bytes. Byte 251 is therefore 'q' and not 'p'. Bytes 512
                // apart differ by 24 or 25 letters, so a block read twice or from the wrong offset
                // shows up.
                text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
            }
            Result<std::uint32_t> number =
                area.post(header_to("Sysop"), text, with_control ? "\x01MSGID: 1:2/3 1" : "");
            ASSERT_TRUE(number.ok()) << length;
            const std::string read = text_of(area, number.value());
            EXPECT_EQ(read.size(), length) << "control " << with_control;
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure,
            // up to 200,001 bytes each. The size check above already tells a short read from a
            // wrong one.
            EXPECT_TRUE(read == text) << length << " bytes, control " << with_control;
        }
    }
}

TEST_P(AreaLayer, AFailingOpenCarriesItsError) {
    Result<Area> area = Area::open(dir.file("missing"), area_open_existing, GetParam().type);
    ASSERT_FALSE(area.ok());
    EXPECT_FALSE(static_cast<bool>(area));
    EXPECT_EQ(area.error().code, error_no_entry);
    EXPECT_STREQ(area.error().text(), "it does not exist");

    Area existing = open();
    // The area is new and empty, so number 7 cannot exist. Only some error is asked for, since the
    // code for a missing message depends on the storage.
    Result<Message> message = existing.open_message(open_read, 7);
    ASSERT_FALSE(message.ok());
    EXPECT_NE(message.error().code, error_none);
}

TEST_P(AreaLayer, CloseIsRefusedWhileAMessageIsOpenThenWorks) {
    Area area = open();
    post_all(area, {"one"});
    Result<Message> message = area.open_message(open_read, area.highest_number());
    ASSERT_TRUE(message.ok());

    // A refused close must leave the area usable: it stays open, and the same call succeeds once
    // the message is closed.
    Result<void> refused = area.close();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, error_messages_open);
    EXPECT_TRUE(area.is_open());

    EXPECT_TRUE(message.value().close().ok());
    EXPECT_FALSE(message.value().is_open());
    EXPECT_TRUE(area.close().ok());
    EXPECT_FALSE(area.is_open());
    EXPECT_EQ(area.handle(), nullptr);
}

TEST_P(AreaLayer, AnAreaThatCannotCloseIsKeptUntilItCan) {
    // Declared outside the block so that it outlives the Area it was opened from.
    Message message;
    {
        Area area = open();
        post_all(area, {"one"});
        Result<Message> opened = area.open_message(open_read, area.highest_number());
        ASSERT_TRUE(opened.ok());
        message = std::move(opened).value();
    }  // the Area's close_area fails: a message is open
    // The result is the number of areas that still cannot be closed: 1 while the message is open,
    // 0 after it is closed. The call names no area, so one left behind by another test in the same
    // process would upset both counts.
    EXPECT_EQ(close_left_areas(), 1u);
    ASSERT_TRUE(message.is_open());
    Result<std::string> text = message.text();  // the kept area still serves its message
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "one");
    EXPECT_TRUE(message.close().ok());
    EXPECT_EQ(close_left_areas(), 0u);
}

TEST_P(AreaLayer, MovesHandOverTheHandles) {
    Area first = open();
    // Taken before the move, to show that second holds the very same handle and did not open the
    // area anew.
    AreaHandle* handle = first.handle();
    Area second(std::move(first));
    EXPECT_FALSE(first.is_open());
    EXPECT_EQ(second.handle(), handle);
    post_all(second, {"one"});

    Result<Message> opened = second.open_message(open_read, second.highest_number());
    ASSERT_TRUE(opened.ok());
    Message message = std::move(opened).value();
    // The rvalue value() hands out the Message inside the Result, so the move empties that one.
    // The Result itself still exists and may be asked.
    EXPECT_FALSE(opened.value().is_open());
    Message taken;
    taken = std::move(message);
    EXPECT_FALSE(message.is_open());
    ASSERT_TRUE(taken.is_open());
    EXPECT_EQ(taken.text().value(), "one");
    // Assigning over an open message closes it: the area then closes.
    taken = Message();
    // A message still open would make this close fail, as error_messages_open does elsewhere, so
    // success shows that the assignment really closed it.
    EXPECT_TRUE(second.close().ok());
}

using AreaLayerSquish = SquishTest;

// The Squish byte lock shows that an Area and its lock are let go at the end of their scope.
TEST_F(AreaLayerSquish, ASecondWriterGetsTheBaseOnceTheFirstAreaIsGone) {
    // Opened first because it creates the base, which the inner area then opens as an existing
    // one. Both stay open together and compete for the same lock.
    Result<Area> second = Area::open(base, area_open_or_create, type_squish);
    ASSERT_TRUE(second.ok());
    {
        Result<Area> first = Area::open(base, area_open_existing, type_squish);
        ASSERT_TRUE(first.ok());
        // Declared after first and so destroyed before it: at the end of the block the lock goes
        // first, then the area.
        Result<AreaLock> held = first.value().lock();
        ASSERT_TRUE(held.ok()) << held.error().text();
        EXPECT_TRUE(first.value().is_locked());
        EXPECT_FALSE(byte_lock_free(base));
        EXPECT_FALSE(second.value().lock().ok());
    }
    EXPECT_TRUE(byte_lock_free(base));
    Result<AreaLock> lock = second.value().lock();
    ASSERT_TRUE(lock.ok());
    // Posting while holding the lock must work, so the area's own lock may not shut out its own
    // writes.
    ASSERT_TRUE(second.value().post(MessageHeader{}, "after").ok());
    EXPECT_TRUE(lock.value().unlock().ok());
    EXPECT_FALSE(lock.value().holds());
    EXPECT_TRUE(byte_lock_free(base));

    // Moving a lock over a held one lets the first go.
    Result<AreaLock> again = second.value().lock();
    ASSERT_TRUE(again.ok());
    AreaLock moved = std::move(again).value();
    EXPECT_FALSE(again.value().holds());
    EXPECT_TRUE(moved.holds());
    // Assigning an empty lock has to release the held one at once. The check that follows runs
    // while moved is still in scope, so its destructor cannot be what freed the byte.
    moved = AreaLock();
    EXPECT_TRUE(byte_lock_free(base));
}

// The inner block closes the area before its file is patched, so the damage is made to finished
// files and met by a fresh open.
TEST_F(AreaLayerSquish, AWalkThatMeetsDamageSaysSo) {
    {
        Result<Area> area = Area::open(base, area_open_or_create, type_squish);
        ASSERT_TRUE(area.ok());
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_TRUE(area.value().post(MessageHeader{}, text).ok());
        }
    }
    // Index 1 counts from zero and is the second message, "two". Its neighbours stay whole, so the
    // walk has one good message before the damage and one behind it.
    patch_u32(sqd(), file_index(base)[1].frame_offset, 0x12345678);  // its signature
    Result<Area> area = Area::open(base, area_read_only, type_squish);
    ASSERT_TRUE(area.ok());
    std::vector<std::string> seen;
    MessageRange range = area.value().messages();
    for (const Message& message : range) {
        seen.push_back(message.text().value());
    }
    // The walk ends at the damaged message and does not skip to "three". Without failed() this
    // would pass for an area holding one message.
    EXPECT_EQ(seen, std::vector<std::string>{"one"});
    EXPECT_TRUE(range.failed());
    EXPECT_EQ(range.error().code, error_file);
}

TEST(AreaLayerFields, SettersCutAtTheFieldsWidth) {
    struct Case {
        void (*set)(MessageHeader&, std::string_view);
        std::string_view (*get)(const MessageHeader&);
        // The longest text that fits, without the closing NUL; the field itself is one byte
        // larger, 36 or 72 bytes.
        std::size_t capacity;
    };
    const Case cases[] = {
        {set_from_name, from_name, 35}, {set_to_name, to_name, 35}, {set_subject, subject, 71}};
    for (const Case& field : cases) {
        MessageHeader header{};
        // Filled with 'x' so that a setter which forgets the NUL leaves a visible 'x' behind the
        // text, where a zeroed header would hide it.
        std::memset(&header, 'x', sizeof header);
        const std::string exact(field.capacity, 'e');
        field.set(header, exact);
        EXPECT_EQ(field.get(header), exact);

        const std::string longer = std::string(field.capacity, 'l') + "cut";
        field.set(header, longer);
        EXPECT_EQ(field.get(header), longer.substr(0, field.capacity));

        // Set right after the full-width text, so any bytes not cleared would still be 'l'.
        field.set(header, "short");
        EXPECT_EQ(field.get(header), "short");
        const char* bytes = field.get(header).data();
        // The getter's view points into the header, so its data() is the start of the field and
        // the whole field can be read from there. For capacity 35 that is 5 letters and 31 NULs,
        // 36 bytes in all.
        EXPECT_EQ(std::string(bytes, field.capacity + 1),
                  "short" + std::string(field.capacity - 4, '\0'))
            << "the rest of the field is NUL";

        // The explicit length of 12 keeps the NUL and "after" in the view; built from the literal
        // alone it would end at "before".
        field.set(header, std::string_view("before\0after", 12));
        EXPECT_EQ(field.get(header), "before");
    }
}

// Such a field may come from a stored header. A getter that searched for a NUL without a limit
// would run on into the bytes behind the field.
TEST(AreaLayerFields, GettersStopAtTheWidthOfAFieldWithoutNul) {
    MessageHeader header{};
    std::memset(header.to_name, 'n', sizeof header.to_name);
    std::memset(header.subject, 's', sizeof header.subject);
    EXPECT_EQ(to_name(header), std::string(sizeof header.to_name, 'n'));
    EXPECT_EQ(subject(header), std::string(sizeof header.subject, 's'));
}

// Gives a local time with no time zone attached, so the stamp tests do not depend on the zone of
// the machine.
local_seconds at(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    return local_days{std::chrono::year{year} / month / day} + std::chrono::hours{hour} +
           std::chrono::minutes{minute} + std::chrono::seconds{second};
}

TEST(AreaLayerStamps, TimesRoundTripThroughStamps) {
    struct Case {
        local_seconds time;
        std::uint16_t date;
        std::uint16_t clock;
    };
    // A date packs the years since 1980, the month and the day as year << 9 | month << 5 | day; a
    // clock packs hour << 11 | minute << 5 | seconds / 2. For 2024-02-29 13:45:30 that is 44, 2,
    // 29 and 13, 45, 15. All seconds here are even, since an odd one would not come back.
    const Case cases[] = {
        {at(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
        {at(2107, 12, 31, 23, 59, 58), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {at(2024, 2, 29, 13, 45, 30), (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 15},
        {at(1999, 12, 31, 0, 0, 2), (19 << 9) | (12 << 5) | 31, 1},
    };
    for (const Case& c : cases) {
        Result<DosStamp> stamp = local_to_stamp(c.time);
        ASSERT_TRUE(stamp.ok());
        EXPECT_EQ(stamp.value().date, c.date);
        EXPECT_EQ(stamp.value().time, c.clock);
        Result<local_seconds> back = stamp_to_local(stamp.value());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value(), c.time);
    }
}

TEST(AreaLayerStamps, OddSecondsRoundDown) {
    // Second 1 is stored as 1 / 2 = 0 and so reads back as 0.
    Result<DosStamp> stamp = local_to_stamp(at(2000, 6, 15, 12, 0, 1));
    ASSERT_TRUE(stamp.ok());
    EXPECT_EQ(stamp_to_local(stamp.value()).value(), at(2000, 6, 15, 12, 0, 0));
}

TEST(AreaLayerStamps, TimesOutsideTheStampsYearsAreRefused) {
    // The first two lie one second outside the range on either side: seven bits of year reach from
    // 1980 to 1980 + 127 = 2107. Wrapping round into a valid-looking stamp would be wrong, so an
    // error is required.
    for (const local_seconds time :
         {at(1979, 12, 31, 23, 59, 59), at(2108, 1, 1, 0, 0, 0), at(1900, 6, 1, 12, 0, 0)}) {
        Result<DosStamp> stamp = local_to_stamp(time);
        ASSERT_FALSE(stamp.ok());
        EXPECT_EQ(stamp.error().code, error_bad_argument);
    }
}

TEST(AreaLayerStamps, StampsOfNoRealDateAreRefused) {
    // The bit fields have room for more than a calendar does: months to 15, hours to 31, minutes
    // to 63, seconds to 62. The last three stamps carry the good date 0x0021, 1 January 1980, so
    // only their time can be refused.
    const DosStamp stamps[] = {
        {0, 0},                          // month and day 0
        {(10 << 9) | (13 << 5) | 1, 0},  // month 13
        {(10 << 9) | (2 << 5) | 30, 0},  // 30 February
        {(10 << 9) | (4 << 5) | 31, 0},  // 31 April
        {0x0021, 24 << 11},              // hour 24
        {0x0021, 60 << 5},               // minute 60
        {0x0021, 30},                    // second 60
    };
    for (const DosStamp stamp : stamps) {
        Result<local_seconds> time = stamp_to_local(stamp);
        ASSERT_FALSE(time.ok()) << stamp.date << " " << stamp.time;
        EXPECT_EQ(time.error().code, error_bad_argument);
    }
}

}  // namespace
}  // namespace msgbase::testing
