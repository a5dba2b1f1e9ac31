#include "cli/mail_message.h"

#include <algorithm>

#include "cli/decimal_text.h"
#include "cli/header_text.h"
#include "cli/line_ends.h"
#include "cli/mail_date.h"
#include "cli/mail_header.h"
#include "cli/message_charset.h"
#include "cli/utc_zone.h"

namespace msgbase::cli {

namespace {

constexpr std::size_t base64_line = 76;

// made: the body is made; counted: only its size and lines are wanted, counted from the
// stored text where the charset allows.
enum class MailBody { made, counted };

// How the text goes into the body: as its lines in UTF-8 when it converts and has one kind
// of line end and no NUL, else as base64 of the stored bytes.
struct BodyPlan {
    std::optional<std::string> utf8;  // the converted text, when it had to be converted
    std::optional<LineEnds> ends;     // carried as lines
    std::size_t utf8_size = 0;        // of the text as UTF-8, when carried as lines
};

BodyPlan body_plan(std::string_view text, const MessageCharset& charset, MailBody form) {
    BodyPlan plan;
    // Counted: the line ends, NULs and lines of the UTF-8 are those of the stored bytes.
    if (form == MailBody::counted) {
        const TextShape shape = text_shape(text);
        const MessageCharset::Utf8Size counted = charset.utf8_size(text, shape.eight_bit);
        if (counted.counted) {
            if (counted.size && !shape.nul) {
                plan.ends = line_ends_of(text, shape);
                plan.utf8_size = *counted.size;
            }
            return plan;
        }
    }
    plan.utf8 = charset.to_utf8(text);
    if (plan.utf8) {
        const TextShape shape = text_shape(*plan.utf8);
        if (!shape.nul) {
            plan.ends = line_ends_of(*plan.utf8, shape);
            plan.utf8_size = plan.utf8->size();
        }
    }
    return plan;
}

// The size of the body the plan makes, without making it.
MailBodySize body_size(std::string_view text, const BodyPlan& plan) {
    MailBodySize body;
    if (plan.ends) {
        body.lines = plan.ends->count + (plan.ends->terminated ? 0 : 1);
        body.size = plan.utf8_size - plan.ends->count * plan.ends->end.size() + body.lines;
    } else {
        const std::size_t encoded = (text.size() + 2) / 3 * 4;
        body.lines = (encoded + base64_line - 1) / base64_line;
        body.size = encoded + body.lines;
    }
    return body;
}

// The lines of a UTF-8 text, each ended by LF (the last one too).
std::string lf_lines(std::string_view text, const LineEnds& ends) {
    std::string body;
    body.reserve(text.size() + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(ends.end, start);
        const std::size_t next =
            stop == std::string_view::npos ? text.size() : stop + ends.end.size();
        stop = std::min(stop, text.size());
        body.append(text.substr(start, stop - start));
        body += '\n';
        start = next;
    }
    return body;
}

// "0x" and eight upper-case hex digits.
void append_hex_word(std::string& text, std::uint32_t value) {
    char digits[] = "0x00000000";
    for (std::size_t at = sizeof digits - 1; value != 0; value >>= 4) {
        digits[--at] = "0123456789ABCDEF"[value & 0x0Fu];
    }
    text.append(digits, sizeof digits - 1);
}

// Each field of the head to the sink, its value made in `value`.
void give_fields(const MessageHeader& header, std::string_view control,
                 const MessageCharset& charset, const BodyPlan& body, MailFieldSink& sink,
                 std::string& value) {
    const auto give = [&](std::string_view name) { sink.field(name, value); };
    value.clear();
    append_mailbox_value(value, field_text(header.from_name), header.origin, charset);
    give("From");
    value.clear();
    append_mailbox_value(value, field_text(header.to_name), header.destination, charset);
    give("To");
    value.clear();
    append_unstructured_value(value, field_text(header.subject), charset);
    give("Subject");
    const std::optional<std::string> zone = utc_zone(control);
    value.clear();
    if (append_date_header(value, header.written, zone.value_or("-0000"))) {
        give("Date");
    }
    value.clear();
    if (append_kludge_message_id(value, control, "MSGID:")) {
        give(message_id_field);
    }
    value.clear();
    if (append_kludge_message_id(value, control, "REPLY:")) {
        give(in_reply_to_field);
    }
    sink.field("MIME-Version", "1.0");
    if (body.ends) {
        sink.field("Content-Type", "text/plain; charset=utf-8");
        sink.field("Content-Transfer-Encoding", "8bit");
    } else {
        value.assign("text/plain; charset=").append(charset.label_of_stored());
        give("Content-Type");
        sink.field("Content-Transfer-Encoding", "base64");
    }

    value.clear();
    append_hex_word(value, header.attributes);
    give(ftn_attributes);
    value.clear();
    append_stamp_fields(value, header.written);
    give(ftn_written);
    value.clear();
    append_stamp_fields(value, header.arrived);
    give(ftn_arrived);
    value.clear();
    append_decimal(value, header.utc_offset);
    give(ftn_utc_offset);
    if (header.reply_to != 0) {
        value.clear();
        append_decimal(value, header.reply_to);
        give(ftn_reply_to);
    }
    std::size_t last_reply = reply_slots;
    while (last_reply > 0 && header.replies[last_reply - 1] == 0) {
        --last_reply;
    }
    if (last_reply > 0) {
        value.clear();
        for (std::size_t slot = 0; slot < last_reply; ++slot) {
            if (slot > 0) {
                value += ' ';
            }
            append_decimal(value, header.replies[slot]);
        }
        give(ftn_replies);
    }
    if (const std::string_view date_text = field_text(header.fts_date); !date_text.empty()) {
        value.clear();
        append_unstructured_value(value, date_text, charset);
        give(ftn_date_text);
    }
    if (body.ends) {
        const std::string_view end = body.ends->end;
        value.assign(end == "\r" ? "CR" : end == "\n" ? "LF" : "CRLF");
        if (!body.ends->terminated) {
            value.append(" unterminated");
        }
        give(ftn_line_ends);
    }
    // Each kludge between two 0x01 bytes, the empty ones too.
    std::size_t start = 0;
    if (!control.empty() && control.front() != '\x01') {
        start = std::min(control.find('\x01'), control.size());
        value.clear();
        append_unstructured_value(value, control.substr(0, start), charset);
        give(ftn_control_lead);
    }
    while (start < control.size()) {
        const std::size_t end = std::min(control.find('\x01', start + 1), control.size());
        value.clear();
        append_unstructured_value(value, control.substr(start + 1, end - start - 1), charset);
        give(ftn_kludge);
        start = end;
    }
}

class FieldList final : public MailFieldSink {
  public:
    explicit FieldList(std::vector<MailField>& fields) : fields_(fields) {}
    void field(std::string_view name, std::string_view value) override {
        fields_.push_back({name, std::string(value)});
    }

  private:
    std::vector<MailField>& fields_;
};

}  // namespace

bool append_kludge_message_id(std::string& out, std::string_view control, std::string_view name) {
    // The first kludge that begins with the name: the first place the name follows a 0x01,
    // its value up to the next 0x01.
    std::size_t at = control.find(name);
    while (at != std::string_view::npos && (at == 0 || control[at - 1] != '\x01')) {
        at = control.find(name, at + 1);
    }
    if (at == std::string_view::npos) {
        return false;
    }
    std::string_view value = control.substr(at + name.size());
    value = value.substr(0, value.find('\x01'));
    while (value.starts_with(' ')) {
        value.remove_prefix(1);
    }
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    const std::string_view origin = value.substr(0, space);
    const std::string_view serial = value.substr(space + 1);
    const auto safe = [](std::string_view part, std::string_view allowed) {
        return !part.empty() && part.find_first_not_of(allowed) == std::string_view::npos;
    };
    constexpr std::string_view hex = "0123456789abcdefABCDEF";
    if (!safe(origin, "0123456789:/.@abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ||
        !safe(serial, hex)) {
        return false;
    }
    out.append("<").append(serial).append("@");
    for (const char c : origin) {
        out += c == ':' || c == '/' || c == '@' ? '.' : c;
    }
    out.append(".fidonet>");
    return true;
}

std::optional<std::string> kludge_message_id(std::string_view control, std::string_view name) {
    std::string id;
    if (!append_kludge_message_id(id, control, name)) {
        return std::nullopt;
    }
    return id;
}

MailBodySize mail_fields(const MessageHeader& header, std::string_view control,
                         std::string_view text, MailFieldSink& sink, std::string& scratch) {
    const MessageCharset charset(control);
    const BodyPlan plan = body_plan(text, charset, MailBody::counted);
    give_fields(header, control, charset, plan, sink, scratch);
    return body_size(text, plan);
}

MailMessage mail_message(const MessageHeader& header, std::string_view control,
                         std::string_view text) {
    MailMessage mail;
    const MessageCharset charset(control);
    const BodyPlan plan = body_plan(text, charset, MailBody::made);
    FieldList fields(mail.fields);
    std::string scratch;
    give_fields(header, control, charset, plan, fields, scratch);
    if (plan.ends) {
        mail.body =
            lf_lines(*plan.utf8, *plan.ends);  // the last line ended even when the text's is not
    } else {
        const std::string encoded = base64_encode(text);
        for (std::size_t at = 0; at < encoded.size(); at += base64_line) {
            mail.body.append(std::string_view(encoded).substr(at, base64_line)).append("\n");
        }
    }
    mail.body_size = mail.body.size();
    mail.body_lines =
        static_cast<std::size_t>(std::count(mail.body.begin(), mail.body.end(), '\n'));
    return mail;
}

}  // namespace msgbase::cli
