#include "tests/support/fault_platform.h"

#include <cerrno>
#include <optional>

#include "support/platform.h"

namespace msgbase::testing {

namespace {

struct State {
    std::map<Call, std::uint64_t> counts;
    std::uint64_t total = 0;
    std::uint64_t faults = 0;
    std::optional<FaultPlan> plan;
    std::uint64_t matched = 0;
    std::optional<std::int64_t> fixed_time;
};

State* state = nullptr;

const Platform& real() {
    return posix_platform();
}

// Counts the call and tells which fault, if any, it must suffer.
std::optional<Fault> next(Call call) {
    ++state->counts[call];
    ++state->total;
    if (!state->plan || (state->plan->call != Call::any && state->plan->call != call)) {
        return std::nullopt;
    }
    ++state->matched;
    const FaultPlan& plan = *state->plan;
    if (state->matched == plan.nth || (plan.persistent && state->matched > plan.nth)) {
        ++state->faults;
        return plan.fault;
    }
    return std::nullopt;
}

int fault_open_file(const char* path, unsigned flags) {
    if (next(Call::open_file)) {
        errno = EIO;
        return -1;
    }
    return real().open_file(path, flags);
}

std::int64_t fault_read_file(int handle, void* buffer, std::size_t count) {
    const auto fault = next(Call::read_file);
    if (!fault) {
        return real().read_file(handle, buffer, count);
    }
    if (*fault == Fault::short_transfer) {
        return real().read_file(handle, buffer, count / 2);
    }
    errno = EIO;
    return -1;
}

std::int64_t fault_write_file(int handle, const void* buffer, std::size_t count) {
    const auto fault = next(Call::write_file);
    if (!fault) {
        return real().write_file(handle, buffer, count);
    }
    if (*fault == Fault::short_transfer && count / 2 > 0) {
        return real().write_file(handle, buffer, count / 2);
    }
    if (*fault != Fault::error) {
        return 0;
    }
    errno = EIO;
    return -1;
}

std::int64_t fault_read_at(int handle, void* buffer, std::size_t count, std::uint64_t offset) {
    const auto fault = next(Call::read_at);
    if (!fault) {
        return real().read_at(handle, buffer, count, offset);
    }
    if (*fault == Fault::short_transfer) {
        return real().read_at(handle, buffer, count / 2, offset);
    }
    errno = EIO;
    return -1;
}

std::int64_t fault_write_at(int handle, const void* buffer, std::size_t count,
                            std::uint64_t offset) {
    const auto fault = next(Call::write_at);
    if (!fault) {
        return real().write_at(handle, buffer, count, offset);
    }
    if (*fault == Fault::short_transfer && count / 2 > 0) {
        return real().write_at(handle, buffer, count / 2, offset);
    }
    if (*fault != Fault::error) {
        return 0;
    }
    errno = EIO;
    return -1;
}

std::int64_t fault_seek_file(int handle, std::int64_t offset, SeekFrom from) {
    if (next(Call::seek_file)) {
        errno = EIO;
        return -1;
    }
    return real().seek_file(handle, offset, from);
}

int fault_close_file(int handle) {
    const bool failed = next(Call::close_file).has_value();
    const int result = real().close_file(handle);
    return failed ? -1 : result;
}

int fault_remove_file(const char* path) {
    return next(Call::remove_file) ? -1 : real().remove_file(path);
}

int fault_make_directory(const char* path) {
    return next(Call::make_directory) ? -1 : real().make_directory(path);
}

int fault_commit_file(int handle) {
    return next(Call::commit_file) ? -1 : real().commit_file(handle);
}

int fault_commit_directory(const char* path) {
    return next(Call::commit_directory) ? -1 : real().commit_directory(path);
}

int fault_lock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return next(Call::lock_range) ? -1 : real().lock_range(handle, offset, length);
}

int fault_unlock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return next(Call::unlock_range) ? -1 : real().unlock_range(handle, offset, length);
}

void* fault_open_directory(const char* path) {
    return next(Call::open_directory) ? nullptr : real().open_directory(path);
}

int fault_stat_entry(void* directory, const char* name, FileInfo* info) {
    return next(Call::stat_entry) ? -1 : real().stat_entry(directory, name, info);
}

int fault_stat_path(const char* path, FileInfo* info) {
    return next(Call::stat_path) ? -1 : real().stat_path(path, info);
}

std::int64_t fault_current_time() {
    return state->fixed_time ? *state->fixed_time : real().current_time();
}

bool fault_local_time(std::int64_t when, std::tm* out) {
    return next(Call::local_time) ? false : real().local_time(when, out);
}

Platform faulty_calls() {
    Platform calls = real();
    calls.open_file = fault_open_file;
    calls.read_file = fault_read_file;
    calls.write_file = fault_write_file;
    calls.read_at = fault_read_at;
    calls.write_at = fault_write_at;
    calls.seek_file = fault_seek_file;
    calls.close_file = fault_close_file;
    calls.remove_file = fault_remove_file;
    calls.make_directory = fault_make_directory;
    calls.commit_file = fault_commit_file;
    calls.commit_directory = fault_commit_directory;
    calls.lock_range = fault_lock_range;
    calls.unlock_range = fault_unlock_range;
    calls.open_directory = fault_open_directory;
    calls.stat_entry = fault_stat_entry;
    calls.stat_path = fault_stat_path;
    calls.current_time = fault_current_time;
    calls.local_time = fault_local_time;
    return calls;
}

}  // namespace

FaultPlatform::FaultPlatform() {
    state = new State{};
    set_platform(faulty_calls());
}

FaultPlatform::~FaultPlatform() {
    set_platform(posix_platform());
    delete state;
    state = nullptr;
}

void FaultPlatform::plan(const FaultPlan& plan) {
    state->plan = plan;
    state->matched = 0;
}

void FaultPlatform::clear_plan() {
    state->plan.reset();
}

std::uint64_t FaultPlatform::calls() const {
    return state->total;
}

std::uint64_t FaultPlatform::calls(Call call) const {
    const auto found = state->counts.find(call);
    return found == state->counts.end() ? 0 : found->second;
}

std::uint64_t FaultPlatform::faults() const {
    return state->faults;
}

void FaultPlatform::set_time(std::int64_t when) {
    state->fixed_time = when;
}

}  // namespace msgbase::testing
