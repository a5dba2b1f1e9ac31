// The one seam between the library and the operating system. Everything above it reaches
// files, locks, directories, the clock and the environment only through platform(), so
// tests can swap the calls for the process (short writes, I/O errors, a full disk, refused
// locks) with set_platform().
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace msgbase {

// Flags of open_file. Files are always shared freely with other processes ("deny none").
inline constexpr unsigned file_read = 0x01;
inline constexpr unsigned file_write = 0x02;
inline constexpr unsigned file_read_write = file_read | file_write;
inline constexpr unsigned file_create = 0x04;     // create when missing
inline constexpr unsigned file_truncate = 0x08;   // cut to length 0 when it exists
inline constexpr unsigned file_exclusive = 0x10;  // with file_create: fail when it exists
// open_entry only, with file_read alone and no `info`: the entry itself, opened without a
// look at its kind (a system call fewer). A link is opened as without the flag; a socket
// fails; a directory or FIFO opens, and its reads fail (EISDIR, ESPIPE). Only an
// administrator can put a device there.
inline constexpr unsigned file_unlooked = 0x20;

enum class SeekFrom { start, current, end };

enum class FileKind { regular, directory, other };

struct FileInfo {
    FileKind kind;
    bool read_only;
    std::uint64_t size;
    std::int64_t modified;  // seconds since the epoch
};

struct Platform {
    // A handle (>= 0), or -1. An existing file whose exact name is missing is found by the
    // one entry of its directory that matches it in either case. Only regular files open:
    // a directory fails with EISDIR, a FIFO, device or socket with EINVAL, without blocking.
    int (*open_file)(const char* path, unsigned flags);
    // Bytes moved (short only at the end of the file or on an error after some bytes),
    // or -1. A write of 0 bytes sets the end of the file at the current position.
    std::int64_t (*read_file)(int handle, void* buffer, std::size_t count);
    std::int64_t (*write_file)(int handle, const void* buffer, std::size_t count);
    // As read_file and write_file, at the given offset from the start of the file; the
    // current position is neither used nor moved. A positioned write of 0 bytes writes
    // nothing.
    std::int64_t (*read_at)(int handle, void* buffer, std::size_t count, std::uint64_t offset);
    // As read_at with one request, not asked again after a short answer: fewer bytes than
    // asked are the end of the file where files are read through the system's cache (local
    // and network file systems), as databases take a short read to be; a file system that
    // answers in pieces may give fewer before it.
    std::int64_t (*read_at_once)(int handle, void* buffer, std::size_t count, std::uint64_t offset);
    std::int64_t (*write_at)(int handle, const void* buffer, std::size_t count,
                             std::uint64_t offset);
    // The new position, or -1.
    std::int64_t (*seek_file)(int handle, std::int64_t offset, SeekFrom from);
    int (*close_file)(int handle);
    // 0 or -1; the either-case rule of open_file applies.
    int (*remove_file)(const char* path);
    // Gives an existing file a second name: 0, or -1 (EEXIST when that name is taken). The
    // names are used exactly as given.
    int (*link_file)(const char* existing, const char* new_name);
    // Gives an existing file a new name in one step, replacing a file of that name: whatever
    // happens, the new name holds the old file or the new one whole. 0 or -1; the names are
    // used exactly as given.
    int (*rename_file)(const char* existing, const char* new_name);
    // 0 or -1; a directory that exists already is a failure here.
    int (*make_directory)(const char* path);
    // Make the file's data and size durable (0 or -1).
    int (*commit_file)(int handle);
    // Starts writing a stretch of the file to the disk without waiting for it: a hint that
    // shortens a later commit_file, and makes nothing durable by itself.
    void (*start_writeback)(int handle, std::uint64_t offset, std::uint64_t length);
    // Make the directory's entries durable (0 or -1).
    int (*commit_directory)(const char* path);
    // Byte-range locks between processes, owned by the open file description: one attempt,
    // 0 when granted, -1 when refused.
    int (*lock_range)(int handle, std::uint64_t offset, std::uint64_t length);
    int (*unlock_range)(int handle, std::uint64_t offset, std::uint64_t length);
    bool (*locks_available)();
    // Holds a directory for the caller until the handle it gives is closed (close_file): one
    // attempt; a handle (>= 0), or -1 when another open holds it (EWOULDBLOCK) or it cannot
    // be opened. Only callers that ask for the hold exclude each other.
    int (*hold_directory)(const char* path);
    // Directory listing: names in the system's order, then null.
    void* (*open_directory)(const char* path);
    const char* (*next_entry)(void* directory);
    int (*stat_entry)(void* directory, const char* name, FileInfo* info);
    // Reads the rest of the listing and looks up each entry that `wanted` takes, as
    // stat_entry does; then calls take(context, name, info) for each in the listing's order,
    // info null when the look-up failed. The system may look names up in parallel while it
    // lists. 0, or -1 when memory ran out (take not called).
    int (*list_entries)(void* directory, bool (*wanted)(const char* name),
                        void (*take)(void* context, const char* name, const FileInfo* info),
                        void* context);
    // As open_file for the existing entry `name` of the listing's directory (file_create
    // and file_exclusive are not for it), found by its exact name only (ENOENT when
    // missing) and without walking the directory's path again. With `info`, fills in the
    // opened file's kind, size and date.
    int (*open_entry)(void* directory, const char* name, unsigned flags, FileInfo* info);
    void (*close_directory)(void* directory);
    int (*stat_path)(const char* path, FileInfo* info);
    // Clock and environment.
    std::int64_t (*current_time)();
    std::int64_t (*monotonic_milliseconds)();
    // As monotonic_milliseconds, cheaper, and behind it by up to one tick of the system's
    // clock (a few milliseconds): for ages that need no finer measure.
    std::int64_t (*coarse_milliseconds)();
    void (*sleep_milliseconds)(std::uint32_t milliseconds);
    bool (*local_time)(std::int64_t when, std::tm* out);
    const char* (*get_environment)(const char* name);
};

// The calls in force for the process.
const Platform& platform();
// The real POSIX calls.
const Platform& posix_platform();
// Replaces the calls in force (tests); set_platform(posix_platform()) restores them.
void set_platform(const Platform& replacement);

}  // namespace msgbase
