// Test seam: swaps the platform calls for the process so that a chosen call fails the way
// a real system fails (I/O error, short transfer, full disk, refused lock), once or from
// then on. Counts every call, so a test can first count an operation's calls and then fail
// each of them in turn.
#pragma once

#include <cstdint>
#include <map>

namespace msgbase::testing {

enum class Call {
    open_file,
    read_file,
    write_file,
    read_at,  // positioned reads and writes: they fail as read_file and write_file do
    write_at,
    seek_file,
    close_file,
    remove_file,
    make_directory,
    commit_file,
    commit_directory,
    lock_range,
    unlock_range,
    open_directory,
    stat_entry,
    stat_path,
    local_time,
    any,  // in a plan: a call of any kind
};

enum class Fault {
    error,           // the call fails: -1 (null for open_directory); a close still closes
    short_transfer,  // a read or write moves half of the bytes asked for
    disk_full,       // a write moves no byte and gives 0
};

struct FaultPlan {
    Call call = Call::any;
    std::uint64_t nth = 1;  // the nth matching call from now on, from 1
    Fault fault = Fault::error;
    bool persistent = false;  // fail every matching call from the nth on
};

// Installs itself for its lifetime; restores the real calls when destroyed.
class FaultPlatform {
  public:
    FaultPlatform();
    ~FaultPlatform();
    FaultPlatform(const FaultPlatform&) = delete;
    FaultPlatform& operator=(const FaultPlatform&) = delete;

    void plan(const FaultPlan& plan);
    void clear_plan();
    // Calls counted since construction (all kinds, or one kind).
    std::uint64_t calls() const;
    std::uint64_t calls(Call call) const;
    // Faults injected so far.
    std::uint64_t faults() const;
    // Lets the clock stand still at a chosen moment (seconds since the epoch).
    void set_time(std::int64_t when);
};

}  // namespace msgbase::testing
