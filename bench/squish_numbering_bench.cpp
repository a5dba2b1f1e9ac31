// number_to_uid, uid_to_number and kill_message on a 5,000-message Squish base, through a
// locked area (the index held in memory) and an unlocked one, each beside the index and
// frame bytes the call needs, read or written with plain POSIX calls. Times are per call.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_scale.h"
#include "bench/fixtures.h"
#include "bench/posix_floor.h"
#include "bench/registry.h"
#include "support/bytes.h"

namespace msgbase::bench {

namespace {

// Times lookups by number, lookups by uid and kills in a Squish base, pairing each library run
// with a floor that does matching work by hand. Lookups share one prebuilt base and check their
// answers against uids taken from its index file, while kills change the files and so get a fresh
// copy in each iteration. Opening, locking, copying and the first index read stay outside the
// lambda handed to time_iteration, which also receives the number of calls made. Failures, whether
// returned as strings or thrown as std::system_error, end the run through SkipWithError.
constexpr std::int64_t base_messages = 5000;
// Upper limit on lookups per timed run; a base scaled below this size has each of its messages
// looked up once.
constexpr std::int64_t lookups_per_run = 1000;
// Upper limit on kills per timed run; the kill functions also stop at half the base, so 5,000
// messages give 100 kills and 60 give 30.
constexpr std::int64_t kills_per_run = 100;
// Bytes moved by each frame read or write in kill_floor. The distance from one frame to the next
// is squish_frame_bytes, not this.
constexpr std::size_t frame_header_bytes = 28;
// Where get_u32 starts within an index entry; entry_uid and the single-entry read in lookup_floor
// must agree on it.
constexpr std::size_t uid_offset_in_entry = 4;

// What an unlocked kill commits besides its frames, as counted in its system calls: the
// whole index once, and the merged base header once.
constexpr int unlocked_kill_header_stores = 1;

// Numbers 1 to n in a fixed shuffled order.
std::vector<std::uint32_t> shuffled_numbers(std::int64_t n, std::int64_t count) {
    std::vector<std::uint32_t> numbers(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = static_cast<std::uint32_t>(i + 1);
    }
    // The constant seed gives the case and its floor the same order, so both touch the entries in
    // the same pattern.
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5000));
    // Cutting after the shuffle leaves distinct numbers spread over the whole base: with n 5000
    // and count 1000, 1000 of the 5000 remain.
    numbers.resize(static_cast<std::size_t>(std::min(n, count)));
    return numbers;
}

// Message numbers start at 1, so number 3 is read two whole entries into the index. Number 0 would
// wrap around in the unsigned subtraction, and nothing here checks the upper bound, so callers
// pass 1 to the entry count.
std::uint32_t entry_uid(const std::vector<std::uint8_t>& index, std::uint32_t number) {
    return get_u32(index.data() + (number - 1) * squish_index_entry_bytes + uid_offset_in_entry);
}

// Sizes the buffer with fstat and reads from offset 0 with pread, which ignores the descriptor's
// file position, so the same descriptor can be read again for every lookup or kill. A count below
// the file size throws instead of returning a partly filled index.
std::vector<std::uint8_t> read_index(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail("fstat");
    }
    std::vector<std::uint8_t> index(static_cast<std::size_t>(status.st_size));
    if (read_at(fd, index.data(), index.size(), 0) != index.size()) {
        fail("short index read");
    }
    return index;
}

// The number of the entry holding uid (uids rise along the index), or 0.
std::uint32_t find_uid(const std::vector<std::uint8_t>& index, std::uint32_t uid) {
    std::uint32_t low = 1;
    // An empty index makes high 0, so the loop is skipped and the result is 0, which is no valid
    // message number.
    std::uint32_t high = static_cast<std::uint32_t>(index.size() / squish_index_entry_bytes);
    while (low <= high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const std::uint32_t found = entry_uid(index, middle);
        if (found == uid) {
            return middle;
        }
        if (found < uid) {
            low = middle + 1;
        } else {
            // low never drops below 1, so middle is at least 1 and this cannot wrap; when middle
            // is 1, high becomes 0 and the loop ends.
            high = middle - 1;
        }
    }
    return 0;
}

// An open area of the shared base, locked when asked; closed at the end of the scope.
class OpenBase {
  public:
    // Does not throw on a failed open or lock but keeps the reason in failure_, which callers must
    // test before using area().
    OpenBase(const std::string& base, bool lock) {
        area_ = open_area(base.c_str(), area_open_existing, type_squish);
        if (area_ == nullptr) {
            failure_ = library_failure("open_area");
        } else if (lock && area_->ops->lock_area(area_) != 0) {
            // area_ stays set here, so an area that opened but could not be locked is still closed
            // by the destructor.
            failure_ = library_failure("lock_area");
        }
    }
    ~OpenBase() {
        if (area_ != nullptr) {
            area_->ops->close_area(area_);
        }
    }
    OpenBase(const OpenBase&) = delete;
    OpenBase& operator=(const OpenBase&) = delete;

    AreaHandle* area() const { return area_; }
    const std::string& failure() const { return failure_; }

  private:
    AreaHandle* area_ = nullptr;
    std::string failure_;
};

enum class Lookup { number_to_uid, uid_to_number };

// The uid of each message, read from the index file, so that every answer can be checked.
std::vector<std::uint8_t> index_of(const std::string& base) {
    const Fd index_fd(index_file(base), O_RDONLY);
    return read_index(index_fd.get());
}

// Reads the expected uids, opens the area, then times one pass over the shuffled numbers. Wrong
// answers are counted during the pass and reported after it, so the loop has no early exit.
void lookup_case(benchmark::State& state, Lookup lookup, bool lock) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& base = shared_area(type_squish, n, failure);
    const std::vector<std::uint32_t> numbers = shuffled_numbers(n, lookups_per_run);
    for (auto _ : state) {
        // Tested inside the loop because the error is reported from there; after SkipWithError a
        // range-based loop has to be left with an explicit break.
        if (base.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::vector<std::uint8_t> expected;
        try {
            expected = index_of(base);
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        const OpenBase open(base, lock);
        if (!open.failure().empty()) {
            state.SkipWithError(open.failure().c_str());
            break;
        }
        AreaHandle* area = open.area();
        if (const std::string missing = lookup == Lookup::number_to_uid
                                            ? unbuilt("number_to_uid", area->ops->number_to_uid)
                                            : unbuilt("uid_to_number", area->ops->uid_to_number);
            !missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        std::uint32_t wrong = 0;
        // Fetching the uid from memory is part of the timed work in both directions, and
        // lookup_floor does the same.
        time_iteration(
            state,
            [&] {
                for (const std::uint32_t number : numbers) {
                    const std::uint32_t uid = entry_uid(expected, number);
                    if (lookup == Lookup::number_to_uid) {
                        wrong += area->ops->number_to_uid(area, number) != uid ? 1 : 0;
                    } else {
                        wrong += area->ops->uid_to_number(area, uid, uid_exact) != number ? 1 : 0;
                    }
                }
            },
            static_cast<double>(numbers.size()));
        if (wrong != 0) {
            state.SkipWithError("a lookup gave the wrong answer");
            break;
        }
    }
    // One item per iteration, not one per lookup, because the time reported for an iteration is
    // that of a single call.
    state.SetItemsProcessed(state.iterations());
}

// Locked: the entries are already in memory. Unlocked: number_to_uid reads one entry of the
// index file, uid_to_number the whole file, for every call.
void lookup_floor(benchmark::State& state, Lookup lookup, bool lock) {
    const std::int64_t n = state.range(0);
    std::string failure;
    const std::string& base = shared_area(type_squish, n, failure);
    const std::vector<std::uint32_t> numbers = shuffled_numbers(n, lookups_per_run);
    for (auto _ : state) {
        if (base.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::uint32_t wrong = 0;
        try {
            const Fd index_fd(index_file(base), O_RDONLY);
            // Needed in the unlocked runs too: it supplies the uid to search for and the answer to
            // compare with.
            const std::vector<std::uint8_t> held = read_index(index_fd.get());
            std::uint8_t entry[squish_index_entry_bytes];
            time_iteration(
                state,
                [&] {
                    for (const std::uint32_t number : numbers) {
                        const std::uint32_t uid = entry_uid(held, number);
                        std::uint32_t got = 0;
                        if (lookup == Lookup::number_to_uid && lock) {
                            got = entry_uid(held, number);
                        } else if (lookup == Lookup::number_to_uid) {
                            read_at(index_fd.get(), entry, sizeof entry,
                                    (number - 1) * squish_index_entry_bytes);
                            got = get_u32(entry + uid_offset_in_entry);
                        } else if (lock) {
                            got = find_uid(held, uid);
                        } else {
                            // The index read for this call is a temporary that lives until
                            // find_uid returns.
                            got = find_uid(read_index(index_fd.get()), uid);
                        }
                        // Makes the compiler produce the value on every pass, even where it could
                        // work out the comparison below in advance.
                        benchmark::DoNotOptimize(got);
                        wrong += got != (lookup == Lookup::number_to_uid ? uid : number) ? 1 : 0;
                    }
                },
                static_cast<double>(numbers.size()));
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
        if (wrong != 0) {
            state.SkipWithError("a lookup gave the wrong answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A fresh copy of the shared base to kill messages in.
std::string copy_base(const std::string& base, const testing::TempDir& directory) {
    const std::string copy = directory.file("kill");
    copy_file(data_file(base), data_file(copy));
    copy_file(index_file(base), index_file(copy));
    return copy;
}

// Kills in the middle of the base, one message after another at the same number.
std::uint32_t kill_number(std::int64_t n) {
    // 5000 messages give number 2500; the lower bound of 1 matters for n of 1, where the half is
    // 0.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(1, n / 2));
}

void kill_case(benchmark::State& state, bool lock) {
    const std::int64_t n = state.range(0);
    const std::int64_t kills = std::min(n / 2, kills_per_run);
    std::string failure;
    const std::string& base = shared_area(type_squish, n, failure);
    for (auto _ : state) {
        if (base.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        const testing::TempDir directory;
        // Declared after directory, so it is destroyed first and the area is closed before the
        // directory object goes.
        const OpenBase open(copy_base(base, directory), lock);
        if (!open.failure().empty()) {
            state.SkipWithError(open.failure().c_str());
            break;
        }
        AreaHandle* area = open.area();
        if (const std::string missing = unbuilt("kill_message", area->ops->kill_message);
            !missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        int failed = 0;
        time_iteration(
            state,
            [&] {
                for (std::int64_t kill = 0; kill < kills; ++kill) {
                    // Later messages move down after a kill, so the same number names the next
                    // message each time. With kills limited to half the base, the number stays
                    // within range to the last one.
                    failed += area->ops->kill_message(area, kill_number(n)) != 0 ? 1 : 0;
                }
            },
            static_cast<double>(kills));
        // The count must drop by exactly the kills made, for example from 5000 to 4900.
        if (failed != 0 || area->message_count != n - kills) {
            state.SkipWithError(library_failure("kill_message").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Per kill: the frame's header read, its two neighbours' links, the old free tail's link and
// its own header written, and the index entries behind it moved down. Unlocked, the call
// also holds the byte lock, reads the whole index, writes it back with a commit, and stores
// the header with a commit.
void kill_floor(benchmark::State& state, bool lock) {
    // Only the place and size of the writes matter here, not their content: the base header
    // becomes filler and the frame bytes read are written back as they are. The copy is no usable
    // base afterwards.
    const std::int64_t n = state.range(0);
    const std::int64_t kills = std::min(n / 2, kills_per_run);
    std::string failure;
    const std::string& base = shared_area(type_squish, n, failure);
    const std::vector<char> header(squish_base_header_bytes, 'h');
    for (auto _ : state) {
        if (base.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        const testing::TempDir directory;
        try {
            const std::string copy = copy_base(base, directory);
            const Fd data(data_file(copy), O_RDWR);
            const Fd index_fd(index_file(copy), O_RDWR);
            std::vector<std::uint8_t> held = read_index(index_fd.get());
            std::uint8_t frame[frame_header_bytes];
            time_iteration(
                state,
                [&] {
                    for (std::int64_t kill = 0; kill < kills; ++kill) {
                        const std::uint64_t place = kill_number(n) - 1;
                        // Index entries move down but frames stay where they are, so the frame
                        // position advances with each kill: for n 5000, from frame 2499 to 2598,
                        // counted from 0.
                        const std::uint64_t at =
                            squish_base_header_bytes + (place + kill) * squish_frame_bytes;
                        if (!lock) {
                            set_byte_lock(data.get(), F_WRLCK);
                            // Replaces the index kept from the previous kill, so each unlocked
                            // kill starts from what is in the file.
                            held = read_index(index_fd.get());
                        }
                        read_at(data.get(), frame, sizeof frame, at);
                        for (const std::uint64_t target :
                             {at - squish_frame_bytes, at + squish_frame_bytes, at, at}) {
                            write_at(data.get(), frame, sizeof frame, target);
                        }
                        auto* entry = held.data() + place * squish_index_entry_bytes;
                        // Source and target overlap, which memmove allows and memcpy does not. For
                        // n 5000 the 2500 entries behind place move down one. held keeps its size,
                        // leaving the last entry twice at the end, so every kill moves the same
                        // number of bytes.
                        std::memmove(entry, entry + squish_index_entry_bytes,
                                     held.size() - (place + 1) * squish_index_entry_bytes);
                        if (!lock) {
                            write_at(index_fd.get(), held.data(), held.size(), 0);
                            commit(index_fd.get());
                            for (int store = 0; store < unlocked_kill_header_stores; ++store) {
                                write_at(data.get(), header.data(), header.size(), 0);
                                commit(data.get());
                            }
                            // Released only after both commits. If a call above throws, closing
                            // data during unwinding drops the lock instead.
                            set_byte_lock(data.get(), F_UNLCK);
                        }
                    }
                },
                static_cast<double>(kills));
        } catch (const std::system_error& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Adds twelve benchmarks: three operations, locked and unlocked, each as a case and a floor, with
// names such as squish_kill_unlocked/floor. The trailing arguments must match the extra parameters
// of both functions in type and order, since register_pair deduces them from both places.
void register_squish_numbering() {
    for (const bool lock : {true, false}) {
        const std::string road = lock ? "_locked" : "_unlocked";
        register_pair("squish_number_to_uid" + road, lookup_case, lookup_floor, base_messages,
                      lock ? 50 : 10, benchmark::kMicrosecond, Lookup::number_to_uid, lock);
        register_pair("squish_uid_to_number" + road, lookup_case, lookup_floor, base_messages,
                      lock ? 20 : 3, benchmark::kMicrosecond, Lookup::uid_to_number, lock);
        register_pair("squish_kill" + road, kill_case, kill_floor, base_messages, lock ? 10 : 3,
                      benchmark::kMicrosecond, lock);
    }
}

}  // namespace msgbase::bench
