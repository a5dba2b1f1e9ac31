// Messages written through the library come back through the library, in both storages:
// header (as far as each storage holds it), control information and text, read whole and in
// pieces; walks with msg_next and msg_previous visit every message once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

struct Message {
    MessageHeader header;
    std::string control;  // without its NUL
    std::string text;
};

// Fills only what both storages can hold, so that one comparison serves for both. utc_offset and
// the replies after the first stay 0, and the reply numbers fit in 16 bits, because *.MSG loses
// anything beyond that.
MessageHeader header_for(int i) {
    MessageHeader header{};
    header.attributes = attr_private | (i % 2 == 0 ? attr_received : 0u);
    std::snprintf(header.from_name, sizeof header.from_name, "Sender %d", i);
    std::snprintf(header.to_name, sizeof header.to_name, "Sysop");
    std::snprintf(header.subject, sizeof header.subject, "Subject number %d", i);
    header.origin = {2, static_cast<std::uint16_t>(250 + i), 7, static_cast<std::uint16_t>(i)};
    header.destination = {3, 400, static_cast<std::uint16_t>(i + 1), 0};
    // Packed as DOS dates and times are: day 5, month 3 and year 13 counted from 1980, then 11
    // two-second units, minute 7 and hour 14. That is 5 March 1993, 14:07:22, the same moment as
    // fts_date.
    header.written = {static_cast<std::uint16_t>(5 | 3 << 5 | 13 << 9),
                      static_cast<std::uint16_t>(11 | 7 << 5 | 14 << 11)};
    header.arrived = {static_cast<std::uint16_t>(6 | 3 << 5 | 13 << 9), 0};
    header.reply_to = static_cast<std::uint32_t>(i > 1 ? i - 1 : 0);
    // For message 9 this is 10, a number no message has; it must still read back as written.
    header.replies[0] = static_cast<std::uint32_t>(i + 1);
    std::snprintf(header.fts_date, sizeof header.fts_date, "05 Mar 93  14:07:22");
    return header;
}

std::string text_for(int i) {
    std::string text;
    for (int line = 0; text.size() < static_cast<std::size_t>(i * i * 37); ++line) {
        text += "Line " + std::to_string(line) + " of message " + std::to_string(i) + "\r";
    }
    return text.substr(0, static_cast<std::size_t>(i * i * 37));
}

// Texts of 0 to a few thousand bytes; the first has no control information.
std::vector<Message> sample_messages() {
    std::vector<Message> messages;
    for (int i = 1; i <= 9; ++i) {
        std::string control;
        if (i > 1) {
            control = "\x01MSGID: 2:250/7 " + std::to_string(1000 + i) + "\x01PID: round trip";
        }
        messages.push_back({header_for(i), control, text_for(i)});
    }
    return messages;
}

class RoundTrip : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
        // A Squish base is named by a path inside the directory, while a *.MSG area is the
        // directory itself.
        path = GetParam() & type_squish ? dir.file("base") : dir.path();
    }

    AreaHandle* open(std::uint16_t mode) {
        AreaHandle* area = open_area(path.c_str(), mode, GetParam());
        // ASSERT_NE cannot be used in a function that returns a value, so the callers check for
        // null again before they use the area.
        EXPECT_NE(area, nullptr) << "last_error " << last_error();
        return area;
    }

    void write_all(const std::vector<Message>& messages) {
        AreaHandle* area = open(area_open_or_create);
        ASSERT_NE(area, nullptr);
        for (const Message& m : messages) {
            MessageHandle* message = area->ops->open_message(area, open_create, 0);
            ASSERT_NE(message, nullptr);
            const auto length = static_cast<std::uint32_t>(m.text.size());
            // The length counts the closing NUL; a message without control information passes 0
            // and a null pointer.
            const auto control_length =
                m.control.empty() ? 0u : static_cast<std::uint32_t>(m.control.size() + 1);
            // The text length is given twice, as the size of this write and as the total. Squish
            // reserves room by the total and would drop text beyond it.
            ASSERT_EQ(area->ops->write_message(message, 0, &m.header, m.text.data(), length, length,
                                               control_length,
                                               m.control.empty() ? nullptr : m.control.c_str()),
                      0);
            ASSERT_EQ(area->ops->close_message(message), 0);
        }
        // The area is closed here and opened anew by the tests, so they read what was stored and
        // not what an open handle remembers.
        ASSERT_EQ(area->ops->close_area(area), 0);
    }

    // Reads the message at `number` (or a relative number): header, control information and
    // the text in pieces of `piece` bytes (0: in one read).
    Message read(AreaHandle* area, std::uint32_t number, std::uint32_t piece) {
        Message m{};
        MessageHandle* message = area->ops->open_message(area, open_read, number);
        EXPECT_NE(message, nullptr) << "last_error " << last_error();
        if (message == nullptr) {
            return m;
        }
        const std::uint32_t text_length = area->ops->get_text_length(message);
        const std::uint32_t control_length = area->ops->get_control_length(message);
        // The buffer has at least one byte, so data() can be passed even when there is no control
        // information. 0xFFFFFFFF is the length reported on failure and must not become an
        // allocation size.
        std::vector<char> control(
            control_length > 0 && control_length != 0xFFFFFFFF ? control_length : 1, '\0');
        // This read without a text buffer has to come first. The first read of a *.MSG message
        // into a text buffer under 512 bytes gives no text, so the loop below would stop at once
        // with pieces of 1 or 100 bytes.
        EXPECT_GE(
            area->ops->read_message(message, &m.header, 0, 0, nullptr,
                                    static_cast<std::uint32_t>(control.size()), control.data()),
            0);
        // strnlen drops the NUL that the length counts, and stays inside the buffer if there is
        // none.
        m.control.assign(control.data(), strnlen(control.data(), control.size()));
        const std::uint32_t step = piece == 0 ? text_length : piece;
        std::vector<char> buffer(step + 1);
        // The offset is taken from what has arrived, so a short read is simply continued. Message
        // 9 in pieces of 512 takes five full reads, 2560 bytes, and a last one of 437. The test of
        // step keeps an empty text out of the loop.
        while (m.text.size() < text_length && step > 0) {
            const auto offset = static_cast<std::uint32_t>(m.text.size());
            const std::uint32_t want = std::min(step, text_length - offset);
            const std::int32_t got =
                area->ops->read_message(message, nullptr, offset, want, buffer.data(), 0, nullptr);
            EXPECT_GT(got, 0) << "at offset " << offset;
            // Without this a failed read would repeat forever, since the offset would no longer
            // move.
            if (got <= 0) {
                break;
            }
            m.text.append(buffer.data(), static_cast<std::size_t>(got));
        }
        EXPECT_EQ(area->ops->close_message(message), 0);
        return m;
    }

    TempDir dir;
    std::string path;
};

void expect_same(const Message& read, const Message& written, int number) {
    SCOPED_TRACE("message " + std::to_string(number));
    const MessageHeader& a = read.header;
    const MessageHeader& b = written.header;
    EXPECT_EQ(a.attributes, b.attributes);
    EXPECT_STREQ(a.from_name, b.from_name);
    EXPECT_STREQ(a.to_name, b.to_name);
    EXPECT_STREQ(a.subject, b.subject);
    EXPECT_EQ(std::memcmp(&a.origin, &b.origin, sizeof a.origin), 0);
    EXPECT_EQ(std::memcmp(&a.destination, &b.destination, sizeof a.destination), 0);
    EXPECT_EQ(a.written.date, b.written.date);
    EXPECT_EQ(a.written.time, b.written.time);
    EXPECT_EQ(a.arrived.date, b.arrived.date);
    EXPECT_EQ(a.arrived.time, b.arrived.time);
    EXPECT_EQ(a.utc_offset, b.utc_offset);
    EXPECT_EQ(a.reply_to, b.reply_to);
    // Only slot 0 was filled, so the others must come back as 0.
    for (int slot = 0; slot < reply_slots; ++slot) {
        EXPECT_EQ(a.replies[slot], b.replies[slot]) << "reply slot " << slot;
    }
    EXPECT_STREQ(a.fts_date, b.fts_date);
    // The control information must be exactly what the caller gave, with nothing added to it for
    // the zones and points of the addresses.
    EXPECT_EQ(read.control, written.control);
    EXPECT_EQ(read.text, written.text);
}

TEST_P(RoundTrip, EveryMessageReadsBackWholeAndInPiecesOfEverySize) {
    const std::vector<Message> messages = sample_messages();
    write_all(messages);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->message_count, messages.size());
    // 511, 512 and 513 lie around the buffer size at which a first *.MSG read begins to give text;
    // 0 reads the whole text at once.
    for (const std::uint32_t piece : {0u, 1u, 2u, 3u, 7u, 100u, 511u, 512u, 513u, 4096u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const auto number = static_cast<std::uint32_t>(i + 1);
            expect_same(read(area, number, piece), messages[i], static_cast<int>(number));
        }
    }
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST_P(RoundTrip, WalksForwardAndBackVisitEveryMessageOnce) {
    const std::vector<Message> messages = sample_messages();
    write_all(messages);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    std::vector<std::string> forward;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        forward.push_back(read(area, msg_next, 0).header.subject);
    }
    // Running off the end gives null and leaves the position on the last message: the first
    // msg_previous below must give message 8, not 9.
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_next), nullptr);
    // The walk back starts with the message it already stands on, so only eight steps follow for
    // nine messages.
    std::vector<std::string> back{forward.back()};
    for (std::size_t i = 1; i < messages.size(); ++i) {
        back.push_back(read(area, msg_previous, 0).header.subject);
    }
    EXPECT_EQ(area->ops->open_message(area, open_read, msg_previous), nullptr);
    std::vector<std::string> expected;
    for (const Message& m : messages) {
        expected.push_back(m.header.subject);
    }
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(std::vector<std::string>(back.rbegin(), back.rend()), expected);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

TEST_P(RoundTrip, KillingRenumbersTheMessagesAfterIt) {
    const std::vector<Message> messages = sample_messages();
    write_all(messages);
    AreaHandle* area = open(area_open_existing);
    ASSERT_NE(area, nullptr);
    // In a freshly written area number and uid are the same, so this kills the message with uid 3.
    ASSERT_EQ(area->ops->kill_message(area, 3), 0);
    EXPECT_EQ(area->message_count, messages.size() - 1);
    // *.MSG numbers are file names and keep their gap; Squish numbers close it. Uids stay.
    const std::uint32_t fourth = GetParam() & type_squish ? 3 : 4;
    EXPECT_EQ(area->ops->number_to_uid(area, fourth), 4u);
    EXPECT_EQ(area->ops->uid_to_number(area, 4, uid_exact), fourth);
    EXPECT_EQ(area->ops->uid_to_number(area, 3, uid_exact), 0u);
    // messages[3] is the fourth message written. Its reply_to still has to be 3 although that
    // message is gone: killing leaves the links in other headers as they are.
    expect_same(read(area, fourth, 0), messages[3], 4);
    EXPECT_EQ(area->ops->close_area(area), 0);
}

INSTANTIATE_TEST_SUITE_P(Storages, RoundTrip, ::testing::Values(std::uint16_t{0}, type_squish),
                         [](const auto& info) { return info.param ? "Squish" : "Msg"; });

// What the *.MSG stored header cannot hold is dropped; everything else comes back as in Squish.
TEST(RoundTripBetweenStorages, MsgKeepsWhatItsStoredHeaderHolds) {
    InterfaceSettings settings{};
    settings.default_zone = 1;
    open_interface(settings);
    TempDir dir;
    MessageHeader header = header_for(4);
    // Each value has bits above the low 16, which is all that *.MSG returns: 0x00020301 comes back
    // as 0x0301 and the reply link 0x00050007 as 7. The second reply slot and utc_offset come back
    // as 0.
    header.attributes = 0x00020301;
    header.utc_offset = -60;
    header.reply_to = 0x00050007;
    header.replies[0] = 0x00060008;
    header.replies[1] = 9;
    const char text[] = "Some text";

    // Writes the header to a new area and reads it back from message 1, the only one there. The
    // text length of 9 leaves out the NUL of the literal.
    auto round_trip = [&](const std::string& path, std::uint16_t type) {
        AreaHandle* area = open_area(path.c_str(), area_open_or_create, type);
        EXPECT_NE(area, nullptr);
        MessageHandle* message = area->ops->open_message(area, open_create, 0);
        EXPECT_EQ(area->ops->write_message(message, 0, &header, text, 9, 9, 0, nullptr), 0);
        area->ops->close_message(message);
        message = area->ops->open_message(area, open_read, 1);
        MessageHeader back{};
        area->ops->read_message(message, &back, 0, 0, nullptr, 0, nullptr);
        area->ops->close_message(message);
        area->ops->close_area(area);
        return back;
    };
    const MessageHeader squish = round_trip(dir.file("base"), type_squish);
    const MessageHeader msg = round_trip(dir.file("msg"), 0);

    EXPECT_EQ(squish.attributes, 0x00020301u);
    EXPECT_EQ(squish.utc_offset, -60);
    EXPECT_EQ(squish.reply_to, 0x00050007u);
    EXPECT_EQ(squish.replies[0], 0x00060008u);
    EXPECT_EQ(squish.replies[1], 9u);

    EXPECT_EQ(msg.attributes, 0x0301u);
    EXPECT_EQ(msg.utc_offset, 0);
    EXPECT_EQ(msg.reply_to, 0x0007u);
    EXPECT_EQ(msg.replies[0], 0x0008u);
    EXPECT_EQ(msg.replies[1], 0u);
    // These fields must survive in both storages, the zones and points of the addresses included.
    for (const MessageHeader* h : {&squish, &msg}) {
        EXPECT_STREQ(h->from_name, header.from_name);
        EXPECT_EQ(std::memcmp(&h->origin, &header.origin, sizeof header.origin), 0);
        EXPECT_EQ(std::memcmp(&h->destination, &header.destination, sizeof header.destination), 0);
        EXPECT_EQ(h->written.date, header.written.date);
        EXPECT_STREQ(h->fts_date, header.fts_date);
    }
}

}  // namespace
}  // namespace msgbase::testing
