/*
 * Makes the directories above an area from the top down. The path is cut back one component at a
 * time until an existing directory or an empty path is met, then each missing level is made and
 * committed on the way back.
 */
#include "tool/area_directories.h"

#include "support/files.h"
#include "support/platform.h"

namespace msgbase {

namespace {

// The directory that holds the path; empty when the path names none (a bare name, the root).
std::string parent_of(const std::string& path) {
    std::string parent = path;
    while (!parent.empty() && parent.back() == path_separator) {
        parent.pop_back();
    }
    // "base/mail/" has lost its last separator by now, so the cut falls before "mail" and leaves
    // "base".
    const std::size_t separator = parent.rfind(path_separator);
    if (separator == std::string::npos) {
        return {};
    }
    parent.resize(separator);
    // Doubled separators go too: "base//mail" gives "base", not "base/".
    while (!parent.empty() && parent.back() == path_separator) {
        parent.pop_back();
    }
    return parent;
}

bool is_directory(const std::string& path) {
    FileInfo info{};
    return platform().stat_path(path.c_str(), &info) == 0 && info.kind == FileKind::directory;
}

bool make_directory_and_parents(const std::string& directory) {
    if (directory.empty() || is_directory(directory)) {
        return true;
    }
    const std::string parent = parent_of(directory);
    if (!make_directory_and_parents(parent)) {
        return false;
    }
    const Platform& os = platform();
    if (os.make_directory(directory.c_str()) != 0) {
        // A failed make is no error if the directory is there by now.
        return is_directory(directory);
    }
    return os.commit_directory(parent.empty() ? "." : parent.c_str()) == 0;
}

}  // namespace

bool make_missing_parents(const std::string& area_path) {
    return make_directory_and_parents(parent_of(area_path));
}

}  // namespace msgbase
