// Plain POSIX calls for the floors: each case is measured beside the same bytes written or
// read this way in the same process. Every helper throws std::system_error on failure.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace msgbase::bench {

[[noreturn]] inline void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// An open descriptor, closed when it goes out of scope.
class Fd {
  public:
    Fd(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {
        if (fd_ < 0) {
            fail("open " + path);
        }
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }

  private:
    int fd_;
};

inline void write_at(int fd, const void* bytes, std::size_t count, std::uint64_t offset) {
    if (::pwrite(fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count)) {
        fail("pwrite");
    }
}

inline void write_all(int fd, const void* bytes, std::size_t count) {
    if (::write(fd, bytes, count) != static_cast<ssize_t>(count)) {
        fail("write");
    }
}

// Bytes read at the offset (short only at the end of the file).
inline std::size_t read_at(int fd, void* bytes, std::size_t count, std::uint64_t offset) {
    const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0) {
        fail("pread");
    }
    return static_cast<std::size_t>(got);
}

inline void commit(int fd) {
    if (::fsync(fd) != 0) {
        fail("fsync");
    }
}

// The Squish area lock: an open-file-description lock on byte 0 of the data file.
inline void set_byte_lock(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
        fail("fcntl F_OFD_SETLK");
    }
}

inline void make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        fail("mkdir " + path);
    }
}

}  // namespace msgbase::bench
