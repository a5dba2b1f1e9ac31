/*
 * Each file helper takes its path from scratch_dir(), so whichever runs first creates the
 * directory and registers its removal. Failing to create it or to open a file for writing aborts
 * the process, while errors during removal at exit are dropped.
 */
#include "fuzz/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/platform_layer.h"

namespace msgbase::fuzz {

namespace {

namespace fs = std::filesystem;

std::string make_scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "msgbase-fuzz-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// Commits that succeed without syncing.
class UnsyncedCommits final : public testing::PlatformLayer {
    int commit_file(int) override { return 0; }
    int commit_directory(const char*) override { return 0; }
};

void remove_scratch_dir() {
    // With an error_code, remove_all reports file system errors without throwing; an exception
    // leaving an exit handler would terminate the process.
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
}

}  // namespace

const std::string& scratch_dir() {
    // Kept alive to the end of the process, for the exit handler that removes it.
    static const std::string* const path = [] {
        const auto* made = new std::string(make_scratch_dir());
        std::atexit(remove_scratch_dir);
        return made;
    }();
    return *path;
}

void skip_commits() {
    // In force to the end of the process.
    static UnsyncedCommits unsynced;
}

void clear_scratch_dir() {
    // Only the entries go; the directory stays, since its cached path is never made again.
    for (const auto& entry : fs::directory_iterator(scratch_dir())) {
        fs::remove_all(entry.path());
    }
}

std::string write_scratch_file(const std::string& name, const std::string& bytes) {
    const std::string path = scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

std::string read_scratch_file(const std::string& name) {
    std::ifstream in(scratch_dir() + "/" + name, std::ios::binary);
    // A stream that failed to open yields the end iterator at once, so a missing file reads like
    // an empty one.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace msgbase::fuzz
