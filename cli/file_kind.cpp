/*
 * Asks the platform for the kind of a path and words a mismatch as a suffix, colon first, that a
 * caller can append to its own failure line.
 */
#include "cli/file_kind.h"

#include "support/platform.h"

namespace msgbase::cli {

namespace {

bool kind_of(const std::string& path, FileKind& kind) {
    FileInfo info{};
    // When this fails, both callers return an empty text, so nothing is added.
    if (platform().stat_path(path.c_str(), &info) != 0) {
        return false;
    }
    kind = info.kind;
    return true;
}

}  // namespace

std::string not_a_file(const std::string& path) {
    FileKind kind{};
    if (!kind_of(path, kind) || kind == FileKind::regular) {
        return {};
    }
    return kind == FileKind::directory ? ": it is a directory" : ": it is not a regular file";
}

std::string not_a_directory(const std::string& path) {
    FileKind kind{};
    return kind_of(path, kind) && kind != FileKind::directory ? ": it is not a directory" : "";
}

}  // namespace msgbase::cli
