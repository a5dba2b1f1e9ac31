/*
 * Turns the bytes of one NNTP client into replies without touching a socket: receive() buffers
 * input, produce() cuts it into lines and appends the answers to the caller's buffer. What a line
 * means depends on shared state: while article_ is set it is article text, otherwise a command. A
 * long list is kept in listing_ and continued in steps, before any further line is read. A
 * finished article holds the session in awaiting_post_ until the caller has fetched it with
 * take_post() and reported back through finish_post(). Once closing_ is set no more input is
 * answered.
 */
#include "cli/nntp/session.h"

#include <algorithm>
#include <ctime>

#include "cli/mail_message.h"
#include "cli/nntp/article.h"
#include "cli/nntp/command_line.h"
#include "cli/nntp/passwords.h"
#include "version.h"

namespace msgbase::cli::nntp {

namespace {

// Articles an OVER or LISTGROUP step reads before it looks at the budget again.
constexpr std::size_t listing_step = 64;

// Adds the line end but no dot-stuffing, so a text that may begin with a dot must go through
// append_dot_stuffed instead. The "." that ends a list is sent through here as it stands.
void reply(std::string& out, std::string_view line) {
    out.append(line).append("\r\n");
}

// Holds its own line ends and the closing dot, so it is appended raw and not through reply(). A
// new command in run_command needs a line here too.
constexpr char help_text[] =
    "100 Legal commands\r\n"
    "  ARTICLE [message-id|number]\r\n"
    "  AUTHINFO USER name|PASS password\r\n"
    "  BODY [message-id|number]\r\n"
    "  CAPABILITIES\r\n"
    "  DATE\r\n"
    "  GROUP newsgroup\r\n"
    "  HEAD [message-id|number]\r\n"
    "  HELP\r\n"
    "  LAST\r\n"
    "  LIST [ACTIVE [wildmat]|NEWSGROUPS [wildmat]|OVERVIEW.FMT]\r\n"
    "  LISTGROUP [newsgroup [range]]\r\n"
    "  MODE READER\r\n"
    "  NEWGROUPS date time [GMT]\r\n"
    "  NEXT\r\n"
    "  OVER [range|message-id]\r\n"
    "  POST\r\n"
    "  QUIT\r\n"
    "  STAT [message-id|number]\r\n"
    "  XOVER [range]\r\n"
    ".\r\n";

// What follows the first `count` words of a line and the blanks after them: a password may
// hold spaces.
std::string text_after_words(std::string_view line, int count) {
    // For "AUTHINFO USER ann lee" and a count of 2, `at` goes 0, 8, 9, 13, and the result starts
    // at 14: "ann lee". Blanks at the end of the line are kept.
    std::size_t at = 0;
    for (int word = 0; word < count; ++word) {
        at = line.find_first_not_of(" \t", at);
        at = at == std::string_view::npos ? line.size() : line.find_first_of(" \t", at);
        // With fewer words than asked for, `at` stays at the end of the line and the result is
        // empty.
        at = at == std::string_view::npos ? line.size() : at;
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string_view::npos ? "" : std::string(line.substr(at));
}

// Exactly `count` ASCII digits; a sign, a blank or another length fails. Whether they make a real
// date or time is not looked at.
bool digits(std::string_view text, std::size_t count) {
    return text.size() == count &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The message ids are held by pointer, so they must outlive the session.
Session::Session(const std::vector<Group>& groups, MessageIds& message_ids,
                 const SessionSettings& settings, std::function<void(const std::string&)> log)
    : groups_(groups), message_ids_(&message_ids), settings_(settings), log_(std::move(log)) {}

// 200 tells that the server takes posts at all; this client must still log in before post()
// accepts one.
std::string Session::greeting() const {
    return settings_.posting ? "200 msgbase news server ready, posting allowed\r\n"
                             : "201 msgbase news server ready, no posting\r\n";
}

// Only stores the bytes. Nothing is answered until produce() runs, so a command may come in pieces
// or several at once.
void Session::receive(std::string_view bytes) {
    input_.append(bytes);
}

// True when produce() could go on without new bytes: a list is unfinished or a whole line is
// waiting, as happens when the output budget stopped it. While a post is out, waiting lines do not
// count, since produce() would not take them.
bool Session::has_work() const {
    return !closing_ && !awaiting_post_ &&
           (listing_.has_value() || input_.find('\n', input_start_) != std::string::npos);
}

// Does nothing while an article is being received or posted, so the client still gets its answer
// to it. The caller has to call again afterwards to have such a session closed. A list under way
// is cut off without its final dot.
void Session::shut_down(std::string& out) {
    if (!article_ && !awaiting_post_ && !closing_) {
        reply(out, "400 server shutting down");
        closing_ = true;
    }
}

void Session::produce(std::string& out) {
    // The budget is looked at between steps, not within them: one large article or LIST answer may
    // go past it. Bytes the caller leaves in `out` count as well, so a client that reads slowly is
    // not given more and more output.
    while (out.size() < settings_.output_budget && !closing_ && !awaiting_post_) {
        if (listing_) {
            continue_listing(out);
            // The list goes first, so a command sent right behind it is answered after the final
            // dot and cannot change the group under it.
            continue;
        }
        const std::optional<std::string> line = next_line(out);
        if (!line) {
            break;
        }
        if (article_) {
            take_article_line(*line, out);
        } else {
            run_command(*line, out);
        }
    }
    // Lines are consumed by moving input_start_; the front is erased only when all is used up or
    // over 64 KiB is spent. Erasing after each line would move the rest of the buffer every time.
    if (input_start_ > 0 && (input_start_ == input_.size() || input_start_ > 64 * 1024)) {
        input_.erase(0, input_start_);
        input_start_ = 0;
    }
}

// Gives the next whole line without its line end, or nothing when none is complete. Lines that are
// too long are dealt with here and do not reach the caller.
std::optional<std::string> Session::next_line(std::string& out) {
    for (;;) {
        const std::size_t end = input_.find('\n', input_start_);
        // Both limits include the line end. An article line may be as long as a whole article,
        // since take_article_line() checks the total.
        const std::size_t limit = article_ ? settings_.longest_article + 2 : longest_command_line;
        if (end == std::string::npos) {
            // A line longer than any that is taken: what came of it is dropped now, and the
            // rest up to its end when it comes.
            if (input_.size() - input_start_ >= limit) {
                // Dropping the bytes at once bounds what a client that never ends its line can
                // make the session hold.
                input_start_ = input_.size();
                // The flag keeps it to one reply however many pieces the line comes in.
                if (!discarding_) {
                    discarding_ = true;
                    if (article_) {
                        // No reply yet: the client is still sending and expects its answer after
                        // the final dot, where finish_article() gives it.
                        article_->too_large = true;
                    } else {
                        reply(out, "501 command line too long");
                    }
                }
            }
            return std::nullopt;
        }
        std::string line = input_.substr(input_start_, end - input_start_);
        input_start_ = end + 1;
        // This is the tail of a line already refused. Returned as a line, it would be run as a
        // command or stored as article text.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        // A bare line feed ends a line too, so the carriage return is optional.
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        // Catches a long line that came together with its end. With a limit of 512, 510 characters
        // pass and 511 are refused.
        if (!article_ && line.size() + 2 > longest_command_line) {
            reply(out, "501 command line too long");
            continue;
        }
        return line;
    }
}

void Session::run_command(const std::string& line, std::string& out) {
    const std::optional<CommandLine> command = parse_command_line(line);
    if (!command) {
        reply(out, "501 empty command");
        return;
    }
    // Counts unknown commands and those with wrong arguments too, but not empty lines or article
    // text.
    ++commands_;
    const std::string& verb = command->verb;
    const std::vector<std::string>& arguments = command->arguments;
    if (verb == "CAPABILITIES") {
        capabilities(out);
    } else if (verb == "MODE") {
        if (arguments.size() == 1 && upper_case(arguments[0]) == "READER") {
            reply(out, settings_.posting ? "200 posting allowed" : "201 no posting");
        } else {
            reply(out, "501 only MODE READER is known");
        }
    } else if (verb == "LIST") {
        list(arguments, out);
    } else if (verb == "GROUP" || verb == "LISTGROUP") {
        group(arguments, verb == "LISTGROUP", out);
    } else if (verb == "ARTICLE" || verb == "HEAD" || verb == "BODY" || verb == "STAT") {
        article(verb, arguments, out);
    } else if (verb == "NEXT" || verb == "LAST") {
        if (!arguments.empty()) {
            reply(out, "501 " + verb + " takes no argument");
        } else {
            step(verb == "NEXT", out);
        }
    } else if (verb == "OVER" || verb == "XOVER") {
        over(arguments, out);
    } else if (verb == "DATE") {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        // The result is 18 characters, the code and blank and then 14 digits in UTC, so the buffer
        // has room to spare.
        std::strftime(text, sizeof text, "111 %Y%m%d%H%M%S", &utc);
        reply(out, text);
    } else if (verb == "HELP") {
        out += help_text;
    } else if (verb == "NEWGROUPS") {
        // Areas carry no date of making: no group is reported as new.
        if (arguments.size() < 2 || arguments.size() > 3 ||
            !(digits(arguments[0], 6) || digits(arguments[0], 8)) || !digits(arguments[1], 6) ||
            (arguments.size() == 3 && upper_case(arguments[2]) != "GMT")) {
            reply(out, "501 NEWGROUPS [yy]yymmdd hhmmss [GMT]");
        } else {
            // The date is checked for its form only and then not used; the list is empty for any
            // date.
            reply(out, "231 list of new newsgroups follows");
            reply(out, ".");
        }
    } else if (verb == "AUTHINFO") {
        // The value is cut from the raw line because the split arguments would break a password at
        // its blanks.
        authinfo(arguments, text_after_words(line, 2), out);
    } else if (verb == "POST") {
        post(out);
    } else if (verb == "QUIT") {
        reply(out, "205 closing connection");
        // Lines the client sent after QUIT stay unanswered, as produce() stops on this flag.
        closing_ = true;
    } else {
        reply(out, "500 unknown command");
    }
}

void Session::capabilities(std::string& out) const {
    reply(out, "101 capability list follows");
    reply(out, "VERSION 2");
    reply(out, std::string("IMPLEMENTATION msgbase ") + project_version);
    reply(out, "READER");
    reply(out, "OVER");
    reply(out, "LIST ACTIVE NEWSGROUPS OVERVIEW.FMT");
    if (settings_.posting) {
        // The answer changes with the login: AUTHINFO is offered before it and POST after it, so a
        // client has to ask again once it is accepted.
        reply(out, user_.empty() ? "AUTHINFO USER" : "POST");
    }
    reply(out, ".");
}

// Built in one go, unlike the lists of continue_listing(). The 215 line is sent only once the
// keyword is known, so an error stays a single line with no dot after it.
void Session::list(const std::vector<std::string>& arguments, std::string& out) const {
    const std::string keyword = arguments.empty() ? "ACTIVE" : upper_case(arguments[0]);
    if (arguments.size() > 2 || (keyword == "OVERVIEW.FMT" && arguments.size() > 1)) {
        reply(out, "501 too many arguments");
        return;
    }
    const std::string wildmat = arguments.size() == 2 ? arguments[1] : "*";
    if (keyword == "OVERVIEW.FMT") {
        reply(out, "215 order of fields in overview database");
        for (const char* field : overview_format) {
            reply(out, field);
        }
    } else if (keyword == "ACTIVE") {
        reply(out, "215 list of newsgroups follows");
        for (const Group& group : groups_) {
            if (!wildmat_matches(wildmat, group.name)) {
                continue;
            }
            // A view of its own for each group leaves the selected group's view_ alone. A failed
            // open is ignored, so the group is listed all the same.
            GroupView view;
            std::string ignored;
            view.open(group.area, ignored);
            // High comes before low here, the other way round than in the reply to GROUP.
            reply(out, group.name + " " + std::to_string(view.high()) + " " +
                           std::to_string(view.low()) + (settings_.posting ? " y" : " n"));
        }
    } else if (keyword == "NEWSGROUPS") {
        reply(out, "215 list of newsgroup descriptions follows");
        for (const Group& group : groups_) {
            if (wildmat_matches(wildmat, group.name)) {
                reply(out, group.name + "\tFidoNet " + (group.echo ? "echo" : "mail") + " area " +
                               group.tag);
            }
        }
    } else {
        reply(out, "501 unknown LIST keyword");
        return;
    }
    reply(out, ".");
}

// An unknown name changes nothing: the group selected before, its view and the current article
// stay.
bool Session::select_group(const std::string& name) {
    const auto found = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const Group& group) { return group.name == name; });
    if (found == groups_.end()) {
        return false;
    }
    group_ = static_cast<std::size_t>(found - groups_.begin());
    std::string problem;
    // An area not made yet (no post so far) is an empty group.
    view_.open(found->area, problem);
    // Zero means no current article. The low number will not do for an empty group, where it is
    // one above the high number and names no article.
    current_ = view_.count() > 0 ? view_.low() : 0;
    return true;
}

void Session::group(const std::vector<std::string>& arguments, bool listing, std::string& out) {
    if (arguments.size() > (listing ? 2u : 1u) || (!listing && arguments.empty())) {
        reply(out, listing ? "501 LISTGROUP [newsgroup [range]]" : "501 GROUP newsgroup");
        return;
    }
    // LISTGROUP without a range lists the whole group.
    ArticleRange range{1, 0xFFFFFFFF};
    if (arguments.size() == 2) {
        const std::optional<ArticleRange> given = parse_range(arguments[1]);
        if (!given) {
            reply(out, "501 not a range");
            return;
        }
        // The range is read before the group is selected, so a bad one leaves the selection as it
        // was.
        range = *given;
    }
    if (!arguments.empty() && !select_group(arguments[0])) {
        reply(out, "411 no such newsgroup");
        return;
    }
    // Reached with nothing selected only by LISTGROUP without a name, which otherwise lists the
    // selected group and keeps the current article.
    if (!group_) {
        reply(out, "412 no newsgroup selected");
        return;
    }
    // An empty group is "0 high+1 high".
    const std::string counts = std::to_string(view_.count()) + " " + std::to_string(view_.low()) +
                               " " + std::to_string(view_.high()) + " " + groups_[*group_].name;
    if (!listing) {
        reply(out, "211 " + counts + " group selected");
        return;
    }
    reply(out, "211 " + counts + " list follows");
    // Only noted here; produce() sends the numbers through continue_listing(). A range without
    // articles gives just the final dot.
    listing_ = Listing{false, range.first, range.last};
}

// Looks an article up without changing the selected group or the current article. An id that
// carries group and uid leads straight to one message; any other is looked for in every group that
// opens, until one has it.
std::optional<Session::Found> Session::find_by_id(const std::string& id) const {
    if (const std::optional<StableId> stable = parse_stable_message_id(id)) {
        const auto group = std::find_if(groups_.begin(), groups_.end(),
                                        [&](const Group& g) { return g.name == stable->group; });
        if (group == groups_.end()) {
            return std::nullopt;
        }
        // Both are elements of groups_, so equal addresses mean the same group. Its open view_ is
        // then used instead of opening the area again.
        const bool current = group_ && &groups_[*group_] == &*group;
        GroupView other;
        std::string ignored;
        if (!current && !other.open(group->area, ignored)) {
            return std::nullopt;
        }
        const GroupView& view = current ? view_ : other;
        Found found;
        found.group = group->name;
        // An article's number is its uid.
        if (!view.read(stable->uid, found.message) ||
            kludge_message_id(found.message.control, "MSGID:")) {
            return std::nullopt;
        }
        // The number is 0 outside the selected group, where it would mean nothing to the client.
        found.number = current ? stable->uid : 0;
        return found;
    }
    // Ids from MSGID kludges: the current group first, then the others.
    std::vector<std::size_t> order;
    // With three groups and the second selected, the order is 1, 0, 2. The first group holding the
    // id wins, so a message present in several gets a usable number if the selected group has it.
    if (group_) {
        order.push_back(*group_);
    }
    for (std::size_t index = 0; index < groups_.size(); ++index) {
        if (!group_ || index != *group_) {
            order.push_back(index);
        }
    }
    for (const std::size_t index : order) {
        const bool current = group_ && index == *group_;
        GroupView other;
        std::string ignored;
        if (!current && !other.open(groups_[index].area, ignored)) {
            continue;
        }
        Found found;
        found.group = groups_[index].name;
        if (const std::optional<std::uint32_t> number =
                message_ids_->find(index, current ? view_ : other, id, found.message)) {
            found.number = current ? *number : 0;
            return found;
        }
    }
    return std::nullopt;
}

void Session::article(const std::string& verb, const std::vector<std::string>& arguments,
                      std::string& out) {
    if (arguments.size() > 1) {
        reply(out, "501 " + verb + " [message-id|number]");
        return;
    }
    std::optional<Found> found;
    if (!arguments.empty() && arguments[0].starts_with('<')) {
        if (!is_message_id(arguments[0])) {
            reply(out, "501 not a message-id");
            return;
        }
        // Found by id, the article does not become the current one; only the branch by number
        // moves current_.
        found = find_by_id(arguments[0]);
        if (!found) {
            reply(out, "430 no article with that message-id");
            return;
        }
    } else {
        std::uint32_t number = current_;
        if (!arguments.empty()) {
            const std::optional<std::uint32_t> given = parse_article_number(arguments[0]);
            if (!given) {
                reply(out, "501 not an article number");
                return;
            }
            number = *given;
        }
        if (!group_) {
            reply(out, "412 no newsgroup selected");
            return;
        }
        if (number == 0) {
            reply(out, "420 current article number is invalid");
            return;
        }
        found.emplace();
        found->number = number;
        found->group = groups_[*group_].name;
        if (!view_.read(number, found->message)) {
            reply(out, arguments.empty() ? "420 current article number is invalid"
                                         : "423 no article with that number");
            return;
        }
        // Set only after the read succeeded, so a number that fails leaves the current article in
        // place. STAT moves it as well.
        current_ = number;
    }
    if (verb == "STAT") {
        reply(out, "223 " + std::to_string(found->number) + " " +
                       article_message_id(found->message, found->group));
        return;
    }
    const Article formatted = format_article(found->message, found->group);
    const std::string identity = std::to_string(found->number) + " " + formatted.message_id;
    // ARTICLE sets both flags, HEAD and BODY one each. STAT has already returned, without the cost
    // of formatting and without a final dot.
    const bool head = verb != "BODY";
    const bool body = verb != "HEAD";
    reply(out, (verb == "ARTICLE" ? "220 " : head ? "221 " : "222 ") + identity);
    if (head) {
        append_dot_stuffed(out, formatted.head);
    }
    // The empty line parts head and body, so it is sent only when both are.
    if (head && body) {
        out += "\r\n";
    }
    if (body) {
        append_dot_stuffed(out, formatted.body);
    }
    reply(out, ".");
}

// The current article moves only to a message that could be read. At either end it stays, so a
// repeated NEXT gives 421 again and LAST still works from there.
void Session::step(bool forward, std::string& out) {
    if (!group_) {
        reply(out, "412 no newsgroup selected");
        return;
    }
    if (current_ == 0) {
        reply(out, "420 current article number is invalid");
        return;
    }
    // A message that cannot be read (killed since the group was selected) is stepped over.
    for (std::optional<std::uint32_t> number = forward ? view_.next_after(current_)
                                                       : view_.previous_before(current_);
         number; number = forward ? view_.next_after(*number) : view_.previous_before(*number)) {
        WholeMessage message;
        if (view_.read(*number, message)) {
            current_ = *number;
            reply(out, "223 " + std::to_string(*number) + " " +
                           article_message_id(message, groups_[*group_].name) +
                           " article selected");
            return;
        }
    }
    reply(out,
          forward ? "421 no next article in this group" : "422 no previous article in this group");
}

void Session::over(const std::vector<std::string>& arguments, std::string& out) {
    if (arguments.size() > 1) {
        reply(out, "501 OVER [range|message-id]");
        return;
    }
    if (!arguments.empty() && arguments[0].starts_with('<')) {
        if (!is_message_id(arguments[0])) {
            reply(out, "501 not a message-id");
            return;
        }
        const std::optional<Found> found = find_by_id(arguments[0]);
        if (!found) {
            reply(out, "430 no article with that message-id");
            return;
        }
        // One message is answered at once and needs no listing_. Its number is 0 unless it lies in
        // the selected group.
        reply(out, "224 overview information follows");
        overview_.append_line(out, found->number, found->message, found->group);
        reply(out, ".");
        return;
    }
    std::optional<ArticleRange> range;
    if (!arguments.empty()) {
        range = parse_range(arguments[0]);
        if (!range) {
            reply(out, "501 not a range");
            return;
        }
    }
    if (!group_) {
        reply(out, "412 no newsgroup selected");
        return;
    }
    if (!range) {
        if (current_ == 0) {
            reply(out, "420 current article number is invalid");
            return;
        }
        // Without an argument the current article is a range of one, such as 7 to 7. OVER does not
        // move the current article.
        range = ArticleRange{current_, current_};
    }
    // Asks for one number only, to learn whether there is any. This must come before the 224 line,
    // after which 423 can no longer be sent.
    if (view_.numbers(range->first, range->last, 1).empty()) {
        reply(out, "423 no articles in that range");
        return;
    }
    reply(out, "224 overview information follows");
    listing_ = Listing{true, range->first, range->last};
}

// Sends one step of the list and remembers where to go on. For 1 to 200 with no gaps the steps are
// 1-64, 65-128, 129-192 and 193-200; the last has only 8 numbers, which ends the list.
void Session::continue_listing(std::string& out) {
    Listing& listing = *listing_;
    const std::vector<std::uint32_t> numbers =
        listing.next <= listing.last ? view_.numbers(listing.next, listing.last, listing_step)
                                     : std::vector<std::uint32_t>{};
    WholeMessage message;
    for (const std::uint32_t number : numbers) {
        if (!listing.overview) {
            // LISTGROUP prints numbers without reading the messages; OVER leaves out those it
            // cannot read.
            reply(out, std::to_string(number));
        } else if (view_.read(number, message)) {
            overview_.append_line(out, number, message, groups_[*group_].name);
        }
        // Moved on even for a message that could not be read, so the next step does not meet it
        // again.
        listing.next = number + 1;
        // At the last number of the range it goes on to the final dot even with the budget spent.
        if (out.size() >= settings_.output_budget && number < listing.last) {
            return;
        }
    }
    // A step that is not full has reached the end of the articles. A full one is the end only if
    // it got to the last number; otherwise the next call looks for more and may find just the dot
    // to send.
    if (numbers.size() < listing_step || listing.next > listing.last) {
        reply(out, ".");
        listing_.reset();
    }
}

void Session::authinfo(const std::vector<std::string>& arguments, const std::string& value,
                       std::string& out) {
    if (!settings_.posting) {
        reply(out, "503 authentication is only for posting, which is not offered");
        return;
    }
    if (arguments.size() < 2) {
        reply(out, "501 AUTHINFO USER name | AUTHINFO PASS password");
        return;
    }
    // A login holds for the rest of the connection and cannot be changed.
    if (!user_.empty()) {
        reply(out, "502 already authenticated");
        return;
    }
    const std::string part = upper_case(arguments[0]);
    if (part == "USER") {
        // Any name gets 381, known or not. A second USER before PASS replaces the first.
        pending_user_ = value;
        reply(out, "381 password required");
        return;
    }
    if (part != "PASS") {
        reply(out, "501 AUTHINFO USER name | AUTHINFO PASS password");
        return;
    }
    if (pending_user_.empty()) {
        reply(out, "482 AUTHINFO USER first");
        return;
    }
    if (password_accepted(settings_.password_file, pending_user_, value)) {
        user_ = pending_user_;
        reply(out, "281 authentication accepted");
        return;
    }
    // The client must send USER again before another PASS.
    pending_user_.clear();
    reply(out, "481 authentication failed");
    // Counted over the whole connection, whatever the names. With 3 allowed, the third failure
    // still gets its 481 and then the connection closes.
    if (++failed_logins_ >= settings_.failed_logins_allowed) {
        closing_ = true;
    }
}

void Session::post(std::string& out) {
    if (!settings_.posting) {
        reply(out, "440 posting not permitted");
        return;
    }
    if (user_.empty()) {
        reply(out, "480 authentication required (AUTHINFO USER and PASS)");
        return;
    }
    reply(out, "340 send article to be posted, ended by a line of one dot");
    // From here on lines are article text, even one that reads QUIT, until a line of one dot.
    article_ = ReceivedArticle{};
}

void Session::take_article_line(const std::string& line, std::string& out) {
    if (line == ".") {
        finish_article(out);
        return;
    }
    ReceivedArticle& article = *article_;
    // Undoes the dot-stuffing: "..sig" is stored as ".sig". The lone dot was handled above.
    const std::string_view text = line.starts_with('.') ? std::string_view(line).substr(1) : line;
    if (article.lines.size() + text.size() + 2 > settings_.longest_article) {
        // The text is no longer stored but still read up to the dot; otherwise the rest of the
        // article would be run as commands.
        article.too_large = true;
    }
    if (!article.too_large) {
        article.lines.append(text).append("\r\n");
    }
}

void Session::finish_article(std::string& out) {
    const ReceivedArticle article = std::move(*article_);
    // Back to commands and their shorter line limit, whether the article is taken or refused.
    article_.reset();
    if (article.too_large) {
        reply(out, "441 article too large (at most " + std::to_string(settings_.longest_article) +
                       " bytes)");
        log_("post by " + user_ + " refused: too large");
        return;
    }
    article_to_post_ = std::move(article.lines);
    // No reply here: it comes from finish_post(). Until then produce() takes no line, so answers
    // keep the order of the commands.
    awaiting_post_ = true;
}

// Hands over the article once; a further call gives nothing. The session stays on hold until
// finish_post().
std::optional<std::string> Session::take_post() {
    std::optional<std::string> article = std::move(article_to_post_);
    // A moved-from optional still counts as holding a value, so without the reset the next call
    // would return an article again.
    article_to_post_.reset();
    return article;
}

// To be called once the post is done, before produce() runs again. Commands that came in meanwhile
// are still in the input, and has_work() reports them from now on.
void Session::finish_post(const PostOutcome& outcome, std::string& out) {
    awaiting_post_ = false;
    if (!outcome.posted) {
        reply(out, "441 posting failed: " + outcome.problem);
        log_("post by " + user_ + " refused: " + outcome.problem);
        return;
    }
    // Counts accepted posts only.
    ++posts_;
    reply(out, "240 article received " + outcome.message_id);
    log_("post by " + user_ + " to " + outcome.group + ": " + outcome.message_id);
}

}  // namespace msgbase::cli::nntp
