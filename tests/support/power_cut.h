// A platform layer that simulates a power cut. It keeps, for every file, the writes made since
// that file was last committed, and the names made or removed since their directory was last
// committed. At the cut it decides, by a seeded random choice, what of that reached the disk:
// each write is kept, dropped or torn (kept up to a sector boundary inside it), each name
// change kept or undone. The files are rewritten to what the disk would then hold and the
// process ends at once with power_cut_status, without cleanup: run it in a forked child.
//
// Files are known by device and inode, since one file is open on several handles. A file
// that existed before the layer was made is taken as committed as it then was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/platform_layer.h"

namespace msgbase::testing {

// The exit status of a process ended by a power cut.
inline constexpr int power_cut_status = 86;

// Disks write whole sectors: a torn write keeps the sectors before one of its boundaries.
inline constexpr std::uint64_t sector_size = 512;

class PowerCut final : public PlatformLayer {
  public:
    explicit PowerCut(std::uint64_t seed);
    ~PowerCut() override;

    // The cut comes just before the nth call that changes the disk or commits it (writes,
    // opens that create or truncate, removes, links, new directories, commits), counted from
    // the layer's making. A cut before any other call leaves what a cut before the next
    // change leaves, so only these are counted.
    void cut_at_change(std::uint64_t nth);
    // The cut comes just before the nth commit_file or commit_directory, which does not happen.
    void cut_at_commit(std::uint64_t nth);
    // Cuts the power now.
    [[noreturn]] void cut_now();

    // Changes and commits counted so far.
    std::uint64_t changes() const { return changes_; }
    std::uint64_t commits() const { return commits_; }

  private:
    using Identity = std::pair<dev_t, ino_t>;

    // A write since the file's last commit; one that sets the end leaves the file `offset`
    // long.
    struct Write {
        std::uint64_t offset;
        std::string bytes;
        bool sets_end;
    };
    struct PendingFile {
        int handle;  // a handle of the layer's own, on a description of its own (so that it
                     // holds no lock of the library's), for the rewrite at the cut
        std::string committed;  // the contents at the last commit
        std::vector<Write> writes;
    };
    // A name made or removed since its directory's last commit.
    struct NameChange {
        std::string path;  // absolute
        Identity directory;
        enum class Kind { made_file, made_directory, removed_file, renamed } kind;
        std::string contents;   // of a removed file, or of one a rename replaced, as committed
        std::string from;       // of a rename: the name the file had; empty otherwise
        bool replaced = false;  // of a rename: a file of the new name was replaced
    };

    void change();
    void commit();
    // The pending file of a handle, made with its contents as they are now when it has none.
    PendingFile* pending_of(int handle);
    void note_made(const std::string& path, NameChange::Kind kind);
    // The contents a file's name would show after a cut that drops all pending writes.
    std::string committed_contents(const std::string& path);
    // What the disk holds of a file after the cut's choices of its writes.
    std::string disk_contents(const PendingFile& file);

    int open_file(const char* path, unsigned flags) override;
    std::int64_t write_file(int handle, const void* buffer, std::size_t count) override;
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override;
    int remove_file(const char* path) override;
    int link_file(const char* existing, const char* new_name) override;
    int rename_file(const char* existing, const char* new_name) override;
    int make_directory(const char* path) override;
    int commit_file(int handle) override;
    int commit_directory(const char* path) override;

    std::mt19937_64 random_;
    std::uint64_t changes_ = 0;
    std::uint64_t commits_ = 0;
    std::uint64_t cut_change_ = 0;  // 0: no cut planned
    std::uint64_t cut_commit_ = 0;
    // Pending files in the order of their first pending write, so that a seed decides the
    // same way in every run, whatever inode numbers the files get.
    std::vector<PendingFile> files_;
    std::map<Identity, std::size_t> file_index_;
    std::vector<NameChange> names_;
};

struct CutPlan {
    std::uint64_t seed = 1;
    std::uint64_t at_change = 0;  // 0: no cut at a change
    std::uint64_t at_commit = 0;  // 0: no cut at a commit
};

// Runs `work` in a forked child under a PowerCut of the plan, and cuts the power when `work`
// returns if it has not been cut before. The child's exit status, or -1 when it did not exit.
int run_until_power_cut(const CutPlan& plan, const std::function<void()>& work);

}  // namespace msgbase::testing
