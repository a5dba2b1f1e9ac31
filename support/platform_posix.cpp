// The POSIX side of the platform seam.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/platform.h"

namespace msgbase {

namespace {

struct PathParts {
    std::string directory;  // "." when the path names none
    std::string name;
};

PathParts split_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The one entry of the path's directory whose name matches the path's name in either case,
// or the empty string when there is none or more than one.
std::string find_in_either_case(const std::string& path) {
    const PathParts parts = split_path(path);
    // Closed on every way out, running out of memory for `found` included.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(parts.directory.c_str()),
                                                        ::closedir);
    if (directory == nullptr) {
        return {};
    }
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        if (::strcasecmp(entry->d_name, parts.name.c_str()) == 0) {
            found = entry->d_name;
            ++matches;
        }
    }
    if (matches != 1) {
        return {};
    }
    return parts.directory == "." && path.find('/') == std::string::npos
               ? found
               : parts.directory + (parts.directory == "/" ? "" : "/") + found;
}

int open_with_retry(int directory, const char* path, int flags) {
    int handle;
    do {
        handle = ::openat(directory, path, flags | O_CLOEXEC, 0666);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

void fill_info(const struct stat& status, FileInfo* info) {
    info->kind = S_ISREG(status.st_mode)   ? FileKind::regular
                 : S_ISDIR(status.st_mode) ? FileKind::directory
                                           : FileKind::other;
    info->read_only = (status.st_mode & S_IWUSR) == 0;
    info->size = static_cast<std::uint64_t>(status.st_size);
    info->modified = status.st_mtime;
}

// Opens without blocking (a FIFO without a writer would wait forever) and keeps the handle
// only for a regular file; with `info`, describes it. A handle that only reads keeps
// O_NONBLOCK, which the system ignores for regular files (transfer_all clears it should a
// read ever answer EAGAIN); one that writes has it cleared.
int open_regular(int directory, const char* path, int flags, FileInfo* info) {
    const int handle = open_with_retry(directory, path, flags | O_NONBLOCK);
    if (handle < 0) {
        return handle;
    }
    // F_SETFL takes only the status flags, so `flags` sets them as opened, less O_NONBLOCK.
    const bool reads_only = (flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_TRUNC)) == 0;
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) ||
        (!reads_only && ::fcntl(handle, F_SETFL, flags) != 0)) {
        const int reason = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(handle);
        errno = reason;
        return -1;
    }
    if (info != nullptr) {
        fill_info(status, info);
    }
    return handle;
}

// The system's open flags of the platform's.
int open_flags(unsigned flags) {
    int access = O_RDONLY;
    if ((flags & file_read_write) == file_read_write) {
        access = O_RDWR;
    } else if (flags & file_write) {
        access = O_WRONLY;
    }
    if (flags & file_truncate) {
        access |= O_TRUNC;
    }
    return access;
}

int posix_open_file(const char* path, unsigned flags) {
    const int access = open_flags(flags);
    if ((flags & file_create) && (flags & file_exclusive)) {
        // Fails on any existing name, so what it opens is always a new regular file.
        return open_with_retry(AT_FDCWD, path, access | O_CREAT | O_EXCL);
    }
    int handle = open_regular(AT_FDCWD, path, access, nullptr);
    if (handle >= 0 || errno != ENOENT) {
        return handle;
    }
    const std::string other_case = find_in_either_case(path);
    if (!other_case.empty()) {
        handle = open_regular(AT_FDCWD, other_case.c_str(), access, nullptr);
        if (handle >= 0 || errno != ENOENT) {
            return handle;
        }
    }
    if (flags & file_create) {
        return open_regular(AT_FDCWD, path, access | O_CREAT, nullptr);
    }
    errno = ENOENT;
    return -1;
}

int posix_open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) {
    const int listed = ::dirfd(static_cast<DIR*>(directory));
    if ((flags & file_unlooked) != 0 && (flags & ~file_unlooked) == file_read && info == nullptr) {
        // Not through a link: the entry is what the directory holds, which only the
        // administrator can make a device.
        const int handle =
            open_with_retry(listed, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (handle >= 0 || errno != ELOOP) {
            return handle;
        }
    }
    return open_regular(listed, name, open_flags(flags & ~file_unlooked), info);
}

// Clears O_NONBLOCK; false when the handle was blocking already or the change failed.
bool made_blocking(int handle) {
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0 &&
           ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Moves `count` bytes of `handle` through `step(done)`, one system call for the bytes from
// `done` on, calling again after an interruption or a short transfer and stopping at the end
// of the file. A handle that answers EAGAIN is made blocking and asked again. The bytes
// moved, or -1 when the system fails before any byte.
template <typename Step>
std::int64_t transfer_all(int handle, std::size_t count, Step step) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t moved = step(done);
        if (moved < 0) {
            if (errno == EINTR ||
                ((errno == EAGAIN || errno == EWOULDBLOCK) && made_blocking(handle))) {
                continue;
            }
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (moved == 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t posix_read_file(int handle, void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    return transfer_all(handle, count, [&](std::size_t done) {
        return ::read(handle, bytes + done, count - done);
    });
}

std::int64_t posix_write_file(int handle, const void* buffer, std::size_t count) {
    if (count == 0) {
        const off_t here = ::lseek(handle, 0, SEEK_CUR);
        if (here < 0 || ::ftruncate(handle, here) != 0) {
            return -1;
        }
        return 0;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    return transfer_all(handle, count, [&](std::size_t done) {
        return ::write(handle, bytes + done, count - done);
    });
}

std::int64_t posix_read_at(int handle, void* buffer, std::size_t count, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    return transfer_all(handle, count, [&](std::size_t done) {
        return ::pread(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

std::int64_t posix_read_at_once(int handle, void* buffer, std::size_t count, std::uint64_t offset) {
    ssize_t got;
    do {
        got = ::pread(handle, buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

std::int64_t posix_write_at(int handle, const void* buffer, std::size_t count,
                            std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    return transfer_all(handle, count, [&](std::size_t done) {
        return ::pwrite(handle, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

std::int64_t posix_seek_file(int handle, std::int64_t offset, SeekFrom from) {
    int whence = SEEK_SET;
    if (from == SeekFrom::current) {
        whence = SEEK_CUR;
    } else if (from == SeekFrom::end) {
        whence = SEEK_END;
    }
    return ::lseek(handle, offset, whence);
}

int posix_close_file(int handle) {
    return ::close(handle) == 0 ? 0 : -1;
}

int posix_remove_file(const char* path) {
    if (::unlink(path) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return -1;
    }
    const std::string other_case = find_in_either_case(path);
    return !other_case.empty() && ::unlink(other_case.c_str()) == 0 ? 0 : -1;
}

int posix_link_file(const char* existing, const char* new_name) {
    return ::link(existing, new_name) == 0 ? 0 : -1;
}

int posix_rename_file(const char* existing, const char* new_name) {
    return ::rename(existing, new_name) == 0 ? 0 : -1;
}

int posix_make_directory(const char* path) {
    return ::mkdir(path, 0777) == 0 ? 0 : -1;
}

int posix_commit_file(int handle) {
    return ::fsync(handle) == 0 ? 0 : -1;
}

int posix_commit_directory(const char* path) {
    const int handle = open_with_retry(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (handle < 0) {
        return -1;
    }
    const int result = ::fsync(handle);
    ::close(handle);
    return result == 0 ? 0 : -1;
}

int set_range_lock(int handle, short type, std::uint64_t offset, std::uint64_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    int result;
    do {
        result = ::fcntl(handle, F_OFD_SETLK, &range);
    } while (result < 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

void posix_start_writeback(int handle, std::uint64_t offset, std::uint64_t length) {
    // Only a hint: where the system cannot start it, the commit does the whole work.
    static_cast<void>(::sync_file_range(handle, static_cast<off64_t>(offset),
                                        static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE));
}

int posix_lock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return set_range_lock(handle, F_WRLCK, offset, length);
}

int posix_unlock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return set_range_lock(handle, F_UNLCK, offset, length);
}

bool posix_locks_available() {
    return true;
}

int posix_hold_directory(const char* path) {
    const int handle = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return -1;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(handle);
        errno = reason;
        return -1;
    }
    return handle;
}

void* posix_open_directory(const char* path) {
    return ::opendir(path);
}

const char* posix_next_entry(void* directory) {
    while (const dirent* entry = ::readdir(static_cast<DIR*>(directory))) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            return entry->d_name;
        }
    }
    return nullptr;
}

// stat_entry by the listed directory's descriptor: 0, or -1.
int stat_in(int listed, const char* name, FileInfo* info) {
    struct stat status {};
    if (::fstatat(listed, name, &status, 0) != 0) {
        return -1;
    }
    fill_info(status, info);
    return 0;
}

int posix_stat_entry(void* directory, const char* name, FileInfo* info) {
    return stat_in(::dirfd(static_cast<DIR*>(directory)), name, info);
}

// Entries of a listing gathered a batch at a time; a full batch is looked up on a helper
// thread while the listing goes on. A look-up costs a few microseconds of processor time,
// most of it the search of the directory's entries.
class EntryBatch {
  public:
    static constexpr std::size_t size = 250;

    bool full() const { return starts_.size() == size; }
    void add(const char* name) {
        starts_.push_back(names_.size());
        names_.append(name).push_back('\0');
    }
    void look_up(int listed) {
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            results_[i] = stat_in(listed, names_.data() + starts_[i], &infos_[i]);
        }
    }
    // Makes room for the answers before the batch is handed on.
    void close() {
        infos_.resize(starts_.size());
        results_.resize(starts_.size());
    }
    template <typename Take>
    void hand_out(Take take) const {
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            take(names_.data() + starts_[i], results_[i] == 0 ? &infos_[i] : nullptr);
        }
    }

  private:
    std::string names_;  // each name with its NUL
    std::vector<std::size_t> starts_;
    std::vector<FileInfo> infos_;
    std::vector<int> results_;
};

// Threads that look up the batches queued for them, at most one fewer than the processors
// and never more than seven, each started when a batch waits and a thread more may run; the
// caller looks up what is still queued when the listing ends. Joined before the batches go.
class LookUpThreads {
  public:
    explicit LookUpThreads(int listed)
        : listed_(listed),
          most_(std::min<std::size_t>(7, std::max(1u, std::thread::hardware_concurrency()) - 1)) {}
    ~LookUpThreads() { finish(); }
    LookUpThreads(const LookUpThreads&) = delete;
    LookUpThreads& operator=(const LookUpThreads&) = delete;

    void queue(EntryBatch& batch) {
        batch.close();
        if (most_ == 0) {
            batch.look_up(listed_);
            return;
        }
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            waiting_.push_back(&batch);
        }
        wake_.notify_one();
        if (running_.size() < most_) {
            start_thread();
        }
    }
    // Looks up what is still queued, then waits for the threads.
    void finish() {
        while (EntryBatch* batch = next(false)) {
            batch->look_up(listed_);
        }
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : running_) {
            thread.join();
        }
        running_.clear();
    }

  private:
    // The next queued batch; null when none waits and, with `wait`, once the listing ended.
    EntryBatch* next(bool wait) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (wait) {
            wake_.wait(hold, [this] { return !waiting_.empty() || ended_; });
        }
        if (waiting_.empty()) {
            return nullptr;
        }
        EntryBatch* batch = waiting_.front();
        waiting_.pop_front();
        return batch;
    }
    void start_thread() {
        // The thread takes every signal blocked: the caller's handlers run on its own thread.
        sigset_t every{};
        sigset_t callers{};
        ::sigfillset(&every);
        ::pthread_sigmask(SIG_SETMASK, &every, &callers);
        try {
            running_.emplace_back([this] {
                while (EntryBatch* batch = next(true)) {
                    batch->look_up(listed_);
                }
            });
        } catch (const std::system_error&) {
            most_ = running_.size();  // what is queued is looked up by the caller at the end
        } catch (const std::bad_alloc&) {
            most_ = running_.size();
        }
        ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    }

    const int listed_;
    std::size_t most_;
    std::vector<std::thread> running_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<EntryBatch*> waiting_;
    bool ended_ = false;
};

int posix_list_entries(void* directory, bool (*wanted)(const char* name),
                       void (*take)(void* context, const char* name, const FileInfo* info),
                       void* context) try {
    const int listed = ::dirfd(static_cast<DIR*>(directory));
    std::vector<std::unique_ptr<EntryBatch>> batches;
    batches.push_back(std::make_unique<EntryBatch>());
    LookUpThreads threads(listed);  // after the batches: joined before they go
    while (const char* name = posix_next_entry(directory)) {
        if (!wanted(name)) {
            continue;
        }
        // A full batch is queued only when more names follow it: the last batch is the
        // caller's own, so that a small directory starts no thread.
        if (batches.back()->full()) {
            threads.queue(*batches.back());
            batches.push_back(std::make_unique<EntryBatch>());
        }
        batches.back()->add(name);
    }
    batches.back()->close();
    batches.back()->look_up(listed);
    threads.finish();
    for (const auto& batch : batches) {
        batch->hand_out([&](const char* name, const FileInfo* info) { take(context, name, info); });
    }
    return 0;
} catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
}

void posix_close_directory(void* directory) {
    ::closedir(static_cast<DIR*>(directory));
}

int posix_stat_path(const char* path, FileInfo* info) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return -1;
    }
    fill_info(status, info);
    return 0;
}

std::int64_t posix_current_time() {
    return static_cast<std::int64_t>(::time(nullptr));
}

std::int64_t posix_monotonic_milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t posix_coarse_milliseconds() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#else
    return posix_monotonic_milliseconds();
#endif
}

void posix_sleep_milliseconds(std::uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool posix_local_time(std::int64_t when, std::tm* out) {
    const time_t seconds = static_cast<time_t>(when);
    return ::localtime_r(&seconds, out) != nullptr;
}

const char* posix_get_environment(const char* name) {
    return std::getenv(name);
}

const Platform posix_calls = {
    .open_file = posix_open_file,
    .read_file = posix_read_file,
    .write_file = posix_write_file,
    .read_at = posix_read_at,
    .read_at_once = posix_read_at_once,
    .write_at = posix_write_at,
    .seek_file = posix_seek_file,
    .close_file = posix_close_file,
    .remove_file = posix_remove_file,
    .link_file = posix_link_file,
    .rename_file = posix_rename_file,
    .make_directory = posix_make_directory,
    .commit_file = posix_commit_file,
    .start_writeback = posix_start_writeback,
    .commit_directory = posix_commit_directory,
    .lock_range = posix_lock_range,
    .unlock_range = posix_unlock_range,
    .locks_available = posix_locks_available,
    .hold_directory = posix_hold_directory,
    .open_directory = posix_open_directory,
    .next_entry = posix_next_entry,
    .stat_entry = posix_stat_entry,
    .list_entries = posix_list_entries,
    .open_entry = posix_open_entry,
    .close_directory = posix_close_directory,
    .stat_path = posix_stat_path,
    .current_time = posix_current_time,
    .monotonic_milliseconds = posix_monotonic_milliseconds,
    .coarse_milliseconds = posix_coarse_milliseconds,
    .sleep_milliseconds = posix_sleep_milliseconds,
    .local_time = posix_local_time,
    .get_environment = posix_get_environment,
};

Platform calls_in_force = posix_calls;

}  // namespace

const Platform& platform() {
    return calls_in_force;
}

const Platform& posix_platform() {
    return posix_calls;
}

void set_platform(const Platform& replacement) {
    calls_in_force = replacement;
}

}  // namespace msgbase
