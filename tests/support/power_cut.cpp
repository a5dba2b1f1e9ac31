/*
 * Simulates a loss of power beneath the code under test. PowerCut passes calls on to below() and
 * books the changes that no commit has yet covered: writes per file in files_, and names made,
 * renamed or removed in names_. Committing a file clears its writes, and committing a directory
 * clears the names in it. At a chosen change or commit, cut_now() rewrites the real files into a
 * state the disk could have been left in, drawing from a seeded generator, and ends the process.
 * run_until_power_cut() does this in a forked child, so the parent can examine what remains.
 */
#include "tests/support/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace msgbase::testing {

namespace {

// The layer keeps its books and makes the cut with the real calls, so that a layer above
// or below it neither counts nor fails them.

bool identity_of_path(const std::string& path, dev_t& device, ino_t& inode) {
    // Device and inode together name a file whatever path leads to it, so two spellings or two
    // links give the same identity. On failure the outputs are left as they were.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

// Reads by offset, so the position of the handle does not move. The result is empty if the handle
// cannot be examined, and shorter than the reported size if reading stops early.
std::string contents_of_handle(int handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

void write_whole(int handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t moved =
            ::pwrite(handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (moved <= 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    // Cuts off the tail when the file was longer than the new contents; the writes alone would
    // leave it.
    if (::ftruncate(handle, static_cast<off_t>(bytes.size())) != 0) {
        std::perror("power cut: ftruncate");
    }
}

std::string absolute(const std::string& path) {
    std::error_code ignored;
    // Works on the text of the path, so it also serves names that do not exist, and makes "a/../b"
    // and "b" compare equal. Symbolic links are not resolved.
    return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

std::string parent_of(const std::string& absolute_path) {
    return std::filesystem::path(absolute_path).parent_path().string();
}

}  // namespace

PowerCut::PowerCut(std::uint64_t seed) : random_(seed) {}

PowerCut::~PowerCut() {
    // These are the handles pending_of() opened for itself, never those of the callers.
    for (const PendingFile& file : files_) {
        ::close(file.handle);
    }
}

void PowerCut::cut_at_change(std::uint64_t nth) {
    // Counted from now: after 3 changes, an nth of 2 cuts at the fifth. An nth of 0 names a count
    // already passed, so it does not cut.
    cut_change_ = changes_ + nth;
}

void PowerCut::cut_at_commit(std::uint64_t nth) {
    cut_commit_ = commits_ + nth;
}

void PowerCut::change() {
    // Callers run this before passing their call on, so the change at which the cut comes is
    // itself never made.
    ++changes_;
    if (changes_ == cut_change_) {
        cut_now();
    }
}

void PowerCut::commit() {
    // A commit counts as a change too, so both counters advance and either plan can hit it. The
    // cut comes before anything is committed, leaving the writes or names at stake still pending.
    change();
    ++commits_;
    if (commits_ == cut_commit_) {
        cut_now();
    }
}

// Finds the books of the file behind a handle, or starts them with its present contents as the
// committed ones. It must therefore run before a write is passed on. It returns null when the file
// cannot be examined or reopened. The pointer goes stale as soon as files_ grows or shrinks.
PowerCut::PendingFile* PowerCut::pending_of(int handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        return nullptr;
    }
    const Identity identity{info.st_dev, info.st_ino};
    const auto found = file_index_.find(identity);
    if (found != file_index_.end()) {
        return &files_[found->second];
    }
    // Reopening through /proc gives a handle that can read and write even if the caller's cannot,
    // has its own position, outlives the caller's close and does not depend on the file's name.
    const int own = ::open(("/proc/self/fd/" + std::to_string(handle)).c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) {
        return nullptr;
    }
    file_index_[identity] = files_.size();
    files_.push_back({own, contents_of_handle(own), {}});
    return &files_.back();
}

void PowerCut::note_made(const std::string& path, NameChange::Kind kind) {
    const std::string full = absolute(path);
    // The directory is booked by identity, so commit_directory() finds its names however its path
    // is spelled.
    Identity directory;
    if (identity_of_path(parent_of(full), directory.first, directory.second)) {
        names_.push_back({full, directory, kind, {}, {}, false});
    }
}

std::string PowerCut::committed_contents(const std::string& path) {
    Identity identity;
    if (!identity_of_path(path, identity.first, identity.second)) {
        return {};
    }
    // A file with writes pending has its committed contents in the books. One without has nothing
    // uncommitted booked, so what it holds now is taken as committed.
    const auto found = file_index_.find(identity);
    if (found != file_index_.end()) {
        return files_[found->second].committed;
    }
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return {};
    }
    std::string bytes = contents_of_handle(handle);
    ::close(handle);
    return bytes;
}

int PowerCut::open_file(const char* path, unsigned flags) {
    // Opening with file_create counts as a change even if the file turns out to exist; a plain
    // open does not count.
    const bool changes = (flags & (file_create | file_truncate)) != 0;
    if (changes) {
        change();
    }
    struct stat info {};
    const bool existed = ::stat(path, &info) == 0;
    // Read before the call below, because the open itself would destroy these contents. An empty
    // file loses nothing by truncation and is left out.
    const std::string before = existed && (flags & file_truncate) && info.st_size > 0
                                   ? committed_contents(path)
                                   : std::string();
    const int handle = below().open_file(path, flags);
    if (handle < 0 || !changes) {
        return handle;
    }
    // The second look at the exact name matters: if the open below settled on a file in another
    // letter case, no new name was made and none is booked.
    if (!existed && ::stat(path, &info) == 0) {
        note_made(path, NameChange::Kind::made_file);
    } else if (existed && (flags & file_truncate) && info.st_size > 0) {
        struct stat opened {};
        // Asked before pending_of(), which adds the file and would make the answer always true. A
        // file added just now was read after the truncation, so its committed contents must be
        // replaced; one already in the books has the right ones.
        const bool tracked =
            ::fstat(handle, &opened) == 0 && file_index_.contains({opened.st_dev, opened.st_ino});
        PendingFile* file = pending_of(handle);
        if (file != nullptr) {
            if (!tracked) {
                file->committed = before;  // what the open's truncation replaced
            }
            file->writes.push_back({0, {}, true});
        }
    }
    return handle;
}

std::int64_t PowerCut::write_file(int handle, const void* buffer, std::size_t count) {
    change();
    // Taken before the write, since afterwards the position has moved past the bytes.
    const off_t here = ::lseek(handle, 0, SEEK_CUR);
    PendingFile* file = pending_of(handle);  // before the write: its contents as committed
    const std::int64_t moved = below().write_file(handle, buffer, count);
    if (file == nullptr || here < 0) {
        return moved;
    }
    const auto offset = static_cast<std::uint64_t>(here);
    // A sequential write of nothing sets the end of the file at the position. Zero bytes moved out
    // of a larger count is a failed write instead, and nothing is booked.
    if (count == 0 && moved == 0) {
        file->writes.push_back({offset, {}, true});
    } else if (moved > 0) {
        file->writes.push_back(
            {offset, std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(moved)),
             false});
    }
    return moved;
}

std::int64_t PowerCut::write_at(int handle, const void* buffer, std::size_t count,
                                std::uint64_t offset) {
    change();
    PendingFile* file = pending_of(handle);  // before the write: its contents as committed
    const std::int64_t moved = below().write_at(handle, buffer, count, offset);
    // Just the bytes that moved are booked, so a short write cannot put more on the simulated disk
    // than it wrote. A count of 0 books nothing, as a positioned write does not set the end.
    if (file != nullptr && moved > 0) {
        file->writes.push_back(
            {offset, std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(moved)),
             false});
    }
    return moved;
}

int PowerCut::remove_file(const char* path) {
    change();
    const std::string full = absolute(path);
    struct stat info {};
    const bool existed = ::stat(full.c_str(), &info) == 0;
    // Fetched while the file still has its name. The committed contents are kept, not the present
    // ones, because a removal that is undone brings back what the disk held.
    const std::string contents = existed ? committed_contents(full) : std::string();
    const int result = below().remove_file(path);
    if (result != 0 || !existed) {
        return result;
    }
    const auto made = std::find_if(names_.begin(), names_.end(), [&full](const NameChange& name) {
        return name.path == full && name.kind == NameChange::Kind::made_file;
    });
    if (made != names_.end()) {
        names_.erase(made);  // a name that never reached the disk leaves nothing to undo
        return result;
    }
    Identity directory;
    if (identity_of_path(parent_of(full), directory.first, directory.second)) {
        names_.push_back({full, directory, NameChange::Kind::removed_file, contents, {}, false});
    }
    return result;
}

int PowerCut::link_file(const char* existing, const char* new_name) {
    change();
    // Both names lead to one inode, whose pending writes are booked by identity, so the new name
    // alone needs booking.
    const int result = below().link_file(existing, new_name);
    if (result == 0) {
        note_made(new_name, NameChange::Kind::made_file);
    }
    return result;
}

int PowerCut::rename_file(const char* existing, const char* new_name) {
    change();
    const std::string from = absolute(existing);
    const std::string to = absolute(new_name);
    struct stat info {};
    const bool replaced = ::stat(to.c_str(), &info) == 0;
    // The rename discards the file at the new name, so its committed contents must be saved first.
    // The change is booked under the directory of the new name, and committing that directory
    // settles it.
    const std::string contents = replaced ? committed_contents(to) : std::string();
    const int result = below().rename_file(existing, new_name);
    Identity directory;
    if (result == 0 && identity_of_path(parent_of(to), directory.first, directory.second)) {
        names_.push_back({to, directory, NameChange::Kind::renamed, contents, from, replaced});
    }
    return result;
}

int PowerCut::make_directory(const char* path) {
    change();
    const int result = below().make_directory(path);
    if (result == 0) {
        note_made(path, NameChange::Kind::made_directory);
    }
    return result;
}

int PowerCut::commit_file(int handle) {
    commit();
    const int result = below().commit_file(handle);
    struct stat info {};
    // A failed commit leaves the writes pending, so a later cut can still lose them. Even a
    // successful one leaves names_ alone: a newly made file can lose its name until its directory
    // is committed.
    if (result != 0 || ::fstat(handle, &info) != 0) {
        return result;
    }
    const auto found = file_index_.find({info.st_dev, info.st_ino});
    if (found == file_index_.end()) {
        return result;
    }
    ::close(files_[found->second].handle);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(found->second));
    // Erasing shifts the later files down by one, so the stored indices are wrong from there on:
    // without file 1 of three, file 2 becomes file 1. The index is rebuilt from the handles.
    file_index_.clear();
    for (std::size_t index = 0; index < files_.size(); ++index) {
        struct stat own {};
        if (::fstat(files_[index].handle, &own) == 0) {
            file_index_[{own.st_dev, own.st_ino}] = index;
        }
    }
    return result;
}

int PowerCut::commit_directory(const char* path) {
    commit();
    const int result = below().commit_directory(path);
    Identity directory;
    if (result == 0 && identity_of_path(path, directory.first, directory.second)) {
        // Settles names directly in this directory, not those in directories below it. The
        // contents of the files stay pending.
        std::erase_if(names_,
                      [&directory](const NameChange& name) { return name.directory == directory; });
    }
    return result;
}

// Builds one possible state of the file by applying its pending writes in order to the committed
// contents. Each write is kept, dropped or torn by its own draw, so a later write can survive an
// earlier one that was lost.
std::string PowerCut::disk_contents(const PendingFile& file) {
    std::string disk = file.committed;
    for (const Write& write : file.writes) {
        std::uint64_t kept = write.bytes.size();
        switch (random_() % 3) {
            case 0:
                break;
            case 1:
                continue;  // dropped
            default: {
                // Torn: the sectors before one of the boundaries inside the write reached
                // the disk; a write within one sector has none, and is dropped whole.
                const std::uint64_t first = write.offset / sector_size + 1;
                // The last byte decides, not the end, so a write that stops exactly on a boundary
                // does not count it as inside. For an empty write at offset 0 the subtraction
                // wraps around, but the test for empty bytes discards the result.
                const std::uint64_t last = (write.offset + write.bytes.size() - 1) / sector_size;
                if (write.sets_end || write.bytes.empty() || first > last) {
                    continue;
                }
                // If sector_size were 512, a write of 1000 bytes at offset 300 would have first 1
                // and last 2. Boundary 1 keeps 212 bytes and boundary 2 keeps 724.
                const std::uint64_t boundary = first + random_() % (last - first + 1);
                kept = boundary * sector_size - write.offset;
            }
        }
        if (write.sets_end) {
            disk.resize(write.offset);
            continue;
        }
        // The gap is filled with zeros when an earlier write was dropped: with "ab" at 0 lost and
        // "cd" at 2 kept, the file becomes two zeros and "cd". It also keeps the offset within
        // range for replace().
        if (disk.size() < write.offset + kept) {
            disk.resize(write.offset + kept);
        }
        disk.replace(write.offset, kept, write.bytes, 0, kept);
    }
    return disk;
}

// Does not return: _exit() ends the process without running destructors or flushing streams, as a
// loss of power would. Contents are rewritten before names are undone, through handles that reach
// each file whatever it is called.
void PowerCut::cut_now() {
    for (const PendingFile& file : files_) {
        write_whole(file.handle, disk_contents(file));
    }
    // Undone latest first, so that a name made again after its removal is undone before the
    // removal is.
    std::vector<bool> undone;
    // Each name is drawn in the order it was booked, before any is undone, so the draws do not
    // depend on how the undoing goes.
    for (std::size_t index = 0; index < names_.size(); ++index) {
        undone.push_back(random_() % 2 == 1);
    }
    for (std::size_t index = names_.size(); index-- > 0;) {
        if (!undone[index]) {
            continue;
        }
        const NameChange& name = names_[index];
        std::error_code ignored;
        switch (name.kind) {
            case NameChange::Kind::made_file:
                ::unlink(name.path.c_str());
                break;
            case NameChange::Kind::made_directory:
                // Takes along whatever was put inside, since nothing can be reached in a directory
                // that never came to be.
                std::filesystem::remove_all(name.path, ignored);
                break;
            case NameChange::Kind::renamed:
                // The file goes back to its old name, and the one it replaced comes back.
                ::rename(name.path.c_str(), name.from.c_str());
                // The name is free once the file has moved back, so opening it creates a separate
                // file for the replaced contents.
                if (name.replaced) {
                    const int handle =
                        ::open(name.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (handle >= 0) {
                        write_whole(handle, name.contents);
                        ::close(handle);
                    }
                }
                break;
            case NameChange::Kind::removed_file:
                // A file made again under this name, and not undone, stays as it is; the old
                // contents return only to a vacant name.
                if (!std::filesystem::exists(name.path, ignored)) {
                    const int handle =
                        ::open(name.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (handle >= 0) {
                        write_whole(handle, name.contents);
                        ::close(handle);
                    }
                }
                break;
        }
    }
    ::_exit(power_cut_status);
}

int run_until_power_cut(const CutPlan& plan, const std::function<void()>& work) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        PowerCut cut(plan.seed);
        if (plan.at_change != 0) {
            cut.cut_at_change(plan.at_change);
        }
        if (plan.at_commit != 0) {
            cut.cut_at_commit(plan.at_commit);
        }
        work();
        // Work that finishes before the planned point is cut here, so the child never returns into
        // the caller's code. A plan of zeros thus means a cut at the very end.
        cut.cut_now();
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    // A child killed by a signal has no exit status and gives -1, as a failed fork does. Otherwise
    // the caller compares the result with power_cut_status to tell a cut from another exit.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace msgbase::testing
