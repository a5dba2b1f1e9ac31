// The news server's session, driven as a client drives it (command lines in, replies out)
// over areas of both storages built in the test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/nntp/group_list.h"
#include "cli/nntp/group_view.h"
#include "cli/nntp/session.h"
#include "msgbase/area_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::TempDir;

using Storage = testing::TestedStorage;

// Every reply to the input, produced until the session has nothing more to say.
std::string talk(cli::nntp::Session& session, std::string_view input) {
    // The input may hold several commands; their replies are joined in order in one string. One
    // call to produce may stop early on a long listing, so it is repeated while has_work says
    // there is more. No post is served here, since these sessions do not offer posting.
    session.receive(input);
    std::string out;
    do {
        session.produce(out);
    } while (session.has_work());
    return out;
}

std::string first_line(const std::string& reply) {
    // A reply without a CRLF is returned whole, because substr then runs to the end of the string.
    return reply.substr(0, reply.find("\r\n"));
}

// The message of the CP437 text, with MSGID, REPLY and TZUTC; a plain one whose text has a
// line that begins with a dot; one without MSGID.
std::vector<testing::Message> fixture_messages() {
    // The first message has all the control lines: its id comes from MSGID, its References from
    // REPLY, its charset from CHRS and the offset of its date from TZUTC. The literal is broken
    // before CHRS so that the C is not read as part of the hex escape.
    testing::Message first{testing::header_of("Jane Doe", "All", "Caf\x82"),
                           "\x01MSGID: 2:250/1 0badcafe\x01REPLY: 2:250/2 12345678"
                           "\x01"
                           "CHRS: CP437 2\x01TZUTC: -0500",
                           "Caf\x82 au lait\rsecond line\r"};
    // The addresses are zone, net, node and point. The origin shows in the From field: {2, 250, 1,
    // 0} gives f1.n250.z2.fidonet.
    first.header.origin = {2, 250, 1, 0};
    first.header.destination = {2, 250, 0, 0};
    // Two lines of this text begin with a dot, which gives two stuffed dots when it is sent.
    // Without TZUTC its date ends in -0000.
    testing::Message second{testing::header_of("John Smith", "Jane Doe", "Dots"),
                            "\x01MSGID: 2:250/1 0000beef", ".hidden\r..two\rend\r"};
    second.header.origin = {2, 250, 1, 0};
    second.header.destination = {2, 250, 0, 0};
    testing::Message third{testing::header_of("Sysop", "All", "Plain"), "", "just text\r"};
    return {first, second, third};
}

// Sets up one group with three messages and one that is empty, in the storage given as parameter.
// The fixture has the same name as the class under test, which is why that one is written as
// cli::nntp::Session throughout.
class Session : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        testing::post_messages(area_path(), GetParam().type, fixture_messages());
        ASSERT_TRUE(
            append_area_record(dir_.file("AREA.DAT"), "GENERAL", GetParam().type, area_path()));
        // No message is posted to this area, so it stands for the empty group in the tests below.
        ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "Other.Area", GetParam().type,
                                       dir_.file("other")));
        std::vector<std::string> warnings;
        std::string problem;
        ASSERT_TRUE(cli::nntp::read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings, problem))
            << problem;
    }

    std::string area_path() const { return dir_.file("general"); }

    // The default settings leave posting off, and the log lines are thrown away.
    cli::nntp::Session make_session(cli::nntp::SessionSettings settings = {}) {
        return cli::nntp::Session(groups_, message_ids_, settings, [](const std::string&) {});
    }

    TempDir dir_;
    std::vector<cli::nntp::Group> groups_;
    // Handed to each session that the fixture makes, so an id learnt through one session serves
    // the others in the same test.
    cli::nntp::MessageIds message_ids_;
};

TEST_P(Session, GroupsAreTheAreasNamedByTheirTags) {
    auto session = make_session();
    EXPECT_EQ(session.greeting(), "201 msgbase news server ready, no posting\r\n");
    // LIST gives the highest number before the lowest, unlike GROUP. An empty group has a lowest
    // number one above its highest, here 0 and 1.
    EXPECT_EQ(talk(session, "LIST\r\n"),
              "215 list of newsgroups follows\r\n"
              "general 3 1 n\r\n"
              "other.area 0 1 n\r\n"
              ".\r\n");
    EXPECT_EQ(talk(session, "LIST ACTIVE gen*\r\n"),
              "215 list of newsgroups follows\r\ngeneral 3 1 n\r\n.\r\n");
    // The keyword may be in lower case. The patterns work together: * takes in every group and
    // !gen* takes general out again. The description shows the tag as the area file spells it, not
    // the group name.
    EXPECT_EQ(talk(session, "list newsgroups *,!gen*\r\n"),
              "215 list of newsgroup descriptions follows\r\n"
              "other.area\tFidoNet mail area Other.Area\r\n.\r\n");
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 3 1 3 general group selected\r\n");
    EXPECT_EQ(talk(session, "GROUP other.area\r\n"), "211 0 1 0 other.area group selected\r\n");
    EXPECT_EQ(talk(session, "LISTGROUP general\r\n"),
              "211 3 1 3 general list follows\r\n1\r\n2\r\n3\r\n.\r\n");
    // The range limits only the numbers listed; the first line still describes the whole group.
    EXPECT_EQ(talk(session, "LISTGROUP general 2-\r\n"),
              "211 3 1 3 general list follows\r\n2\r\n3\r\n.\r\n");
}

TEST_P(Session, AnArticleIsTheMessageAsMailCarriesItWithCrlfAndDotStuffing) {
    auto session = make_session();
    talk(session, "GROUP general\r\n");
    const std::string article = talk(session, "ARTICLE 1\r\n");
    // The 2 keeps the CRLF of the last header line, and the status line stands before the first
    // one. So each field below can be looked for with a CRLF on both sides, which matches whole
    // lines only.
    const std::string head = article.substr(0, article.find("\r\n\r\n") + 2);
    EXPECT_EQ(first_line(article), "220 1 <0badcafe@2.250.1.fidonet>");
    for (const char* line :
         {"\r\nNewsgroups: general\r\n", "\r\nFrom: \"Jane Doe\" <Jane_Doe@f1.n250.z2.fidonet>\r\n",
          "\r\nTo: \"All\" <All@f0.n250.z2.fidonet>\r\n", "\r\nSubject: =?UTF-8?B?Q2Fmw6k=?=\r\n",
          "\r\nDate: Tue, 22 Dec 2026 03:05:04 -0500\r\n",
          "\r\nMessage-ID: <0badcafe@2.250.1.fidonet>\r\n",
          "\r\nReferences: <12345678@2.250.2.fidonet>\r\n",
          "\r\nContent-Type: text/plain; charset=utf-8\r\n"}) {
        EXPECT_NE(head.find(line), std::string::npos) << line << " in\n" << head;
    }
    // The CP437 byte 0x82 is sent as the two UTF-8 bytes of é, and each CR of the stored text as
    // CRLF.
    EXPECT_TRUE(article.ends_with("\r\n\r\nCaf\xc3\xa9 au lait\r\nsecond line\r\n.\r\n"))
        << article;
    // Each line that begins with a dot gets one more: .hidden is sent as ..hidden and ..two as
    // ...two.
    EXPECT_EQ(talk(session, "BODY 2\r\n"),
              "222 2 <0000beef@2.250.1.fidonet>\r\n..hidden\r\n...two\r\nend\r\n.\r\n");
    // HEAD without a number takes the current article, which the BODY 2 before it has set to 2.
    const std::string head_only = talk(session, "HEAD\r\n");
    EXPECT_EQ(first_line(head_only), "221 2 <0000beef@2.250.1.fidonet>");
    // A blank line would mark the end of a head within an article, and HEAD must not send one.
    EXPECT_EQ(head_only.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(talk(session, "STAT 3\r\n"), "223 3 <3@general.msgbase>\r\n");
}

TEST_P(Session, ArticlesAreFoundByMessageIdInAnyGroup) {
    auto session = make_session();
    // Before any GROUP an article can be asked for by its id alone. The number in the reply is
    // then 0, for there is no group it could refer to.
    EXPECT_EQ(talk(session, "STAT <0000beef@2.250.1.fidonet>\r\n"),
              "223 0 <0000beef@2.250.1.fidonet>\r\n");
    EXPECT_EQ(talk(session, "STAT <3@general.msgbase>\r\n"), "223 0 <3@general.msgbase>\r\n");
    talk(session, "GROUP general\r\n");
    // The same id gets its real number, 2, once the group that holds it is selected.
    EXPECT_EQ(talk(session, "STAT <0000beef@2.250.1.fidonet>\r\n"),
              "223 2 <0000beef@2.250.1.fidonet>\r\n");
    // An id by MSGID is not also given by uid.
    EXPECT_EQ(first_line(talk(session, "STAT <2@general.msgbase>\r\n")),
              "430 no article with that message-id");
}

TEST_P(Session, NextAndLastStepThroughTheGroup) {
    auto session = make_session();
    // GROUP makes the first article the current one, so LAST has nowhere to go and NEXT leads to
    // article 2.
    talk(session, "GROUP general\r\n");
    EXPECT_EQ(first_line(talk(session, "LAST\r\n")), "422 no previous article in this group");
    EXPECT_EQ(talk(session, "NEXT\r\n"), "223 2 <0000beef@2.250.1.fidonet> article selected\r\n");
    EXPECT_EQ(talk(session, "NEXT\r\n"), "223 3 <3@general.msgbase> article selected\r\n");
    EXPECT_EQ(first_line(talk(session, "NEXT\r\n")), "421 no next article in this group");
    // The NEXT that failed has left the position at 3, which is why LAST leads to 2 here.
    EXPECT_EQ(talk(session, "LAST\r\n"), "223 2 <0000beef@2.250.1.fidonet> article selected\r\n");
    // Without a number ARTICLE sends the current article, so LAST has really moved the position
    // and not just reported an id.
    EXPECT_EQ(first_line(talk(session, "ARTICLE\r\n")), "220 2 <0000beef@2.250.1.fidonet>");
}

// The size of an article as ARTICLE sends it, without its first line, its terminator and
// the dots stuffed into it.
std::size_t article_bytes(cli::nntp::Session& session, int number, std::size_t stuffed) {
    // The reply is the first line with its CRLF (2), the article, and the dot line with its CRLF
    // (3). The caller gives the number of stuffed dots: 2 for the second message, 0 for the third.
    const std::string whole = talk(session, "ARTICLE " + std::to_string(number) + "\r\n");
    return whole.size() - first_line(whole).size() - 2 - 3 - stuffed;
}

TEST_P(Session, OverviewGivesTheFieldsOfEachArticleInTheRange) {
    auto session = make_session();
    talk(session, "GROUP general\r\n");
    const std::string over = talk(session, "XOVER 2-3\r\n");
    // Each line holds the number, subject, sender, date, id, references, bytes and lines, with
    // tabs between them. Neither message has a reference, hence the two tabs in a row after the
    // id.
    EXPECT_EQ(over,
              "224 overview information follows\r\n"
              "2\tDots\t\"John Smith\" <John_Smith@f1.n250.z2.fidonet>\t"
              "Tue, 22 Dec 2026 03:05:04 -0000\t<0000beef@2.250.1.fidonet>\t\t" +
                  std::to_string(article_bytes(session, 2, 2)) +
                  "\t3\r\n"
                  "3\tPlain\t\"Sysop\" <Sysop@f0.n0.z1.fidonet>\t"
                  "Tue, 22 Dec 2026 03:05:04 -0000\t<3@general.msgbase>\t\t" +
                  std::to_string(article_bytes(session, 3, 0)) + "\t1\r\n.\r\n");
    EXPECT_EQ(first_line(talk(session, "OVER 1\r\n")).substr(0, 4), "224 ");
    EXPECT_EQ(talk(session, "LIST OVERVIEW.FMT\r\n"),
              "215 order of fields in overview database\r\nSubject:\r\nFrom:\r\nDate:\r\n"
              "Message-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\n.\r\n");
}

// The lines of an article as sent, after its first line and before its terminating line.
std::vector<std::string> sent_lines(const std::string& reply) {
    // Expects a reply of several lines that ends in the dot line. Stuffed dots are left on, so
    // those who count bytes must take them off.
    std::vector<std::string> lines;
    for (std::size_t start = reply.find("\r\n") + 2; start < reply.size();) {
        const std::size_t end = reply.find("\r\n", start);
        lines.push_back(reply.substr(start, end - start));
        // Moves past the CRLF, so a blank line between the head and the body comes out as an empty
        // string; the callers look for it.
        start = end + 2;
    }
    lines.pop_back();  // "."
    return lines;
}

// Compares the byte and line counts of OVER with counts taken from the article as ARTICLE sends
// it. The expected values are thus not written down anywhere: a change to the conversion passes as
// long as both commands still agree.
TEST_P(Session, OverviewBytesAndLinesAreThoseOfTheArticleInEveryCharset) {
    struct Text {
        const char* name;
        std::string control;
        std::string text;
    };
    // The texts vary what could set the two counts apart: charsets whose characters grow in UTF-8,
    // lines ending in CR, LF or CRLF, a last line without an end, leading dots, bytes that do not
    // fit the charset named, and no text at all.
    const Text texts[] = {
        {"Cp437",
         "\x01"
         "CHRS: CP437 2",
         "Caf\x82 \xb0\xdb\r.dot \x84\r..two\r"},
        {"Cp866",
         "\x01"
         "CHRS: CP866 2",
         "\x8f\xe0\xa8\xa2\xa5\xe2\r.\x8c\xa8\xe0\r"},
        {"Latin1",
         "\x01"
         "CHRS: LATIN-1 2",
         "Gr\xfc\xdf \xe9\n.\xe0 la\nlast"},
        {"Utf8",
         "\x01"
         "CHRS: UTF-8 4",
         "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\r\n.\r\n\r\n"},
        {"NoneAscii", "", ".\r..\r...\rend"},
        {"NoneUtf8", "", "\xe2\x9c\x93 done\r.\xc3\xa9\r"},
        {"NoneNotUtf8", "", "Caf\x82\r.x\r"},  // sent as base64
        {"Utf8Broken",
         "\x01"
         "CHRS: UTF-8 4",
         "bad \xff\r"},
        {"UnknownCharset",
         "\x01"
         "CHRS: KLINGON 2",
         ".plain\r"},
        {"MixedEnds", "", "one\rtwo\nthree\r\n"},
        {"Empty", "", ""},
    };
    std::vector<testing::Message> messages;
    for (const Text& text : texts) {
        messages.push_back(
            {testing::header_of("Writer", "All", text.name), text.control, text.text});
    }
    testing::post_messages(dir_.file("charsets"), GetParam().type, messages);
    ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "CHARSETS", GetParam().type,
                                   dir_.file("charsets")));
    std::vector<std::string> warnings;
    std::string problem;
    // SetUp has already filled the list, so it is emptied before the area file is read again with
    // its new record.
    groups_.clear();
    ASSERT_TRUE(cli::nntp::read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings, problem));
    auto session = make_session();
    const std::string group = talk(session, "GROUP charsets\r\n");
    ASSERT_EQ(group.substr(0, 7), "211 11 ") << group;
    // "211 11 " has seven characters, and after it comes the number of the first article. stoul
    // stops at the space behind that number.
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(group.substr(7)));
    // The articles were posted in the order of texts into a new area, so their numbers run on from
    // the first.
    for (std::uint32_t index = 0; index < std::size(texts); ++index) {
        SCOPED_TRACE(texts[index].name);
        const std::string number = std::to_string(first + index);
        const std::vector<std::string> article =
            sent_lines(talk(session, "ARTICLE " + number + "\r\n"));
        std::size_t bytes = 0;
        for (const std::string& line : article) {
            // The 2 is for the CRLF that sent_lines has cut off. The line .dot, for example,
            // arrives as ..dot: 5 characters, less 1, plus 2, makes 6 bytes.
            bytes += line.size() - (line.starts_with('.') ? 1 : 0) + 2;  // less its stuffed dot
        }
        // The first empty string is the line between head and body. With 8 header lines it stands
        // at index 8, so an article of 12 lines has 12 - 1 - 8 = 3 lines of body. An empty text
        // gives 0.
        const std::size_t body_lines =
            article.size() - 1 -
            static_cast<std::size_t>(std::find(article.begin(), article.end(), "") -
                                     article.begin());
        const std::string over = talk(session, "OVER " + number + "\r\n");
        const std::string line = over.substr(over.find("\r\n") + 2);
        // The line count follows the last tab and the byte count the one before it, so the search
        // goes from the end and the fields in front need not be parsed.
        const std::size_t lines_tab = line.rfind('\t');
        const std::size_t bytes_tab = line.rfind('\t', lines_tab - 1);
        EXPECT_EQ(line.substr(bytes_tab + 1, lines_tab - bytes_tab - 1), std::to_string(bytes))
            << over;
        EXPECT_EQ(line.substr(lines_tab + 1, line.find("\r\n") - lines_tab - 1),
                  std::to_string(body_lines))
            << over;
    }
}

// The values of the header lines of an article as sent, by name.
std::map<std::string, std::string> head_fields(const std::vector<std::string>& article) {
    // Reads up to the blank line before the body. Each header line is taken to hold a complete
    // field: a continuation line would be entered as a field of its own. If a name came twice, the
    // first value would stay.
    std::map<std::string, std::string> fields;
    for (const std::string& line : article) {
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(": ");
        fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

TEST_P(Session, OverviewFieldsAreThoseOfTheArticleHead) {
    // The parts of a message that go into the overview fields; each case sets them independently
    // of the others.
    struct Case {
        const char* name;
        const char* from;
        const char* subject;
        std::string control;
        DosStamp written;
        NetAddress origin;
    };
    // The cases cover names and subjects outside ASCII, a long subject, a message without a date,
    // a tab inside the subject, an unknown charset, a malformed MSGID, and fields that are empty.
    // The tab matters because tabs separate the overview fields.
    const Case cases[] = {
        {"Cp437",
         "J\x94rg M\x81ller",
         "Caf\x82 cr\x8ame",
         "\x01"
         "CHRS: CP437 2\x01TZUTC: 0100",
         {0x5A96, 0x7A3D},
         {2, 250, 1, 7}},
        {"LongUtf8",
         "Ren\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\xc3\xa9\xc3\xa9",
         "\x01MSGID: 1:2/3.4 abcdef01\x01REPLY: 1:2/3 00000001",
         {0x5A96, 0x7A3D},
         {1, 2, 3, 4}},
        {"NoDate", "Plain Name", "Tab\there", "", {0, 0}, {1, 1, 1, 0}},
        {"Unknown8bit",
         "N\xe4me",
         "\"Quoted\" =?x?=",
         "\x01"
         "CHRS: KLINGON 2\x01MSGID: bad",
         {0x5A96, 0x7A3D},
         {3, 4, 5, 0}},
        {"Empty", "", "", "\x01", {0x5A96, 0x7A3D}, {0, 0, 0, 0}},
    };
    std::vector<testing::Message> messages;
    for (const Case& c : cases) {
        testing::Message message{testing::header_of(c.from, "All", c.subject), c.control,
                                 std::string(c.name) + "\r"};
        // The stamp and the origin replace what header_of has put in. Each text is the name of its
        // case, so every article has one line of body.
        message.header.written = c.written;
        message.header.origin = c.origin;
        messages.push_back(message);
    }
    testing::post_messages(dir_.file("fields"), GetParam().type, messages);
    ASSERT_TRUE(
        append_area_record(dir_.file("AREA.DAT"), "FIELDS", GetParam().type, dir_.file("fields")));
    std::vector<std::string> warnings;
    std::string problem;
    // Emptied for the same reason as in the test before: the area file is read a second time.
    groups_.clear();
    ASSERT_TRUE(cli::nntp::read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings, problem));
    auto session = make_session();
    const std::string group = talk(session, "GROUP fields\r\n");
    ASSERT_EQ(group.substr(0, 6), "211 5 ") << group;
    // Here the count has one digit, so the first number begins after six characters.
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(group.substr(6)));
    // The whole range at once, as a newsreader asks, so that one message's fields cannot
    // linger into the next.
    const std::vector<std::string> over = sent_lines(
        talk(session, "OVER " + std::to_string(first) + "-" + std::to_string(first + 4) + "\r\n"));
    ASSERT_EQ(over.size(), std::size(cases));
    for (std::uint32_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        const std::string number = std::to_string(first + index);
        const std::vector<std::string> article =
            sent_lines(talk(session, "ARTICLE " + number + "\r\n"));
        // Not const, because operator[] is used on it below. A field that the head does not have,
        // such as References, comes back empty and so matches an empty overview field.
        std::map<std::string, std::string> head = head_fields(article);
        std::size_t bytes = 0;
        for (const std::string& line : article) {
            bytes += line.size() - (line.starts_with('.') ? 1 : 0) + 2;
        }
        const std::size_t body_lines =
            article.size() - 1 -
            static_cast<std::size_t>(std::find(article.begin(), article.end(), "") -
                                     article.begin());
        // The whole line is compared, so a field too many, one out of place or a stray tab would
        // fail as well.
        EXPECT_EQ(over[index], number + "\t" + head["Subject"] + "\t" + head["From"] + "\t" +
                                   head["Date"] + "\t" + head["Message-ID"] + "\t" +
                                   head["References"] + "\t" + std::to_string(bytes) + "\t" +
                                   std::to_string(body_lines));
    }
}

TEST_P(Session, AMessagePostedMeanwhileShowsAtTheNextGroup) {
    auto session = make_session();
    // The session keeps to the group as it was when selected here. The message posted next is
    // unknown to it under the number 4 until GROUP is sent again.
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 3 1 3 general group selected\r\n");
    testing::post_messages(area_path(), GetParam().type,
                           {{testing::header_of("Late", "All", "New"), "", "late\r"}});
    EXPECT_EQ(first_line(talk(session, "ARTICLE 4\r\n")), "423 no article with that number");
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 4 1 4 general group selected\r\n");
    EXPECT_EQ(talk(session, "BODY 4\r\n"), "222 4 <4@general.msgbase>\r\nlate\r\n.\r\n");
}

// Kills messages `numbers` (given highest first, so that each number still names its message).
void kill_messages(const std::string& path, std::uint16_t type,
                   const std::vector<std::uint32_t>& numbers) {
    // Works through the message library and not through a session, as another program changing the
    // area would.
    AreaHandle* area = open_area(path.c_str(), area_open_existing, type);
    // A failed assertion leaves only this helper, before the null handle is used; the calling test
    // goes on.
    ASSERT_NE(area, nullptr) << last_error();
    for (const std::uint32_t number : numbers) {
        EXPECT_EQ(area->ops->kill_message(area, number), 0) << last_error();
    }
    // Closed before returning, so that the next GROUP finds the kills completed.
    ASSERT_EQ(area->ops->close_area(area), 0);
}

// The article numbers of an OVER reply, in order.
std::vector<std::uint32_t> overview_numbers(const std::string& over) {
    // stoul reads the digits at the start of each line and stops at the tab. The loop ends at the
    // dot line. A reply that is only an error line has nothing after its CRLF and gives an empty
    // vector.
    std::vector<std::uint32_t> numbers;
    for (std::size_t start = over.find("\r\n") + 2; start < over.size() && over[start] != '.';
         start = over.find("\r\n", start) + 2) {
        numbers.push_back(static_cast<std::uint32_t>(std::stoul(over.substr(start))));
    }
    return numbers;
}

TEST_P(Session, AKilledArticleTakesItsNumberAlongAndTheOthersKeepTheirs) {
    testing::post_messages(area_path(), GetParam().type,
                           {{testing::header_of("Fourth", "All", "Four"), "", "four\r"},
                            {testing::header_of("Fifth", "All", "Five"), "", "five\r"}});
    auto session = make_session();
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 5 1 5 general group selected\r\n");
    // Kept whole, to be compared byte for byte after the kills: article 5 must not change in
    // number, id or content.
    const std::string fifth = talk(session, "ARTICLE 5\r\n");
    ASSERT_EQ(first_line(fifth), "220 5 <5@general.msgbase>");
    // The higher number first, as kill_messages asks.
    kill_messages(area_path(), GetParam().type, {4, 2});

    // The group opened before the kill still finds each article by its number.
    EXPECT_EQ(talk(session, "ARTICLE 5\r\n"), fifth);
    EXPECT_EQ(first_line(talk(session, "STAT 4\r\n")), "423 no article with that number");

    // Three articles are left, yet the highest number is still 5. The count cannot be worked out
    // from the first and last numbers once there are gaps.
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 3 1 5 general group selected\r\n");
    EXPECT_EQ(talk(session, "LISTGROUP\r\n"),
              "211 3 1 5 general list follows\r\n1\r\n3\r\n5\r\n.\r\n");
    // LIST gives the highest number, 5, and the lowest, 1; the gaps do not show in it.
    EXPECT_EQ(talk(session, "LIST ACTIVE general\r\n"),
              "215 list of newsgroups follows\r\ngeneral 5 1 n\r\n.\r\n");
    // Every command that takes a number has to refuse one whose article is gone, and must not fall
    // through to a neighbour.
    for (const char* gone : {"STAT 2\r\n", "ARTICLE 4\r\n", "BODY 2\r\n", "HEAD 4\r\n"}) {
        EXPECT_EQ(first_line(talk(session, gone)), "423 no article with that number") << gone;
    }
    EXPECT_EQ(talk(session, "STAT 3\r\n"), "223 3 <3@general.msgbase>\r\n");
    EXPECT_EQ(talk(session, "ARTICLE 5\r\n"), fifth);
    const std::string over = talk(session, "OVER 1-5\r\n");
    EXPECT_EQ(overview_numbers(over), (std::vector<std::uint32_t>{1, 3, 5})) << over;
    EXPECT_NE(over.find("\r\n3\tPlain\t"), std::string::npos) << over;
    EXPECT_NE(over.find("\r\n5\tFive\t"), std::string::npos) << over;
    // A range that begins and ends on killed numbers gives what is left within it. Only a range
    // with nothing left is an error, as OVER 4 shows next.
    EXPECT_EQ(overview_numbers(talk(session, "XOVER 2-4\r\n")), std::vector<std::uint32_t>{3});
    EXPECT_EQ(first_line(talk(session, "OVER 4\r\n")), "423 no articles in that range");

    // STAT with a number also sets the current article, so NEXT starts from 1 and steps over the
    // missing 2.
    EXPECT_EQ(talk(session, "STAT 1\r\nNEXT\r\n"),
              "223 1 <0badcafe@2.250.1.fidonet>\r\n223 3 <3@general.msgbase> article selected\r\n");
    EXPECT_EQ(talk(session, "NEXT\r\n"), "223 5 <5@general.msgbase> article selected\r\n");
    EXPECT_EQ(first_line(talk(session, "NEXT\r\n")), "421 no next article in this group");
    EXPECT_EQ(talk(session, "LAST\r\n"), "223 3 <3@general.msgbase> article selected\r\n");
    EXPECT_EQ(talk(session, "LAST\r\n"), "223 1 <0badcafe@2.250.1.fidonet> article selected\r\n");

    // A message posted after the kill takes a number of its own, above every other.
    testing::post_messages(area_path(), GetParam().type,
                           {{testing::header_of("Sixth", "All", "Six"), "", "six\r"}});
    // Articles 1, 3, 5 and 6 make the count of 4. The freed numbers 2 and 4 are not given out
    // again.
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 4 1 6 general group selected\r\n");
    EXPECT_EQ(talk(session, "BODY 6\r\n"), "222 6 <6@general.msgbase>\r\nsix\r\n.\r\n");

    // With the first killed, the group begins at the next.
    kill_messages(area_path(), GetParam().type, {1});
    EXPECT_EQ(talk(session, "GROUP general\r\n"), "211 3 3 6 general group selected\r\n");
    // GROUP has made its first article the current one, and that is now 3.
    EXPECT_EQ(first_line(talk(session, "ARTICLE\r\n")), "220 3 <3@general.msgbase>");
}

TEST_P(Session, MessageIdsLearntOnceServeEverySessionAndFollowTheArea) {
    // This first look-up finds nothing, but the ids of the articles present are learnt by it. What
    // follows checks that they are kept up to date as the area changes.
    auto first = make_session();
    EXPECT_EQ(first_line(talk(first, "STAT <00000042@2.250.1.fidonet>\r\n")),
              "430 no article with that message-id");
    // Posted after the ids were learnt: the look-up reads the articles that came since.
    const testing::Message late{testing::header_of("Late", "All", "Late"),
                                "\x01MSGID: 2:250/1 00000042", "late\r"};
    testing::post_messages(area_path(), GetParam().type, {late});
    auto second = make_session();
    // The article was added after the first session had asked, and the second session finds it
    // under its number 4.
    EXPECT_EQ(talk(second, "GROUP general\r\nSTAT <00000042@2.250.1.fidonet>\r\n"),
              "211 4 1 4 general group selected\r\n223 4 <00000042@2.250.1.fidonet>\r\n");
    // The first session has selected no group, so it gets the number 0.
    EXPECT_EQ(talk(first, "STAT <0000beef@2.250.1.fidonet>\r\n"),
              "223 0 <0000beef@2.250.1.fidonet>\r\n");

    // The article learnt for an id is killed, and a later one gives the same id (a dupe):
    // the group is learnt anew and the later one found.
    testing::post_messages(area_path(), GetParam().type, {late});
    kill_messages(area_path(), GetParam().type, {4});
    // Articles 1, 2, 3 and 5 remain. The id now leads to 5, not to the killed article 4 under
    // which it was first learnt.
    EXPECT_EQ(talk(second, "GROUP general\r\nSTAT <00000042@2.250.1.fidonet>\r\n"),
              "211 4 1 5 general group selected\r\n223 5 <00000042@2.250.1.fidonet>\r\n");
    // That one killed too (a Squish base numbers its messages by place, so it is the 4th).
    kill_messages(area_path(), GetParam().type, {(GetParam().type & type_squish) != 0 ? 4u : 5u});
    // With both bearers of the id gone the look-up must fail, rather than give a number learnt
    // earlier.
    EXPECT_EQ(talk(second, "GROUP general\r\nSTAT <00000042@2.250.1.fidonet>\r\n"),
              "211 3 1 3 general group selected\r\n430 no article with that message-id\r\n");
}

// One exchange with a new session. Inputs of several commands bring the session into the state
// that the last command needs.
struct ErrorCase {
    const char* name;
    std::string input;     // command lines, the last one's reply checked
    std::string expected;  // the first line of that reply
};

// Most are errors, but a few inputs that look doubtful and are accepted stand among them: MODE
// READER in lower case, NEWGROUPS with a full date, and lines that end in a bare line feed. The
// ids are looked up without a group, whereas numbers and ranges need one.
const ErrorCase error_cases[] = {
    {"UnknownGroup", "GROUP nosuch\r\n", "411 no such newsgroup"},
    {"ArticleWithoutGroup", "ARTICLE 1\r\n", "412 no newsgroup selected"},
    {"NextWithoutGroup", "NEXT\r\n", "412 no newsgroup selected"},
    {"OverWithoutGroup", "OVER 1-2\r\n", "412 no newsgroup selected"},
    {"ListgroupWithoutGroup", "LISTGROUP\r\n", "412 no newsgroup selected"},
    {"NoSuchNumber", "GROUP general\r\nARTICLE 9\r\n", "423 no article with that number"},
    {"NoCurrentInEmptyGroup", "GROUP other.area\r\nHEAD\r\n",
     "420 current article number is invalid"},
    {"NoSuchId", "BODY <nothing@here>\r\n", "430 no article with that message-id"},
    {"NotAnId", "ARTICLE <bro ken>\r\n", "501 ARTICLE [message-id|number]"},
    {"NotANumber", "GROUP general\r\nSTAT 1x\r\n", "501 not an article number"},
    {"ZeroIsNoNumber", "GROUP general\r\nSTAT 0\r\n", "501 not an article number"},
    {"EmptyRange", "GROUP general\r\nOVER 7-9\r\n", "423 no articles in that range"},
    {"BadRange", "GROUP general\r\nOVER 3-x\r\n", "501 not a range"},
    {"UnknownListKeyword", "LIST DISTRIBUTIONS\r\n", "501 unknown LIST keyword"},
    {"UnknownCommand", "FROBNICATE\r\n", "500 unknown command"},
    {"NewnewsIsNotOffered", "NEWNEWS * 20260101 000000\r\n", "500 unknown command"},
    {"GroupWithoutName", "GROUP\r\n", "501 GROUP newsgroup"},
    {"ModeOtherThanReader", "MODE STREAM\r\n", "501 only MODE READER is known"},
    {"ModeReader", "mode reader\r\n", "201 no posting"},
    {"PostWhenOff", "POST\r\n", "440 posting not permitted"},
    {"AuthinfoWhenOff", "AUTHINFO USER jane\r\n",
     "503 authentication is only for posting, which is not offered"},
    {"BadNewgroupsDate", "NEWGROUPS 2026 000000\r\n", "501 NEWGROUPS [yy]yymmdd hhmmss [GMT]"},
    {"Newgroups", "NEWGROUPS 20260101 000000 GMT\r\n", "231 list of new newsgroups follows"},
    {"OverlongLine", "GROUP " + std::string(600, 'x') + "\r\n", "501 command line too long"},
    {"BareLineFeedsAreTaken", "GROUP general\nSTAT 2\n", "223 2 <0000beef@2.250.1.fidonet>"},
};

TEST_P(Session, BadInputGetsItsNntpErrorAndTheSessionGoesOn) {
    for (const ErrorCase& c : error_cases) {
        SCOPED_TRACE(c.name);
        auto session = make_session();
        const std::string out = talk(session, c.input);
        // Searched for anywhere in the output, as the replies to the earlier commands come first.
        // The CRLF makes sure that the expected text reaches to the end of its line.
        EXPECT_NE(out.find(c.expected + "\r\n"), std::string::npos) << out;
        EXPECT_FALSE(session.closing());
        // DATE depends on no group or article, so its 111 reply shows that the session still takes
        // commands after the error.
        EXPECT_EQ(first_line(talk(session, "DATE\r\n")).substr(0, 4), "111 ");
    }
}

TEST_P(Session, AnOverlongLineArrivingInPiecesCostsNoMemoryAndIsAnsweredOnce) {
    auto session = make_session();
    std::string out;
    // A million bytes without a line end. The refusal is given once, as soon as the line is too
    // long, and the pieces after it add nothing to the output.
    for (int piece = 0; piece < 1000; ++piece) {
        session.receive(std::string(1000, 'a'));
        session.produce(out);
    }
    EXPECT_EQ(out, "501 command line too long\r\n");
    // The rest of the overlong line, up to its CRLF, still belongs to what was refused and gets no
    // reply. The command after it is read as usual.
    EXPECT_EQ(talk(session, "still the same line\r\nGROUP general\r\n"),
              "211 3 1 3 general group selected\r\n");
}

TEST_P(Session, ALongListingIsProducedABudgetAtATime) {
    std::vector<testing::Message> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back(
            {testing::header_of("Many", "All", "Message " + std::to_string(i)), "", "text\r"});
    }
    testing::post_messages(area_path(), GetParam().type, many);
    cli::nntp::SessionSettings small;
    // Far below the size of the listing, so that produce has to stop and go on many times.
    small.output_budget = 2048;
    auto pieces = make_session(small);
    auto whole = make_session();
    pieces.receive("GROUP general\r\nOVER 1-\r\nQUIT\r\n");
    std::string out;
    std::string all;
    int rounds = 0;
    do {
        out.clear();
        pieces.produce(out);
        // A round may pass the budget, but by less than 4096 bytes. This limits what a server has
        // to hold for one client in a single round.
        EXPECT_LT(out.size(), small.output_budget + 4096);
        all += out;
        ++rounds;
    } while (pieces.has_work());
    // 303 overview lines of over a hundred bytes each come to more than 30000 bytes, or about 15
    // budgets of 2048.
    EXPECT_GT(rounds, 10);
    // Put together, the pieces must equal the listing of a session with the default budget:
    // nothing is lost, doubled or moved at the places where produce stopped.
    EXPECT_EQ(all, talk(whole, "GROUP general\r\nOVER 1-\r\nQUIT\r\n"));
    EXPECT_TRUE(all.ends_with(".\r\n205 closing connection\r\n"));
    // The GROUP reply, the first line of OVER, 303 articles (3 from SetUp and 300 here), the dot
    // line and the reply to QUIT: 307 lines in all.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 1 + 303 + 1 + 1);
    EXPECT_TRUE(pieces.closing());
}

TEST_P(Session, CapabilitiesAndQuit) {
    auto session = make_session();
    const std::string capabilities = talk(session, "CAPABILITIES\r\n");
    EXPECT_EQ(first_line(capabilities), "101 capability list follows");
    // The CRLF on both sides of each text makes it match a whole line and not a part of a longer
    // one.
    for (const char* line : {"\r\nVERSION 2\r\n", "\r\nREADER\r\n", "\r\nOVER\r\n",
                             "\r\nLIST ACTIVE NEWSGROUPS OVERVIEW.FMT\r\n"}) {
        EXPECT_NE(capabilities.find(line), std::string::npos) << line;
    }
    // Posting is off in the default settings, so the word must not occur anywhere in the list.
    EXPECT_EQ(capabilities.find("POST"), std::string::npos);
    EXPECT_TRUE(capabilities.ends_with("\r\n.\r\n"));
    EXPECT_EQ(first_line(talk(session, "HELP\r\n")), "100 Legal commands");
    // DATE arrives together with QUIT but gets no reply: nothing is answered once the session is
    // closing.
    EXPECT_EQ(talk(session, "QUIT\r\nDATE\r\n"), "205 closing connection\r\n");
    EXPECT_TRUE(session.closing());
}

// Both storages must give the same replies, so the tests expect the same text from each; the few
// steps that differ ask GetParam.
INSTANTIATE_TEST_SUITE_P(Storages, Session,
                         ::testing::Values(Storage{"Msg", 0}, Storage{"Squish", type_squish}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgbase
