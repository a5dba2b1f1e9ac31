/*
 * Sits between the code under test and the platform layer beneath, and injects planned faults into
 * the calls passing through. Nearly every override first asks next(), which counts the call and
 * compares it with the plan, and then either reports a failure or forwards to below(). Plan and
 * counters are kept apart, so a test can count an operation's calls, set a plan and run the
 * operation again.
 */
#include "tests/support/fault_platform.h"

#include <cerrno>
#include <ctime>

namespace msgbase::testing {

// Counts come before the plan is looked at, so they include calls made without a plan and calls
// that are then failed.
std::optional<Fault> FaultPlatform::next(Call call) {
    ++counts_[call];
    ++total_;
    if (!plan_ || (plan_->call != Call::any && plan_->call != call)) {
        return std::nullopt;
    }
    ++matched_;
    // With nth = 3, matching calls 1 and 2 pass and call 3 fails; call 4 passes again unless the
    // plan is persistent. As matched_ is at least 1 here, an nth of 0 fires only in a persistent
    // plan, and then from the first match.
    if (matched_ == plan_->nth || (plan_->persistent && matched_ > plan_->nth)) {
        ++faults_;
        return plan_->fault;
    }
    return std::nullopt;
}

int FaultPlatform::open_file(const char* path, unsigned flags) {
    // The kind of fault is ignored: whatever the plan names, the open fails with EIO and nothing
    // below is opened.
    if (next(Call::open_file)) {
        errno = EIO;
        return -1;
    }
    return below().open_file(path, flags);
}

int FaultPlatform::open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) {
    if (next(Call::open_file)) {
        errno = EIO;
        return -1;
    }
    return below().open_entry(directory, name, flags, info);
}

std::int64_t FaultPlatform::read_file(int handle, void* buffer, std::size_t count) {
    const auto fault = next(Call::read_file);
    if (!fault) {
        return below().read_file(handle, buffer, count);
    }
    // Half is rounded down, so a short read of 1 byte asks for 0 bytes. Faults other than
    // short_transfer, disk_full among them, end in EIO.
    if (*fault == Fault::short_transfer) {
        return below().read_file(handle, buffer, count / 2);
    }
    errno = EIO;
    return -1;
}

std::int64_t FaultPlatform::write_file(int handle, const void* buffer, std::size_t count) {
    const auto fault = next(Call::write_file);
    if (!fault) {
        return below().write_file(handle, buffer, count);
    }
    // A short write of 5 bytes passes on 2. For 1 byte the half is 0, and the call gives 0 as for
    // a full disk instead of sending an empty write to the layer below.
    if (*fault == Fault::short_transfer && count / 2 > 0) {
        return below().write_file(handle, buffer, count / 2);
    }
    if (*fault != Fault::error) {
        return 0;
    }
    errno = EIO;
    return -1;
}

std::int64_t FaultPlatform::read_at_beneath(decltype(&Platform::read_at) read, int handle,
                                            void* buffer, std::size_t count, std::uint64_t offset) {
    const auto fault = next(Call::read_at);
    if (!fault) {
        // Calling through the member pointer is still a virtual call, so it reaches the override
        // in the layer below.
        return (below().*read)(handle, buffer, count, offset);
    }
    if (*fault == Fault::short_transfer) {
        return (below().*read)(handle, buffer, count / 2, offset);
    }
    errno = EIO;
    return -1;
}

std::int64_t FaultPlatform::read_at(int handle, void* buffer, std::size_t count,
                                    std::uint64_t offset) {
    return read_at_beneath(&Platform::read_at, handle, buffer, count, offset);
}

std::int64_t FaultPlatform::read_at_once(int handle, void* buffer, std::size_t count,
                                         std::uint64_t offset) {
    return read_at_beneath(&Platform::read_at_once, handle, buffer, count, offset);
}

std::int64_t FaultPlatform::write_at(int handle, const void* buffer, std::size_t count,
                                     std::uint64_t offset) {
    const auto fault = next(Call::write_at);
    if (!fault) {
        return below().write_at(handle, buffer, count, offset);
    }
    // The same rule as in write_file: a half of 0 bytes is not passed down but reported as 0.
    if (*fault == Fault::short_transfer && count / 2 > 0) {
        return below().write_at(handle, buffer, count / 2, offset);
    }
    if (*fault != Fault::error) {
        return 0;
    }
    errno = EIO;
    return -1;
}

std::int64_t FaultPlatform::seek_file(int handle, std::int64_t offset, SeekFrom from) {
    if (next(Call::seek_file)) {
        errno = EIO;
        return -1;
    }
    return below().seek_file(handle, offset, from);
}

int FaultPlatform::close_file(int handle) {
    const bool failed = next(Call::close_file).has_value();
    // Closes even when a failure is planned, as otherwise each injected fault would leak an open
    // handle.
    const int result = below().close_file(handle);
    return failed ? -1 : result;
}

int FaultPlatform::remove_file(const char* path) {
    // On a fault the layer below is not called, so the file stays in place. Here and in the
    // similar one-line overrides that follow, errno is left as it was.
    return next(Call::remove_file) ? -1 : below().remove_file(path);
}

int FaultPlatform::link_file(const char* existing, const char* new_name) {
    return next(Call::link_file) ? -1 : below().link_file(existing, new_name);
}

int FaultPlatform::rename_file(const char* existing, const char* new_name) {
    return next(Call::rename_file) ? -1 : below().rename_file(existing, new_name);
}

int FaultPlatform::make_directory(const char* path) {
    return next(Call::make_directory) ? -1 : below().make_directory(path);
}

int FaultPlatform::commit_file(int handle) {
    return next(Call::commit_file) ? -1 : below().commit_file(handle);
}

int FaultPlatform::commit_directory(const char* path) {
    return next(Call::commit_directory) ? -1 : below().commit_directory(path);
}

int FaultPlatform::lock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return next(Call::lock_range) ? -1 : below().lock_range(handle, offset, length);
}

int FaultPlatform::unlock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return next(Call::unlock_range) ? -1 : below().unlock_range(handle, offset, length);
}

void* FaultPlatform::open_directory(const char* path) {
    return next(Call::open_directory) ? nullptr : below().open_directory(path);
}

int FaultPlatform::stat_entry(void* directory, const char* name, FileInfo* info) {
    return next(Call::stat_entry) ? -1 : below().stat_entry(directory, name, info);
}

int FaultPlatform::stat_path(const char* path, FileInfo* info) {
    return next(Call::stat_path) ? -1 : below().stat_path(path, info);
}

std::int64_t FaultPlatform::current_time() {
    // This call skips next(): it is neither counted nor failed, and a plan for any call doesn't
    // see it. A fixed time doesn't advance between calls.
    return fixed_time_ ? *fixed_time_ : below().current_time();
}

bool FaultPlatform::local_time(std::int64_t when, std::tm* out) {
    // On a fault *out is not written. A fixed clock changes nothing here, as the given moment is
    // still converted by the layer below.
    return next(Call::local_time) ? false : below().local_time(when, out);
}

void FaultPlatform::plan(const FaultPlan& plan) {
    plan_ = plan;
    // Restarts the count for nth but keeps the call and fault totals, so nth is relative to this
    // moment, whatever ran before.
    matched_ = 0;
}

void FaultPlatform::clear_plan() {
    plan_.reset();
}

std::uint64_t FaultPlatform::calls() const {
    return total_;
}

std::uint64_t FaultPlatform::calls(Call call) const {
    const auto found = counts_.find(call);
    // A kind not yet called gives 0. Calls are recorded under their own kind, so asking for
    // Call::any gives 0 too; calls() without an argument has the total.
    return found == counts_.end() ? 0 : found->second;
}

std::uint64_t FaultPlatform::faults() const {
    return faults_;
}

void FaultPlatform::set_time(std::int64_t when) {
    fixed_time_ = when;
}

std::int64_t local_moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // Lets mktime work out from the zone rules whether daylight saving time applies; a 0 would
    // shift summer moments by the daylight offset.
    when.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&when));
}

}  // namespace msgbase::testing
