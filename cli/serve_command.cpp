// serve [FILE]: the areas of an area definition file as newsgroups over NNTP; passwd FILE
// USER: a user of the posting password file.
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/decimal_argument.h"
#include "cli/escape.h"
#include "cli/nntp/group_list.h"
#include "cli/nntp/passwords.h"
#include "cli/nntp/post_office.h"
#include "cli/nntp/server.h"
#include "msgbase/address.h"
#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli {

namespace {

constexpr char serve_command[] = "serve";
constexpr char passwd_command[] = "passwd";

// A decimal option within [1, most]; value is left alone when it is not given.
bool number_option(const ParsedOptions& options, std::string_view name, std::uint32_t most,
                   std::uint32_t& value, std::string& problem) {
    const std::optional<std::string> text = options.value(name);
    if (!text) {
        return true;
    }
    // The caller sets its default in value before the call, since value is assigned only after the
    // text has passed. For --idle-timeout, 0 and 86401 are both refused with a message giving the
    // range.
    const std::optional<std::uint32_t> number = decimal_argument(*text, 1, most);
    if (!number) {
        problem = std::string(name) + " takes a number from 1 to " + std::to_string(most);
        return false;
    }
    value = *number;
    return true;
}

// Fills server and post from the options and stops at the first problem. On false both may be half
// filled, so run_serve drops them. --posting brings two further requirements, --passwords and
// --address, checked at different points below.
bool server_settings(const ParsedOptions& options, nntp::ServerSettings& server,
                     nntp::PostSettings& post, std::string& problem) {
    // Without --listen, server keeps the listen address it was constructed with. The rejected text
    // is passed through terminal_line before it goes into a message.
    if (const auto listen = options.value("--listen");
        listen && !nntp::parse_listen_address(*listen, server)) {
        problem = terminal_line(*listen) + " is not ADDRESS:PORT";
        return false;
    }
    server.posting = options.has("--posting");
    server.posting_from_anywhere = options.has("--posting-from-anywhere");
    // --passwords is looked at only under --posting; given alone, it is ignored here without a
    // message.
    if (server.posting) {
        const auto passwords = options.value("--passwords");
        if (!passwords) {
            problem = "--posting needs --passwords FILE (msgbase passwd adds users to it)";
            return false;
        }
        server.session.password_file = *passwords;
    }
    // These defaults stand unless number_option overwrites them: ten minutes of idling, with a day
    // (86400 seconds) as the longest that can be asked for.
    std::uint32_t idle_seconds = 600;
    std::uint32_t longest_article = nntp::default_longest_article;
    if (!number_option(options, "--idle-timeout", 86400, idle_seconds, problem) ||
        !number_option(options, "--longest-article", largest_message_part, longest_article,
                       problem)) {
        return false;
    }
    server.idle_timeout = std::chrono::seconds(idle_seconds);
    server.session.longest_article = longest_article;
    // An address is checked whenever it is given, even without --posting; only its absence depends
    // on posting.
    if (const auto address = options.value("--address")) {
        std::uint16_t zone = 0, net = 0, node = 0, point = 0;
        parse_address(address->c_str(), &zone, &net, &node, &point);
        // A zone still 0 after parsing counts as missing, which is why the parts start at 0. The
        // slash is looked for in the text itself, because a node of 0 is accepted: 2:280 is
        // refused for having no node, while 2:280/0 gets past this test.
        if (zone == 0 || address->find('/') == std::string::npos) {
            problem = terminal_line(*address) + " is not a FidoNet address ZONE:NET/NODE[.POINT]";
            return false;
        }
        post.address = NetAddress{zone, net, node, point};
    } else if (server.posting) {
        problem = "--posting needs --address ZONE:NET/NODE, this system's FidoNet address";
        return false;
    }
    post.charset = options.value("--charset").value_or("UTF-8");
    post.origin = options.value("--origin").value_or("");
    return true;
}

}  // namespace

// Checks the options and reads the area file before the interface is opened, so the early returns
// have nothing to close. Keep new checks that can fail above open_interface, or pair them with
// close_interface.
int run_serve(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() > 1) {
        return report_failure(sinks.err, serve_command, "takes at most one area file");
    }
    const std::string area_file =
        options.positionals.empty() ? default_area_file : options.positionals.front();
    nntp::ServerSettings server;
    nntp::PostSettings post;
    std::string problem;
    if (!server_settings(options, server, post, problem)) {
        return report_failure(sinks.err, serve_command, problem);
    }
    nntp::GroupNaming naming{options.value("--group-prefix").value_or(""),
                             options.value("--group-names").value_or("")};
    std::vector<nntp::Group> groups;
    std::vector<std::string> warnings;
    // Warnings gathered here are printed only once reading has succeeded; on failure just the
    // problem is reported.
    if (!nntp::read_groups(area_file, naming, groups, warnings, problem)) {
        return report_failure(sinks.err, serve_command, problem);
    }
    if (server.posting && server.posting_from_anywhere) {
        warnings.push_back(
            "posting from anywhere: AUTHINFO passwords cross the network in the "
            "clear, so take posts from other hosts over a trusted network or a "
            "TLS tunnel only");
    }
    // The result of report_failure is dropped on purpose here: a warning is printed like a
    // failure, but serving goes on and the exit status is unaffected.
    for (const std::string& warning : warnings) {
        report_failure(sinks.err, serve_command, warning);
    }
    InterfaceSettings interface {};
    interface.default_zone = area_default_zone;
    open_interface(interface);
    // Built whether or not posting is on; the null pointer passed to serve is what turns posting
    // off. groups and post are locals of this function, so they last for the whole serve call.
    nntp::PostOffice post_office(groups, post);
    const bool served =
        nntp::serve(groups, server, server.posting ? &post_office : nullptr, sinks.err, problem);
    // The outcome is kept in served so that the interface is closed after a failed serve as well
    // as a good one.
    close_interface();
    return served ? command_succeeded : report_failure(sinks.err, serve_command, problem);
}

int run_passwd(const ParsedOptions& options, Sinks sinks) {
    if (options.positionals.size() != 2) {
        return report_failure(sinks.err, passwd_command, "needs FILE and USER");
    }
    std::string password;
    // getline takes off the newline, and a last line without one still counts. End of input and an
    // empty first line are both failures, so neither reaches the password file.
    if (!std::getline(std::cin, password) || password.empty()) {
        return report_failure(sinks.err, passwd_command,
                              "reads the password from the first line of standard input");
    }
    // Input with CRLF line ends leaves a carriage return behind, which would become part of the
    // password: "abc\r" is stored as "abc".
    if (password.ends_with('\r')) {
        password.pop_back();
    }
    std::string problem;
    if (!nntp::set_password(options.positionals[0], options.positionals[1], password, problem)) {
        return report_failure(sinks.err, passwd_command, problem);
    }
    return command_succeeded;
}

}  // namespace msgbase::cli
