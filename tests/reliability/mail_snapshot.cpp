/*
 * Reads an area into a map of stored messages and compares or describes what it holds. read_mail
 * opens the area, lists its numbers and reads each message in turn; any problem on the way, even a
 * failing close, discards the whole snapshot, so a caller never gets part of an area. Headers are
 * kept in their encoded form, which lets two messages be compared byte by byte; same_but_dates and
 * describe decode them again when they need single fields.
 */
#include "tests/reliability/mail_snapshot.h"

#include <algorithm>

#include "msgbase/msgbase.h"
#include "msgbase/squish/formats.h"

namespace msgbase::testing {

namespace {

std::optional<StoredMail> read_open_message(MessageHandle* message) {
    AreaOps& ops = *message->area->ops;
    // The buffers get the lengths the message reports, and a read that returns fewer text bytes
    // than that is refused below as not whole.
    std::string text(ops.get_text_length(message), '\0');
    std::string control(ops.get_control_length(message), '\0');
    MessageHeader header{};
    const std::int32_t got =
        ops.read_message(message, &header, 0, static_cast<std::uint32_t>(text.size()), text.data(),
                         static_cast<std::uint32_t>(control.size()), control.data());
    if (got < 0 || static_cast<std::size_t>(got) != text.size()) {
        return std::nullopt;
    }
    StoredMail mail{};
    squish::encode_message_header(header, mail.header);
    mail.control = control;
    mail.text = text;
    return mail;
}

std::optional<StoredMail> read_one(AreaHandle* area, std::uint32_t number) {
    MessageHandle* message = area->ops->open_message(area, open_read, number);
    if (message == nullptr) {
        return std::nullopt;
    }
    std::optional<StoredMail> mail = read_open_message(message);
    // The message is closed even when reading it failed, and a failing close discards what was
    // read.
    if (area->ops->close_message(message) != 0) {
        return std::nullopt;
    }
    return mail;
}

// The numbers the area lists: 1 to message_count in Squish storage, the listed files of a
// *.MSG directory (walked with msg_next from before the first).
std::vector<std::uint32_t> listed_numbers(AreaHandle* area) {
    std::vector<std::uint32_t> numbers;
    if (area->type == type_squish) {
        for (std::uint32_t number = 1; number <= area->message_count; ++number) {
            numbers.push_back(number);
        }
        return numbers;
    }
    // The walk moves the area's current number, so it must start on a freshly opened area; each
    // number is noted while its message is open.
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        numbers.push_back(area->current_number);
        area->ops->close_message(message);
    }
    return numbers;
}

}  // namespace

std::optional<MailSnapshot> read_mail(const std::string& path, std::uint16_t type,
                                      std::string& problem) {
    problem.clear();
    AreaHandle* area = open_area(path.c_str(), area_open_existing, type);
    if (area == nullptr) {
        problem = "the area does not open (last_error " + std::to_string(last_error()) + ")";
        return std::nullopt;
    }
    MailSnapshot mail;
    const std::vector<std::uint32_t> numbers = listed_numbers(area);
    // A mismatch does not stop the reading, but the problem it sets makes the result empty; an
    // unreadable message later replaces the reason.
    if (numbers.size() != area->message_count) {
        problem = "the area counts " + std::to_string(area->message_count) + " messages but " +
                  std::to_string(numbers.size()) + " can be opened in turn";
    }
    for (const std::uint32_t number : numbers) {
        const std::optional<StoredMail> one = read_one(area, number);
        if (!one) {
            problem = "message " + std::to_string(number) + " cannot be read";
            break;
        }
        mail[area->ops->number_to_uid(area, number)] = *one;
    }
    // The area is closed on this path whatever went wrong before, and a close failure is reported
    // only if there is no earlier reason.
    if (area->ops->close_area(area) != 0 && problem.empty()) {
        problem = "the area does not close after reading";
    }
    if (!problem.empty()) {
        return std::nullopt;
    }
    return mail;
}

bool same_but_dates(const StoredMail& a, const StoredMail& b) {
    MessageHeader x = squish::decode_message_header(a.header);
    MessageHeader y = squish::decode_message_header(b.header);
    // Both dates and the text form of the date are blanked in the two headers, which are then
    // encoded again, so every other stored field still has to match.
    x.written = y.written = {};
    x.arrived = y.arrived = {};
    std::fill(std::begin(x.fts_date), std::end(x.fts_date), '\0');
    std::fill(std::begin(y.fts_date), std::end(y.fts_date), '\0');
    std::array<std::uint8_t, message_header_size> first{};
    std::array<std::uint8_t, message_header_size> second{};
    squish::encode_message_header(x, first);
    squish::encode_message_header(y, second);
    return first == second && a.control == b.control && a.text == b.text;
}

std::string describe(const StoredMail& mail) {
    const MessageHeader header = squish::decode_message_header(mail.header);
    // Only the first 24 bytes of the text are shown, to keep failure messages short.
    return std::string("from \"") + header.from_name + "\" to \"" + header.to_name +
           "\", text of " + std::to_string(mail.text.size()) + " bytes beginning \"" +
           mail.text.substr(0, 24) + "\"";
}

std::string readable_text(std::uint16_t type, const std::string& text) {
    if (type == type_squish) {
        return text;
    }
    // "\r\nCaller p0-m0" comes back as "Caller p0-m0". A text of nothing but line ends finds no
    // other character, and min turns that npos into the size, giving an empty string instead of an
    // exception.
    return text.substr(std::min(text.find_first_not_of("\r\n\x8d"), text.size()));
}

}  // namespace msgbase::testing
