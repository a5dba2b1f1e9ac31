/*
 * Turns a stored message into a netnews article, or into just its overview line. Both ways send
 * the mail fields through ArticleHead, which counts every head byte but writes the lines only when
 * asked, so both reckon the head by one rule. A message without a Message-ID of its own gets one
 * made from its uid and group, a form that parse_stable_message_id takes apart again. Dot-stuffing
 * is a separate step that no byte count includes.
 */
#include "cli/nntp/article.h"

#include <charconv>

#include "cli/decimal_text.h"
#include "cli/mail_message.h"

namespace msgbase::cli::nntp {

namespace {

constexpr std::string_view stable_domain = ".msgbase>";

void append_stable_message_id(std::string& id, std::uint32_t uid, const std::string& group) {
    id += '<';
    append_decimal(id, uid);
    id.append("@").append(group).append(stable_domain);
}

// A value for an overview field: one line, no tabs.
void append_overview_value(std::string& line, std::string_view value) {
    // Only the bytes from here on are rewritten; the tabs already in the line are separators and
    // must stay.
    const std::size_t start = line.size();
    line.append(value);
    // Every byte written back, chosen without a branch, so that the loop runs on vectors.
    char* const end = line.data() + line.size();
    for (char* at = line.data() + start; at != end; ++at) {
        const char c = *at;
        *at = c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
    }
}

void append_overview_line(std::string& line, std::uint32_t number, const Article& article) {
    // The size of the article as ARTICLE sends it, its blank line between head and body
    // included, without dot-stuffing and the terminating line.
    const std::size_t bytes = article.head_bytes + 2 + article.body_bytes;
    append_decimal(line, number);
    // The order NNTP sets for overview fields. An empty value still gets its tab, or the later
    // ones would move up a place.
    for (const std::string* value : {&article.subject, &article.from, &article.date,
                                     &article.message_id, &article.references}) {
        line += '\t';
        append_overview_value(line, *value);
    }
    line += '\t';
    append_decimal(line, bytes);
    line += '\t';
    append_decimal(line, article.lines);
    line.append("\r\n");
}

// The head of an article from the fields of its mail head: Path and Newsgroups first,
// In-Reply-To as References, Message-ID last. Its size is counted; its lines are made into
// article.head only when `made`. The article's strings are reused, not reallocated.
class ArticleHead final : public MailFieldSink {
  public:
    ArticleHead(Article& article, const std::string& group, bool made)
        : article_(article), made_(made) {
        // An Overview hands in the same Article for message after message: a message_id left from
        // the last one would stop finish() from making a new one.
        for (std::string* value : {&article.message_id, &article.head, &article.subject,
                                   &article.from, &article.date, &article.references}) {
            value->clear();
        }
        if (made_) {
            article_.head.reserve(1024);
        }
        line("Path", "msgbase!not-for-mail");
        line("Newsgroups", group);
    }

    void field(std::string_view name, std::string_view value) override {
        // Held back for finish(), since the head ends with it.
        if (name == message_id_field) {
            article_.message_id.assign(value);
            return;
        }
        if (name == in_reply_to_field) {
            article_.references.assign(value);
            line("References", value);
            return;
        }
        line(name, value);
        if (name == "Subject") {
            article_.subject.assign(value);
        } else if (name == "From") {
            article_.from.assign(value);
        } else if (name == "Date") {
            article_.date.assign(value);
        }
    }

    // Ends the head with its Message-ID, stable_message_id without a MSGID.
    void finish(std::uint32_t uid, const std::string& group) {
        if (article_.message_id.empty()) {
            append_stable_message_id(article_.message_id, uid, group);
        }
        line(message_id_field, article_.message_id);
        article_.head_bytes = bytes_;
    }

  private:
    void line(std::string_view name, std::string_view value) {
        // Two bytes for the colon and space, two for CRLF: Subject with the value Hi counts 7 + 2
        // + 2 + 2 = 13. The sum has to match what is appended below.
        bytes_ += name.size() + 2 + value.size() + 2;
        if (made_) {
            article_.head.append(name).append(": ").append(value).append("\r\n");
        }
    }

    Article& article_;
    bool made_;
    std::size_t bytes_ = 0;
};

}  // namespace

std::string stable_message_id(std::uint32_t uid, const std::string& group) {
    std::string id;
    append_stable_message_id(id, uid, group);
    return id;
}

std::string article_message_id(const WholeMessage& message, const std::string& group) {
    std::string id;
    if (!append_kludge_message_id(id, message.control, "MSGID:")) {
        append_stable_message_id(id, message.summary.uid, group);
    }
    return id;
}

std::optional<StableId> parse_stable_message_id(std::string_view id) {
    if (!id.starts_with('<') || !id.ends_with(stable_domain)) {
        return std::nullopt;
    }
    // The first @ ends the uid, so one inside a group name stays with the group. A position below
    // 2 leaves no digit before it; the last test keeps the group's length from going below zero.
    const std::size_t at = id.find('@');
    if (at == std::string_view::npos || at < 2 || at + stable_domain.size() >= id.size()) {
        return std::nullopt;
    }
    StableId stable{std::string(id.substr(at + 1, id.size() - at - 1 - stable_domain.size())), 0};
    // `stop` must reach the @, which refuses "7x"; a number too large for the uid sets `error`.
    const auto [stop, error] = std::from_chars(id.data() + 1, id.data() + at, stable.uid);
    if (error != std::errc{} || stop != id.data() + at || stable.uid == 0) {
        return std::nullopt;
    }
    return stable;
}

Article format_article(const WholeMessage& message, const std::string& group) {
    const MailMessage mail = mail_message(message.summary.header, message.control, message.text);
    Article article;
    ArticleHead head(article, group, true);
    for (const MailField& field : mail.fields) {
        head.field(field.name, field.value);
    }
    head.finish(message.summary.uid, group);
    // Every line of a mail body ends with LF, which the article sends as CRLF.
    article.lines = mail.body_lines;
    // One byte more per line for the CR: two lines of one letter hold 4 bytes with their LFs and
    // go out as 6.
    article.body_bytes = mail.body_size + mail.body_lines;
    const std::string_view body = mail.body;
    article.body.reserve(article.body_bytes);
    // The LF at the very end is what stops the loop: without it `end` would be npos and `end + 1`
    // would wrap to 0. An empty body never enters.
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        article.body.append(body.substr(start, end - start)).append("\r\n");
        start = end + 1;
    }
    return article;
}

void Overview::append_line(std::string& out, std::uint32_t number, const WholeMessage& message,
                           const std::string& group) {
    // With `made` false the head text stays empty and only its size is counted. article_ and
    // scratch_ are reused from call to call, so one Overview must not serve two calls at once.
    ArticleHead head(article_, group, false);
    const MailBodySize body =
        mail_fields(message.summary.header, message.control, message.text, head, scratch_);
    head.finish(message.summary.uid, group);
    article_.lines = body.lines;
    article_.body_bytes = body.size + body.lines;
    append_overview_line(out, number, article_);
}

void append_dot_stuffed(std::string& out, std::string_view lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find("\r\n", start);
        // A last piece without CRLF goes out as it is and ends the loop.
        const std::size_t next = end == std::string_view::npos ? lines.size() : end + 2;
        // NNTP ends a multi-line reply with a lone dot, so a line that starts with one gets a
        // second, which the client takes off. `lines` has to begin at the start of a line.
        if (lines[start] == '.') {
            out += '.';
        }
        out.append(lines.substr(start, next - start));
        start = next;
    }
}

}  // namespace msgbase::cli::nntp
