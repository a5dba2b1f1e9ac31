// Charsets: CHRS names to iconv names, conversions, and show --charset and the zone of dates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/charset.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

// Checks the way from a message's CHRS line to readable text: the name is found among the kludges,
// mapped to an iconv name and used to convert bytes to UTF-8. The first two tests call the cli
// functions directly. The last one posts two messages to a Squish base and runs show with each
// kind of --charset value, then list. Expected text is spelled as UTF-8 bytes, so the encoding of
// this source does not matter.
TEST(Charset, ChrsNamesGiveIconvNames) {
    // The number after the name is dropped, case does not matter (koi8-r gives KOI8-R), leading
    // spaces are skipped, and IBMPC is another name for CP437.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"CP437 2", "CP437"},   {"IBMPC 2", "CP437"},     {"LATIN-1 2", "ISO-8859-1"},
        {"CP866 2", "CP866"},   {"CP850 2", "CP850"},     {"UTF-8 4", "UTF-8"},
        {"koi8-r 2", "KOI8-R"}, {"  CP1251 2", "CP1251"},
    };
    for (const auto& [chrs, iconv_name] : names) {
        EXPECT_EQ(cli::iconv_charset(chrs), iconv_name) << chrs;
    }
    EXPECT_EQ(cli::iconv_charset("BOGUS 2"), std::nullopt);
    EXPECT_EQ(cli::iconv_charset(""), std::nullopt);
}

TEST(Charset, ConversionsToUtf8) {
    // Byte 0x82 is é in CP437, U+00E9, which UTF-8 writes as C3 A9.
    EXPECT_EQ(cli::to_utf8_reversibly("caf\x82", "CP437"), "caf\xc3\xa9");
    EXPECT_EQ(cli::to_utf8_reversibly("\x8f\xe0", "CP866"), "\xd0\x9f\xd1\x80");
    EXPECT_EQ(cli::to_utf8_reversibly("\xe9", "ISO-8859-1"), "\xc3\xa9");
    // In UTF-8, 0xE9 opens a sequence of three bytes and none follow, so there is no result at all
    // rather than an altered one.
    EXPECT_EQ(cli::to_utf8_reversibly("\xe9", "UTF-8"), std::nullopt);
    // A byte UTF-8 cannot read stays as it is.
    EXPECT_EQ(cli::to_utf8_keeping_bytes("a\xff"
                                         "b\xc3\xa9",
                                         "UTF-8"),
              "a\xff"
              "b\xc3\xa9");
    // Each kludge starts with byte 1, and the value keeps its level number. The literal is split
    // because the C of CHRS would otherwise be read as a hex digit of the escape.
    EXPECT_EQ(cli::charset_kludge("\x01MSGID: x\x01"
                                  "CHRS: CP866 2"),
              "CP866 2");
    EXPECT_EQ(cli::charset_kludge("\x01MSGID: x"), std::nullopt);
}

TEST(ShowCharset, ConvertsTheTextAndShowsTheZone) {
    testing::TempDir dir;
    // In CP437 the bytes 0x94, 0x82, 0x81 and 0xE1 are ö, é, ü and ß, so sender, subject and text
    // each hold something to convert.
    testing::Message cp437{testing::header_of("J\x94rg", "Sysop", "Caf\x82"),
                           "\x01"
                           "CHRS: IBMPC 2\x01TZUTC: -0500",
                           "Gr\x81\xe1"
                           "e\r"};
    testing::Message unknown{testing::header_of("A", "B", "C"),
                             "\x01"
                             "CHRS: BOGUS 2",
                             "x\x82\r"};
    testing::post_messages(dir.file("area"), type_squish, {cp437, unknown});
    const auto run = [&](std::vector<std::string> arguments) {
        return testing::run_command(dir.path(), arguments);
    };

    // auto takes the charset from the message's own CHRS kludge.
    const auto automatic = run({"show", dir.file("area"), "1", "--squish", "--charset", "auto"});
    ASSERT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_NE(automatic.out.find("From:       J\xc3\xb6rg (1:0/0.0)\n"), std::string::npos);
    EXPECT_NE(automatic.out.find("Subject:    Caf\xc3\xa9\n"), std::string::npos);
    EXPECT_NE(automatic.out.find("Written:    2026-12-22 03:05:04 -0500\n"), std::string::npos);
    EXPECT_NE(automatic.out.find("Gr\xc3\xbc\xc3\x9f"
                                 "e\n"),
              std::string::npos);

    // Without --charset nothing is converted: the bytes 0x81 and 0xE1 appear as visible escapes.
    const auto stored = run({"show", dir.file("area"), "1", "--squish"});
    EXPECT_NE(stored.out.find("Gr\\x81\\xE1e\n"), std::string::npos) << stored.out;

    // A charset named on the command line wins over CHRS. In CP866 byte 0x82 is the Cyrillic
    // letter U+0412, D0 92 in UTF-8, where CP437 gave é.
    const auto named = run({"show", dir.file("area"), "1", "--squish", "--charset", "cp866"});
    EXPECT_NE(named.out.find("Subject:    Caf\xd0\x92\n"), std::string::npos) << named.out;

    const auto bogus = run({"show", dir.file("area"), "1", "--squish", "--charset", "nothing"});
    EXPECT_EQ(bogus.status, 1);
    EXPECT_EQ(bogus.err, "msgbase: show: unknown charset nothing\n");

    // An unknown charset in the message is only a warning, and the text is shown with escapes. The
    // same mistake in the option, above, is an error.
    const auto warned = run({"show", dir.file("area"), "2", "--squish", "--charset", "auto"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.err.find("unknown charset BOGUS 2"), std::string::npos);
    EXPECT_NE(warned.out.find("x\\x82\n"), std::string::npos) << warned.out;

    const auto listed = run({"list", dir.file("area"), "--squish"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("  2026-12-22 03:05:04 -0500 "), std::string::npos) << listed.out;
    // The second message has no TZUTC kludge. Blanks fill the place of the zone, so the next
    // column stays in line.
    EXPECT_NE(listed.out.find("  2026-12-22 03:05:04       3  "), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace msgbase
