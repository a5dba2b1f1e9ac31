/*
 * Keeps the posting users' passwords in a text file, as hashes, and checks a given password
 * against them. Both public calls first test the user name, because the name becomes the start of
 * a line, then read the whole file through lines_of. Checking hashes the given password with the
 * stored hash as the setting and compares the results; setting makes a fresh salt, rebuilds the
 * file's content in memory and swaps it in by a rename. No state is held between calls.
 */
#include "cli/nntp/passwords.h"

#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "cli/escape.h"

namespace msgbase::cli::nntp {

namespace {

constexpr std::size_t longest_user_name = 64;
constexpr char hash_method[] = "$y$";

// The hash of a password under the setting (a salt, or a stored hash); empty on failure.
std::string hash_of(std::string_view password, const std::string& setting) {
    // crypt_data is large, so it lives on the heap; make_unique also zeroes it, which crypt_r
    // needs before its first use.
    const auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const char* hashed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    // On failure crypt_r may return a string starting with '*' instead of a null pointer; no real
    // hash starts so.
    if (hashed == nullptr || hashed[0] == '*') {
        return "";
    }
    return hashed;
}

// Equal strings, in a time that does not tell how much of them matched.
bool same_bytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool valid_user_name(std::string_view user) {
    if (user.empty() || user.size() > longest_user_name) {
        return false;
    }
    for (const char c : user) {
        // Bytes from 0x80 up are refused whether char is signed (they are negative) or unsigned.
        // Line ends are refused too, so a name cannot start a second line in the file.
        if (c <= 0x20 || c >= 0x7F || c == ':') {
            return false;
        }
    }
    return true;
}

bool password_accepted(const std::string& path, std::string_view user, std::string_view password) {
    if (!valid_user_name(user)) {
        return false;
    }
    const std::string prefix = std::string(user) + ":";
    for (const std::string& line : lines_of(path)) {
        if (line.starts_with(prefix)) {
            const std::string stored = line.substr(prefix.size());
            // A stored hash carries its method and salt in front, so the right password hashed
            // under it gives the same string again. The first line of the user decides. An empty
            // hash is refused beforehand, since hash_of also gives an empty string when it fails.
            return !stored.empty() && same_bytes(hash_of(password, stored), stored);
        }
    }
    return false;
}

bool set_password(const std::string& path, const std::string& user, std::string_view password,
                  std::string& problem) {
    if (!valid_user_name(user)) {
        problem = "the user name is 1 to 64 printable bytes without ':' or space";
        return false;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The count 0 takes the method's default cost, and the null pointer has the library fetch the
    // random bytes itself.
    if (crypt_gensalt_rn(hash_method, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        problem = std::string("cannot make a salt: ") + std::strerror(errno);
        return false;
    }
    const std::string hash = hash_of(password, salt);
    if (hash.empty()) {
        problem = "cannot hash the password";
        return false;
    }
    std::string content;
    bool replaced = false;
    for (const std::string& line : lines_of(path)) {
        if (line.starts_with(user + ":")) {
            content += user + ":" + hash + "\n";
            replaced = true;
        } else {
            content += line + "\n";
        }
    }
    if (!replaced) {
        content += user + ":" + hash + "\n";
    }
    // In the same directory, so that the rename stays within one file system and readers see the
    // old file or the new one, not a part.
    const std::string temporary = path + ".new";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        problem = "cannot write " + terminal_line(temporary) + ": " + std::strerror(errno);
        return false;
    }
    // The data is forced to disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    const bool written =
        ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        ::fsync(file) == 0;
    // Saved because close may change errno.
    const int write_error = errno;
    ::close(file);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        problem = "cannot write " + terminal_line(path) + ": " +
                  std::strerror(written ? errno : write_error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace msgbase::cli::nntp
