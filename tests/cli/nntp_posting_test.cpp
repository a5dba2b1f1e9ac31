// Posting through the news server's session: AUTHINFO against the password file, and
// articles made FidoNet messages in both storages, or refused with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/header_text.h"
#include "cli/messages.h"
#include "cli/nntp/group_list.h"
#include "cli/nntp/group_view.h"
#include "cli/nntp/passwords.h"
#include "cli/nntp/post_office.h"
#include "cli/nntp/session.h"
#include "msgbase/area_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::TempDir;

using Storage = testing::TestedStorage;

// Every reply to the input, each post written through the office as soon as it is taken
// whole, as the server's posting threads do.
std::string talk(cli::nntp::Session& session, cli::nntp::PostOffice& office,
                 std::string_view input) {
    // Input is only handed over here; the replies come from produce. A post stops the session
    // until finish_post has given its outcome, so the loop writes the article, hands back the
    // result and goes round again for the commands that came after it. The body runs at least
    // once, as has_work is asked only after the first produce.
    session.receive(input);
    std::string out;
    do {
        session.produce(out);
        if (const std::optional<std::string> article = session.take_post()) {
            session.finish_post(office.post(*article), out);
        }
    } while (session.has_work());
    return out;
}

// Each part tests a conversion: the encoded word in the subject, the reference that becomes a
// REPLY line, the UTF-8 body and the stuffed dot. There is no To field, so the message goes to
// All. The terminating dot line is left to the caller.
const std::string article_text =
    "From: Jane Doe <jane@example.org>\r\n"
    "Newsgroups: echo\r\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9?= talk\r\n"
    "References: <0badcafe@2.250.1.fidonet>\r\n"
    "\r\n"
    "Caf\xc3\xa9 au lait\r\n"
    "..a line that began with a dot\r\n";

class Posting : public ::testing::TestWithParam<Storage> {
  protected:
    void SetUp() override {
        // ECHO carries the echo flag and LOCAL does not. That flag decides whether a post gets a
        // tear line and an origin line.
        ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "ECHO", GetParam().type | type_echo,
                                       dir_.file("echo")));
        ASSERT_TRUE(append_area_record(dir_.file("AREA.DAT"), "LOCAL", GetParam().type,
                                       dir_.file("local")));
        std::vector<std::string> warnings;
        std::string problem;
        ASSERT_TRUE(cli::nntp::read_groups(dir_.file("AREA.DAT"), {}, groups_, warnings, problem));
        // The password holds a space, so AUTHINFO PASS has to take the rest of its line and not
        // just one word.
        ASSERT_TRUE(cli::nntp::set_password(passwords(), "jane", "right horse", problem))
            << problem;
        settings_.address = {2, 250, 7, 0};
        settings_.origin = "The Test Board";
        session_settings_.posting = true;
        session_settings_.password_file = passwords();
        // Small enough for the refused cases to pass it with bodies of 5000 and 50000 bytes, while
        // article_text stays well below.
        session_settings_.longest_article = 4096;
    }

    std::string passwords() const { return dir_.file("passwords"); }

    // The callback keeps each log line in log_, where the tests read it after the session has
    // answered. It captures the fixture, so a session must not outlive the test.
    cli::nntp::Session make_session() {
        return cli::nntp::Session(groups_, message_ids_, session_settings_,
                                  [this](const std::string& line) { log_.push_back(line); });
    }

    // The messages of a group's area, through the library.
    std::vector<cli::WholeMessage> messages_of(const std::string& name) const {
        std::vector<cli::WholeMessage> messages;
        // The name must be that of a group in groups_, as the result of the search is used without
        // a further look.
        const auto group = std::find_if(groups_.begin(), groups_.end(),
                                        [&](const auto& g) { return g.name == name; });
        cli::nntp::GroupView view;
        std::string problem;
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
        // An area whose base does not open gives an empty vector, just as one without messages
        // does.
        if (view.open(group->area, problem)) {
            // The range ends at the highest 32-bit number, so the tests need not know which number
            // an article got.
            for (const std::uint32_t number : view.numbers(1, 0xFFFFFFFF, 1000)) {
                cli::WholeMessage message;
                EXPECT_TRUE(view.read(number, message));
                messages.push_back(message);
            }
        }
        return messages;
    }

    TempDir dir_;
    std::vector<cli::nntp::Group> groups_;
    cli::nntp::MessageIds message_ids_;
    cli::nntp::PostSettings settings_;
    cli::nntp::SessionSettings session_settings_;
    std::vector<std::string> log_;
};

// One session goes through the whole exchange, so the order of the steps matters: each reply
// depends on what was sent before it.
TEST_P(Posting, APostNeedsAuthentication) {
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    EXPECT_EQ(session.greeting(), "200 msgbase news server ready, posting allowed\r\n");
    EXPECT_EQ(talk(session, office, "POST\r\n"),
              "480 authentication required (AUTHINFO USER and PASS)\r\n");
    EXPECT_EQ(talk(session, office, "AUTHINFO PASS right horse\r\n"),
              "482 AUTHINFO USER first\r\n");
    // Before the login the capabilities offer AUTHINFO; once it has succeeded, further down, they
    // list POST.
    EXPECT_NE(talk(session, office, "CAPABILITIES\r\n").find("\r\nAUTHINFO USER\r\n"),
              std::string::npos);
    EXPECT_EQ(talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS wrong horse\r\n"),
              "381 password required\r\n481 authentication failed\r\n");
    // An unknown user gets the same two replies as a wrong password, so a client cannot learn from
    // them which names exist.
    EXPECT_EQ(talk(session, office, "AUTHINFO USER nobody\r\nAUTHINFO PASS right horse\r\n"),
              "381 password required\r\n481 authentication failed\r\n");
    // Two failed logins have left the session open but still not authenticated.
    EXPECT_EQ(talk(session, office, "POST\r\n").substr(0, 4), "480 ");
    EXPECT_EQ(talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n"),
              "381 password required\r\n281 authentication accepted\r\n");
    EXPECT_NE(talk(session, office, "CAPABILITIES\r\n").find("\r\nPOST\r\n"), std::string::npos);
    // After a successful login a second AUTHINFO is refused with 502, even for the same user.
    EXPECT_EQ(talk(session, office, "AUTHINFO USER jane\r\n").substr(0, 4), "502 ");
    EXPECT_TRUE(messages_of("echo").empty());
}

TEST_P(Posting, TooManyWrongPasswordsCloseTheConnection) {
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    // The third failure is still answered with 481 before the session closes. Two failures are not
    // enough, as the test above shows by logging in after two.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS guess\r\n"),
                  "381 password required\r\n481 authentication failed\r\n");
    }
    EXPECT_TRUE(session.closing());
}

TEST_P(Posting, AnArticleBecomesAFidoNetMessage) {
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n");
    // The 340 reply invites the article. POST goes alone here so that the reply to the article can
    // be looked at by itself.
    EXPECT_EQ(talk(session, office, "POST\r\n").substr(0, 4), "340 ");
    const std::string reply = talk(session, office, article_text + ".\r\n");
    ASSERT_EQ(reply.substr(0, 4), "240 ") << reply;
    ASSERT_EQ(log_.size(), 1u);
    // The 20 characters are exactly the length of the text compared; what the log line says after
    // them is left open.
    EXPECT_EQ(log_[0].substr(0, 20), "post by jane to echo");

    const std::vector<cli::WholeMessage> messages = messages_of("echo");
    ASSERT_EQ(messages.size(), 1u);
    const cli::WholeMessage& message = messages[0];
    const MessageHeader& header = message.summary.header;
    EXPECT_EQ(cli::field_text(header.from_name), "Jane Doe");
    EXPECT_EQ(cli::field_text(header.to_name), "All");
    // The encoded word =C3=A9 is stored as the two UTF-8 bytes of é, since no other charset is set
    // for the area.
    EXPECT_EQ(cli::field_text(header.subject), "Caf\xc3\xa9 talk");
    // Net and node are those of settings_.address, the board's own address, and not taken from the
    // article's From field.
    EXPECT_EQ(header.origin.net, 250);
    EXPECT_EQ(header.origin.node, 7);
    // Each CRLF has become a single CR, and the first of the two dots is gone as stuffing. The
    // tear line is compared only up to the space after its program name.
    const std::string lines = "Caf\xc3\xa9 au lait\r.a line that began with a dot\r--- msgbase ";
    EXPECT_EQ(message.text.substr(0, lines.size()), lines);
    EXPECT_TRUE(message.text.ends_with("\r * Origin: The Test Board (2:250/7)\r")) << message.text;
    // "240 article received <" is 22 characters long, so the serial is the 8 characters after it.
    // The same serial must turn up in the reply, in the MSGID line and in the id that STAT gives.
    const std::string serial = reply.substr(22, 8);
    EXPECT_EQ(reply, "240 article received <" + serial + "@2.250.7.fidonet>\r\n");
    EXPECT_NE(message.control.find("\x01MSGID: 2:250/7 " + serial), std::string::npos);
    EXPECT_NE(message.control.find("\x01REPLY: 2:250/1 0badcafe"), std::string::npos);
    // The literal is split because C is a hex digit: written in one piece, the escape would take
    // it in and the control byte would be another.
    EXPECT_NE(message.control.find("\x01"
                                   "CHRS: UTF-8 4"),
              std::string::npos);
    EXPECT_NE(message.control.find("\x01TZUTC: "), std::string::npos);

    // The post is read back as an article with the id it was given.
    // (A *.MSG echo area keeps message 1 for its high-water mark.)
    const std::string group = talk(session, office, "GROUP echo\r\n");
    // The reply reads "211 count first last", so after the 6 characters "211 1 " comes the number
    // of the first article.
    ASSERT_EQ(group.substr(0, 6), "211 1 ") << group;
    // Cuts the digits up to the next space. The number is taken from the reply since it differs
    // between the storages.
    const std::string number = group.substr(6, group.find(' ', 6) - 6);
    EXPECT_EQ(talk(session, office, "STAT " + number + "\r\n"),
              "223 " + number + " <" + serial + "@2.250.7.fidonet>\r\n");
}

TEST_P(Posting, CommandsAfterAPostWaitForItsReply) {
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n");
    // The post and two further commands arrive in one piece, as from a client that does not wait
    // for replies.
    session.receive("POST\r\n" + article_text + ".\r\nDATE\r\nGROUP echo\r\n");
    std::string out;
    session.produce(out);
    EXPECT_EQ(out.substr(0, 4), "340 ");
    // 111 is the reply to DATE. It must not appear yet, or the client would take it for the answer
    // to its article.
    EXPECT_EQ(out.find("\r\n111 "), std::string::npos) << out;
    EXPECT_TRUE(session.awaiting_post());
    // DATE and GROUP are still waiting in the session, yet it reports no work: nothing can move
    // before finish_post, and a caller looping on has_work would never stop.
    EXPECT_FALSE(session.has_work());
    const std::optional<std::string> article = session.take_post();
    ASSERT_TRUE(article);
    EXPECT_FALSE(session.take_post());         // handed out once
    EXPECT_TRUE(messages_of("echo").empty());  // written by whoever took it, not here
    // A stop asked for meanwhile waits for the post's reply.
    session.shut_down(out);
    EXPECT_FALSE(session.closing());
    // Neither the request to stop nor another produce lets the waiting commands through before the
    // post is answered.
    session.produce(out);
    EXPECT_EQ(out.find("\r\n111 "), std::string::npos) << out;

    // Emptied so that the next check sees the post's reply at the very start of the output.
    out.clear();
    session.finish_post(office.post(*article), out);
    EXPECT_EQ(out.substr(0, 4), "240 ") << out;
    EXPECT_FALSE(session.awaiting_post());
    // With the outcome given, the commands held back count as work again.
    ASSERT_TRUE(session.has_work());
    session.produce(out);
    EXPECT_NE(out.find("\r\n111 "), std::string::npos) << out;
    // The count of 1 in the GROUP reply already includes the article just posted, since the
    // command runs after the write.
    EXPECT_NE(out.find("\r\n211 1 "), std::string::npos) << out;
    EXPECT_EQ(messages_of("echo").size(), 1u);
    // With no post outstanding the stop takes effect at once: the 400 line goes out last and the
    // session is closing.
    session.shut_down(out);
    EXPECT_TRUE(session.closing());
    EXPECT_TRUE(out.ends_with("400 server shutting down\r\n")) << out;
}

TEST_P(Posting, AFailedPostIsAnswered441AndTheSessionGoesOn) {
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n");
    session.receive("POST\r\n" + article_text + ".\r\nDATE\r\n");
    std::string out;
    session.produce(out);
    // The article is taken and dropped, for the session must have handed it out before an outcome
    // can be given. The office is not asked to write it.
    ASSERT_TRUE(session.take_post());
    out.clear();
    // The outcome is made up by hand: not posted, with only the problem filled in. That text is
    // what the client and the log both get.
    session.finish_post({false, "", "", "the lock was not had"}, out);
    session.produce(out);
    // The position of the first CRLF plus 6 takes in that CRLF (2) and the four characters "111 "
    // after it, so the refusal must come first and the DATE reply directly behind it.
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 6),
              "441 posting failed: the lock was not had\r\n111 ");
    EXPECT_EQ(log_.back(), "post by jane refused: the lock was not had");
}

TEST_P(Posting, TheAreasCharsetIsWrittenAndOneItCannotCarryIsRefused) {
    // Set before the office is made, as the office is constructed from these settings.
    settings_.charset = "CP437";
    cli::nntp::PostOffice office(groups_, settings_);
    auto session = make_session();
    talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n");
    const std::string local = "From: jane@example.org\r\nNewsgroups: local\r\nSubject: x\r\n\r\n";
    // The first ten characters show only that POST was taken up. Whether the article was written
    // is seen from the messages read back below.
    EXPECT_EQ(talk(session, office, "POST\r\n" + local + "Caf\xc3\xa9\r\n.\r\n").substr(0, 10),
              "340 send a");
    // The euro sign has no place in CP437, whereas é has one, at 0x82. The whole article is
    // refused; no substitute character is written.
    const std::string refused =
        talk(session, office, "POST\r\n" + local + "5 \xe2\x82\xac\r\n.\r\n");
    EXPECT_NE(
        refused.find("441 posting failed: the article holds characters that CP437 cannot carry"),
        std::string::npos)
        << refused;
    const std::vector<cli::WholeMessage> messages = messages_of("local");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Caf\x82\r");  // no tear line outside echo areas
    // The From field has only an address here, so the part before the @ serves as the sender's
    // name.
    EXPECT_EQ(cli::field_text(messages[0].summary.header.from_name), "jane");
    EXPECT_NE(messages[0].control.find("\x01"
                                       "CHRS: CP437 2"),
              std::string::npos);
}

// One broken article and the reply line expected for it, given without its CRLF.
struct RefusedCase {
    const char* name;
    std::string article;  // without its terminating line
    std::string reply;
};

TEST_P(Posting, AMalformedArticleIsRefusedAndNothingIsWritten) {
    // The cases fall into three kinds: header fields that are missing, unknown or malformed,
    // bodies in an encoding that is not taken or does not decode, and articles over the limit of
    // 4096 bytes.
    const RefusedCase cases[] = {
        {"NoNewsgroups", "From: a@b\r\nSubject: s\r\n\r\ntext\r\n",
         "441 posting failed: the article has no Newsgroups field"},
        {"NoFrom", "Newsgroups: echo\r\nSubject: s\r\n\r\ntext\r\n",
         "441 posting failed: the article has no From field"},
        {"NoSubject", "From: a@b\r\nNewsgroups: echo\r\n\r\ntext\r\n",
         "441 posting failed: the article has no Subject field"},
        {"UnknownGroup", "From: a@b\r\nNewsgroups: nosuch\r\nSubject: s\r\n\r\ntext\r\n",
         "441 posting failed: no such newsgroup"},
        {"Crossposted", "From: a@b\r\nNewsgroups: echo,local\r\nSubject: s\r\n\r\ntext\r\n",
         "441 posting failed: an article goes to one group here"},
        {"NoFieldLine", "From: a@b\r\nthis is no field\r\n\r\ntext\r\n",
         "441 posting failed: the article's head holds a line that is no header field"},
        {"QuotedPrintable",
         "From: a@b\r\nNewsgroups: echo\r\nSubject: s\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\ntext\r\n",
         "441 posting failed: the body is quoted-printable; 7bit, 8bit or base64 are taken"},
        {"BrokenBase64",
         "From: a@b\r\nNewsgroups: echo\r\nSubject: s\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n!!!!\r\n",
         "441 posting failed: its base64 body is broken"},
        {"TooLarge",
         "From: a@b\r\nNewsgroups: echo\r\nSubject: s\r\n\r\n" + std::string(5000, 'x') + "\r\n",
         "441 article too large (at most 4096 bytes)"},
        {"TooLargeInOneLine",
         "From: a@b\r\nNewsgroups: echo\r\nSubject: s\r\n\r\n" + std::string(50000, 'x') + "\r\n",
         "441 article too large (at most 4096 bytes)"},
    };
    cli::nntp::PostOffice office(groups_, settings_);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so that nothing left over from one refusal can affect the
        // next. Each has to log in again.
        auto session = make_session();
        talk(session, office, "AUTHINFO USER jane\r\nAUTHINFO PASS right horse\r\n");
        // DATE follows the article directly. Its 111 reply right after the refusal shows that the
        // article was read through to its dot line and that no line of it was taken for a command.
        const std::string reply = talk(session, office, "POST\r\n" + c.article + ".\r\nDATE\r\n");
        EXPECT_NE(reply.find("\r\n" + c.reply + "\r\n111 "), std::string::npos) << reply;
    }
    // Looked at once, after all the cases: one message written by any of them would show here.
    EXPECT_TRUE(messages_of("echo").empty());
    EXPECT_TRUE(messages_of("local").empty());
}

TEST_P(Posting, PasswordsAreStoredAsSaltedHashes) {
    std::string problem;
    ASSERT_TRUE(cli::nntp::set_password(passwords(), "john", "right horse", problem));
    const std::string file = testing::read_file(passwords());
    EXPECT_EQ(file.find("right horse"), std::string::npos);
    // The stored form is the name, a colon and the hash; $y$ is the prefix by which crypt marks a
    // yescrypt hash.
    const std::size_t jane = file.find("jane:$y$");
    const std::size_t john = file.find("john:$y$");
    ASSERT_NE(jane, std::string::npos) << file;
    ASSERT_NE(john, std::string::npos) << file;
    // One password, two hashes: each has its own salt.
    EXPECT_NE(file.substr(jane + 5, file.find('\n', jane) - jane - 5),
              file.substr(john + 5, file.find('\n', john) - john - 5));
    EXPECT_TRUE(cli::nntp::password_accepted(passwords(), "john", "right horse"));
    // Setting a password again replaces the old one: jane's former password stops working, and
    // john's line is left as it was.
    ASSERT_TRUE(cli::nntp::set_password(passwords(), "jane", "new one", problem));
    EXPECT_FALSE(cli::nntp::password_accepted(passwords(), "jane", "right horse"));
    EXPECT_TRUE(cli::nntp::password_accepted(passwords(), "jane", "new one"));
    EXPECT_TRUE(cli::nntp::password_accepted(passwords(), "john", "right horse"));
    // jan is the beginning of jane, so a look-up that compared only the start of a line would
    // wrongly accept it.
    EXPECT_FALSE(cli::nntp::password_accepted(passwords(), "jan", "new one"));
    // A colon ends the name in the file, so a name that holds one cannot be stored and is refused.
    EXPECT_FALSE(cli::nntp::set_password(passwords(), "a:b", "x", problem));
}

// Runs each test above over both storages. Type 0 stands for *.MSG, and the name becomes the
// suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Storages, Posting,
                         ::testing::Values(Storage{"Msg", 0}, Storage{"Squish", type_squish}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace msgbase
