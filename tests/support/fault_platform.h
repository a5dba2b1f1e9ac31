// A platform layer that makes a chosen call fail the way a real system fails (I/O error,
// short transfer, full disk, refused lock), once or from then on. Counts every call, so a
// test can first count an operation's calls and then fail each of them in turn.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "tests/support/platform_layer.h"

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
    link_file,
    rename_file,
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

// In force for its lifetime over the calls it finds; puts them back when destroyed.
class FaultPlatform final : public PlatformLayer {
  public:
    void plan(const FaultPlan& plan);
    void clear_plan();
    // Calls counted since construction (all kinds, or one kind).
    std::uint64_t calls() const;
    std::uint64_t calls(Call call) const;
    // Faults injected so far.
    std::uint64_t faults() const;
    // Lets the clock stand still at a chosen moment (seconds since the epoch).
    void set_time(std::int64_t when);

  private:
    // Counts the call and tells which fault, if any, it must suffer.
    std::optional<Fault> next(Call call);
    // A positioned read by the call `read` beneath, counted as read_at and failed or cut short
    // as planned.
    std::int64_t read_at_beneath(decltype(&Platform::read_at) read, int handle, void* buffer,
                                 std::size_t count, std::uint64_t offset);

    int open_file(const char* path, unsigned flags) override;
    // Counted and failed as open_file: both open a file.
    int open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) override;
    std::int64_t read_file(int handle, void* buffer, std::size_t count) override;
    std::int64_t write_file(int handle, const void* buffer, std::size_t count) override;
    std::int64_t read_at(int handle, void* buffer, std::size_t count,
                         std::uint64_t offset) override;
    // Counted and failed as read_at: both read at an offset.
    std::int64_t read_at_once(int handle, void* buffer, std::size_t count,
                              std::uint64_t offset) override;
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override;
    std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from) override;
    int close_file(int handle) override;
    int remove_file(const char* path) override;
    int link_file(const char* existing, const char* new_name) override;
    int rename_file(const char* existing, const char* new_name) override;
    int make_directory(const char* path) override;
    int commit_file(int handle) override;
    int commit_directory(const char* path) override;
    int lock_range(int handle, std::uint64_t offset, std::uint64_t length) override;
    int unlock_range(int handle, std::uint64_t offset, std::uint64_t length) override;
    void* open_directory(const char* path) override;
    int stat_entry(void* directory, const char* name, FileInfo* info) override;
    int stat_path(const char* path, FileInfo* info) override;
    std::int64_t current_time() override;
    bool local_time(std::int64_t when, std::tm* out) override;

    std::map<Call, std::uint64_t> counts_;
    std::uint64_t total_ = 0;
    std::uint64_t faults_ = 0;
    std::optional<FaultPlan> plan_;
    std::uint64_t matched_ = 0;  // calls that matched the plan since it was made
    std::optional<std::int64_t> fixed_time_;
};

// The moment of a local date and time, for set_time.
std::int64_t local_moment(int year, int month, int day, int hour, int minute, int second);

}  // namespace msgbase::testing
