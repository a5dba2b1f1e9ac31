#include "cli/nntp/article.h"

#include <algorithm>
#include <charconv>

#include "cli/mail_message.h"

namespace msgbase::cli::nntp {

namespace {

constexpr std::string_view stable_domain = ".msgbase>";

// A value for an overview field: one line, no tabs.
std::string overview_value(std::string_view value) {
    std::string clean(value);
    for (char& c : clean) {
        if (c == '\t' || c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return clean;
}

// The head's lines, made, or for the overview only counted.
class HeadLines {
  public:
    HeadLines(std::string& head, bool made) : head_(head), made_(made) {
        if (made_) {
            head_.reserve(1024);
        }
    }
    void append(std::string_view name, std::string_view value) {
        bytes_ += name.size() + 2 + value.size() + 2;
        if (made_) {
            head_.append(name).append(": ").append(value).append("\r\n");
        }
    }
    std::size_t bytes() const { return bytes_; }

  private:
    std::string& head_;
    bool made_;
    std::size_t bytes_ = 0;
};

}  // namespace

std::string stable_message_id(std::uint32_t uid, const std::string& group) {
    std::string id(1, '<');
    id.append(std::to_string(uid)).append("@").append(group).append(stable_domain);
    return id;
}

std::optional<StableId> parse_stable_message_id(std::string_view id) {
    if (!id.starts_with('<') || !id.ends_with(stable_domain)) {
        return std::nullopt;
    }
    const std::size_t at = id.find('@');
    if (at == std::string_view::npos || at < 2 || at + stable_domain.size() >= id.size()) {
        return std::nullopt;
    }
    StableId stable{std::string(id.substr(at + 1, id.size() - at - 1 - stable_domain.size())), 0};
    const auto [stop, error] = std::from_chars(id.data() + 1, id.data() + at, stable.uid);
    if (error != std::errc{} || stop != id.data() + at || stable.uid == 0) {
        return std::nullopt;
    }
    return stable;
}

Article format_article(const WholeMessage& message, const std::string& group, ArticlePart part) {
    // The overview counts the body from the stored text instead of making it.
    const MailMessage mail =
        mail_message(message.summary.header, message.control, message.text,
                     part == ArticlePart::overview ? MailBody::counted : MailBody::made);
    Article article;
    for (const MailField& field : mail.fields) {
        if (field.name == message_id_field) {
            article.message_id = field.value;
        }
    }
    if (article.message_id.empty()) {
        article.message_id = stable_message_id(message.summary.uid, group);
    }
    HeadLines head(article.head, part == ArticlePart::whole);
    head.append("Path", "msgbase!not-for-mail");
    head.append("Newsgroups", group);
    for (const MailField& field : mail.fields) {
        if (field.name == message_id_field) {
            continue;
        }
        if (field.name == in_reply_to_field) {
            article.references = field.value;
            head.append("References", field.value);
            continue;
        }
        head.append(field.name, field.value);
        if (field.name == "Subject") {
            article.subject = field.value;
        } else if (field.name == "From") {
            article.from = field.value;
        } else if (field.name == "Date") {
            article.date = field.value;
        }
    }
    head.append(message_id_field, article.message_id);
    article.head_bytes = head.bytes();
    // Every line of a mail body ends with LF, which the article sends as CRLF.
    article.lines = mail.body_lines;
    article.body_bytes = mail.body_size + mail.body_lines;
    if (part == ArticlePart::overview) {
        return article;
    }
    const std::string_view body = mail.body;
    article.body.reserve(article.body_bytes);
    for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        article.body.append(body.substr(start, end - start)).append("\r\n");
        start = end + 1;
    }
    return article;
}

std::string overview_line(std::uint32_t number, const Article& article) {
    // The size of the article as ARTICLE sends it, its blank line between head and body
    // included, without dot-stuffing and the terminating line.
    const std::size_t bytes = article.head_bytes + 2 + article.body_bytes;
    std::string line = std::to_string(number);
    for (const std::string* value : {&article.subject, &article.from, &article.date,
                                     &article.message_id, &article.references}) {
        line.append("\t").append(overview_value(*value));
    }
    line.append("\t").append(std::to_string(bytes));
    line.append("\t").append(std::to_string(article.lines)).append("\r\n");
    return line;
}

void append_dot_stuffed(std::string& out, std::string_view lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find("\r\n", start);
        const std::size_t next = end == std::string_view::npos ? lines.size() : end + 2;
        if (lines[start] == '.') {
            out += '.';
        }
        out.append(lines.substr(start, next - start));
        start = next;
    }
}

}  // namespace msgbase::cli::nntp
