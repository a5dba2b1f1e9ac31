/*
 * Pins the stored layout of the Squish records and the values of the name hash. The table tests
 * place known values at fixed offsets with the little-endian writers below, decode the bytes and
 * check the fields, then encode the result into a second array and compare the two whole. An
 * offset that is wrong the same way in decoder and encoder therefore still fails. The hash tests
 * compare with fixed numbers or with the hash of an equivalent name.
 */
#include "msgbase/squish/formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace msgbase {
namespace {

using namespace msgbase::squish;

// Little-endian writers for building records byte by byte, independent of the codecs.
template <std::size_t size>
void le16(std::array<std::uint8_t, size>& bytes, std::size_t at, std::uint16_t value) {
    // The low byte comes first: 0xBEEF is stored as EF BE.
    bytes[at] = value & 0xFF;
    bytes[at + 1] = value >> 8;
}

template <std::size_t size>
void le32(std::array<std::uint8_t, size>& bytes, std::size_t at, std::uint32_t value) {
    // Shifting gives the same order whatever the host's own byte order: 0x11223344 becomes 44 33
    // 22 11.
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = (value >> (8 * i)) & 0xFF;
    }
}

template <std::size_t size>
void text(std::array<std::uint8_t, size>& bytes, std::size_t at, const std::string& value) {
    // No closing NUL is copied: a shorter text ends at the zeros already in the array, and a text
    // as long as its field leaves none. The caller keeps the offset plus the length inside the
    // array.
    std::memcpy(bytes.data() + at, value.data(), value.size());
}

TEST(SquishFormats, BaseHeaderFromItsTable) {
    std::array<std::uint8_t, 256> bytes{};
    le16(bytes, 0, 256);
    le32(bytes, 4, 7);
    le32(bytes, 8, 7);
    le32(bytes, 12, 2);
    le32(bytes, 16, 5);
    le32(bytes, 20, 9);
    text(bytes, 24, "/var/mail/base");
    le32(bytes, 104, 256);
    le32(bytes, 108, 1000);
    le32(bytes, 112, 2000);
    le32(bytes, 116, 3000);
    le32(bytes, 120, 4000);
    le32(bytes, 124, 50);
    le16(bytes, 128, 0xBEEF);
    le16(bytes, 130, 28);

    const SquishBaseHeader header = decode_base_header(bytes);
    EXPECT_EQ(header.header_length, 256);
    EXPECT_EQ(header.message_count, 7u);
    EXPECT_EQ(header.highest_number, 7u);
    EXPECT_EQ(header.purge_skip, 2u);
    EXPECT_EQ(header.high_water_uid, 5u);
    EXPECT_EQ(header.next_uid, 9u);
    EXPECT_STREQ(header.base_name, "/var/mail/base");
    EXPECT_EQ(header.message_head, 256u);
    EXPECT_EQ(header.message_tail, 1000u);
    EXPECT_EQ(header.free_head, 2000u);
    EXPECT_EQ(header.free_tail, 3000u);
    EXPECT_EQ(header.end_offset, 4000u);
    EXPECT_EQ(header.message_limit, 50u);
    EXPECT_EQ(header.extra_limit, 0xBEEF);
    EXPECT_EQ(header.frame_header_length, 28);

    std::array<std::uint8_t, 256> again{};
    // A fill other than zero shows any byte the encoder leaves unwritten: the reserved bytes 2, 3
    // and 132 to 255 must turn from 0xAA to 0 for the arrays to match.
    again.fill(0xAA);
    encode_base_header(header, again);
    EXPECT_EQ(again, bytes);
}

TEST(SquishFormats, BaseHeaderWritesReservedBytesAsZeros) {
    std::array<std::uint8_t, 256> bytes{};
    bytes.fill(0x5A);
    const SquishBaseHeader header = decode_base_header(bytes);
    std::array<std::uint8_t, 256> out{};
    encode_base_header(header, out);
    for (std::size_t at : {2u, 3u}) {
        EXPECT_EQ(out[at], 0) << at;
    }
    for (std::size_t at = 132; at < 256; ++at) {
        EXPECT_EQ(out[at], 0) << at;
    }
    // The name field keeps what fits before its last byte, which is a NUL.
    EXPECT_EQ(out[24 + 78], 0x5A);
    // Offset 103, the last of the name's 80 bytes; the input held 0x5A there, so the zero is
    // forced.
    EXPECT_EQ(out[24 + 79], 0);
}

TEST(SquishFormats, ABaseNameWithoutANulDecodesAsItsFirst79Bytes) {
    std::array<std::uint8_t, 256> bytes{};
    text(bytes, 24, std::string(40, 'a') + std::string(40, 'b'));
    le32(bytes, 104, 0x01010101);  // the field after the name

    const SquishBaseHeader header = decode_base_header(bytes);
    // Built with an explicit length, the string compares the whole field, 40 + 39 + 1 = 80 bytes,
    // where a C string comparison would stop at the NUL.
    EXPECT_EQ(std::string(header.base_name, sizeof header.base_name),
              std::string(40, 'a') + std::string(39, 'b') + '\0');
    EXPECT_EQ(header.message_head, 0x01010101u);
}

TEST(SquishFormats, FrameHeaderFromItsTable) {
    std::array<std::uint8_t, 28> bytes{};
    // Spelled as bytes, so that squish_frame_id is checked as well: read low byte first they make
    // 0xAFAE4453.
    text(bytes, 0, "\x53\x44\xAE\xAF");
    le32(bytes, 4, 0x11223344);
    le32(bytes, 8, 0x55667788);
    le32(bytes, 12, 600);
    le32(bytes, 16, 500);
    le32(bytes, 20, 21);
    le16(bytes, 24, kind_free);
    le16(bytes, 26, 0x1234);

    const SquishFrameHeader header = decode_frame_header(bytes);
    EXPECT_EQ(header.frame_id, squish_frame_id);
    EXPECT_EQ(header.next_offset, 0x11223344u);
    EXPECT_EQ(header.prev_offset, 0x55667788u);
    EXPECT_EQ(header.capacity, 600u);
    EXPECT_EQ(header.used_length, 500u);
    EXPECT_EQ(header.control_length, 21u);
    EXPECT_EQ(header.kind, kind_free);
    // Unlike the reserved bytes of the base header, this field is carried through decoding and
    // encoding.
    EXPECT_EQ(header.reserved, 0x1234);

    std::array<std::uint8_t, 28> again{};
    encode_frame_header(header, again);
    EXPECT_EQ(again, bytes);
}

TEST(SquishFormats, IndexEntryFromItsTable) {
    std::array<std::uint8_t, 12> bytes{};
    le32(bytes, 0, 256);
    le32(bytes, 4, 42);
    le32(bytes, 8, 0x80006783);

    const SquishIndexEntry entry = decode_index_entry(bytes);
    EXPECT_EQ(entry.frame_offset, 256u);
    EXPECT_EQ(entry.uid, 42u);
    EXPECT_EQ(entry.name_hash, 0x80006783u);

    std::array<std::uint8_t, 12> again{};
    encode_index_entry(entry, again);
    EXPECT_EQ(again, bytes);
}

TEST(SquishFormats, MessageHeaderFromItsTable) {
    std::array<std::uint8_t, 238> bytes{};
    le32(bytes, 0, 0x00010105);
    text(bytes, 4, std::string(36, 'F'));  // a full field, no NUL
    text(bytes, 40, "Sysop");
    text(bytes, 76, "Questionnaire");
    le16(bytes, 148, 1);
    le16(bytes, 150, 2);
    le16(bytes, 152, 3);
    le16(bytes, 154, 4);
    le16(bytes, 156, 5);
    le16(bytes, 158, 6);
    le16(bytes, 160, 7);
    le16(bytes, 162, 8);
    le16(bytes, 164, 0x5A21);
    le16(bytes, 166, 0x6B3C);
    le16(bytes, 168, 0x5A22);
    le16(bytes, 170, 0x6B3D);
    // Unsigned this is 65476; taken as a signed 16-bit value it is 65476 - 65536.
    le16(bytes, 172, 0xFFC4);  // -60
    le32(bytes, 174, 77);
    for (int i = 0; i < 10; ++i) {
        le32(bytes, 178 + 4 * i, 100 + i);
    }
    // Nineteen characters and a NUL fill the last 20 bytes, 218 to 237.
    text(bytes, 218, "01 Jan 25  12:00:00");

    const MessageHeader header = decode_message_header(bytes);
    EXPECT_EQ(header.attributes, 0x00010105u);
    // The length is given because the field has no NUL: reading it as a C string would run on into
    // what follows.
    EXPECT_EQ(std::string(header.from_name, 36), std::string(36, 'F'));
    EXPECT_STREQ(header.to_name, "Sysop");
    EXPECT_STREQ(header.subject, "Questionnaire");
    EXPECT_EQ(header.origin.zone, 1);
    EXPECT_EQ(header.origin.net, 2);
    EXPECT_EQ(header.origin.node, 3);
    EXPECT_EQ(header.origin.point, 4);
    EXPECT_EQ(header.destination.zone, 5);
    EXPECT_EQ(header.destination.point, 8);
    EXPECT_EQ(header.written.date, 0x5A21);
    EXPECT_EQ(header.written.time, 0x6B3C);
    EXPECT_EQ(header.arrived.date, 0x5A22);
    EXPECT_EQ(header.arrived.time, 0x6B3D);
    EXPECT_EQ(header.utc_offset, -60);
    EXPECT_EQ(header.reply_to, 77u);
    EXPECT_EQ(header.replies[0], 100u);
    EXPECT_EQ(header.replies[9], 109u);
    EXPECT_STREQ(header.fts_date, "01 Jan 25  12:00:00");

    std::array<std::uint8_t, 238> again{};
    encode_message_header(header, again);
    EXPECT_EQ(again, bytes);
}

TEST(SquishFormats, AReplyToUidKeepsAllFourBytes) {
    // The first value has a zero low half, so keeping only 16 bits would give 0; the others need
    // the high bytes and the top bit.
    for (const std::uint32_t uid : {0x00010000u, 0x89ABCDEFu, 0xFFFFFFFFu}) {
        std::array<std::uint8_t, 238> bytes{};
        le32(bytes, 174, uid);
        const MessageHeader header = decode_message_header(bytes);
        EXPECT_EQ(header.reply_to, uid);
        std::array<std::uint8_t, 238> again{};
        encode_message_header(header, again);
        EXPECT_EQ(again, bytes) << std::hex << uid;
    }
}

TEST(SquishFormats, NameHash) {
    struct Case {
        std::string name;
        std::uint32_t hash;
    };
    // Each byte is added after a shift of four bits: "abc" goes 0x61, 0x672, 0x6783. In "abcdefgh"
    // the seventh letter gives 0x6789ABC7, whose top nibble 6 is ORed in as 0x60 to make
    // 0x6789ABE7 before the eighth is added. Adding 0xFFFFFFFF amounts to subtracting one, so "a"
    // and 0xFF give 0x610 - 1 = 0x60F. The literal before "b" is split because the escape would
    // otherwise take the b as a third hex digit.
    const Case cases[] = {
        {"abc", 0x00006783},
        {"ABC", 0x00006783},
        {"abcdefgh", 0x789ABEF8},    // the top nibble folded back
        {"abcdefghij", 0x1ABEFEFA},  // bit 31 cleared at the end
        {"", 0},
        {"\xFF", 0x7FFFFFFF},  // 0xFF adds 0xFFFFFFFF
        {"a\xFF"
         "b",
         0x00006152},
        {"\x80\xFE", 0x000008FE},  // other high bytes add their own value
        {"[]", 0x0000060D},        // only A to Z are folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compute_name_hash(c.name), c.hash) << c.name;
    }
}

TEST(SquishFormats, NameHashFoldsEveryCapitalAndNothingBesides) {
    struct Case {
        std::string name;
        std::uint32_t hash;
    };
    // Capitals count as small letters, Z too (0x7A0 + 0x7A for "ZZ"); the bytes on either
    // side of A to Z count as themselves.
    const Case cases[] = {{"A", 0x61}, {"M", 0x6D}, {"Z", 0x7A}, {"z", 0x7A}, {"ZZ", 0x81A},
                          {"@", 0x40}, {"[", 0x5B}, {"`", 0x60}, {"{", 0x7B}};
    for (const Case& c : cases) {
        EXPECT_EQ(compute_name_hash(c.name), c.hash) << c.name;
    }
    for (char capital = 'A'; capital <= 'Z'; ++capital) {
        const char small = static_cast<char>(capital + ('a' - 'A'));
        EXPECT_EQ(compute_name_hash(std::string(1, capital)),
                  compute_name_hash(std::string(1, small)))
            << capital;
        // The letter in the middle shows that folding is not limited to the first character.
        EXPECT_EQ(compute_name_hash(std::string("x") + capital + "y"),
                  compute_name_hash(std::string("x") + small + "y"))
            << capital;
    }
}

TEST(SquishFormats, IndexHashMarksReceivedMessages) {
    MessageHeader header{};
    std::strcpy(header.to_name, "abc");
    EXPECT_EQ(index_name_hash(header), 0x00006783u);
    // Only the received attribute marks the hash, private does not. compute_name_hash clears bit
    // 31, which leaves it free for the mark: 0x00006783 becomes 0x80006783.
    header.attributes = attr_received | attr_private;
    EXPECT_EQ(index_name_hash(header), 0x80006783u);
}

TEST(SquishFormats, IndexHashStopsAtTheEndOfAFullName) {
    MessageHeader header{};
    // All 36 bytes are filled, so only the field's size can end the name.
    std::memset(header.to_name, 'a', sizeof header.to_name);
    header.subject[0] = 'z';  // the byte after the field must not count
    EXPECT_EQ(index_name_hash(header), compute_name_hash(std::string(36, 'a')));
}

}  // namespace
}  // namespace msgbase
