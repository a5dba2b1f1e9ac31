// The password file of the posting users: one line "user:hash" each, the hash made by
// crypt(3) (yescrypt) with a salt of its own, so that the file holds no password.
#pragma once

#include <string>
#include <string_view>

namespace msgbase::cli::nntp {

// A user name: 1 to 64 printable ASCII bytes, no ':' and no space.
bool valid_user_name(std::string_view user);

// Whether the file holds the user with that password. The file is read at each call, so
// that a change shows without a restart; a file that cannot be read accepts no one.
bool password_accepted(const std::string& path, std::string_view user, std::string_view password);

// Gives the user that password: the line is added, or replaces the user's line. The file is
// written whole beside and renamed over the old one, readable by its owner alone. False with
// the problem when it could not be.
bool set_password(const std::string& path, const std::string& user, std::string_view password,
                  std::string& problem);

}  // namespace msgbase::cli::nntp
