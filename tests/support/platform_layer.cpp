/*
 * Stacks test layers over the process-wide platform calls. A call made through platform() enters
 * the function table of the topmost depth, whose Dispatch function finds the layer in the shared
 * array and makes a virtual call on it. Unless overridden, that member forwards through the table
 * the layer copied when it was made, which leads one depth down or, at the bottom, to the calls
 * found there first. Construction pushes a layer and destruction pops it. The array and its count
 * are plain globals, so one thread at a time may make or destroy layers.
 */
#include "tests/support/platform_layer.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace msgbase::testing {

namespace {

// The layers in force, lowest first.
std::array<PlatformLayer*, PlatformLayer::max_layers> layers{};
// Also the index of the next free slot: two layers sit at 0 and 1, and the next goes to 2. Slots
// at or above this count may still hold pointers to destroyed layers, so only those below it may
// be used.
std::size_t layers_in_force = 0;

// Aborts instead of throwing, because one caller is a destructor, and an exception leaving a
// destructor would end the program without this message. The death tests match the text passed in.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "platform layers: %s\n", what);
    std::abort();
}

}  // namespace

// The seam has no context pointer, so each depth has its own table of calls, and each of
// them reaches the layer at that depth.
template <std::size_t depth>
struct PlatformLayer::Dispatch {
    // Valid only while a layer stands at this depth. The reference has the base type, so each call
    // below is virtual and reaches an override even where the derived class declares it private.
    static PlatformLayer& layer() { return *layers[depth]; }

    static int open_file(const char* path, unsigned flags) {
        return layer().open_file(path, flags);
    }
    static std::int64_t read_file(int handle, void* buffer, std::size_t count) {
        return layer().read_file(handle, buffer, count);
    }
    static std::int64_t write_file(int handle, const void* buffer, std::size_t count) {
        return layer().write_file(handle, buffer, count);
    }
    static std::int64_t read_at(int handle, void* buffer, std::size_t count, std::uint64_t offset) {
        return layer().read_at(handle, buffer, count, offset);
    }
    static std::int64_t read_at_once(int handle, void* buffer, std::size_t count,
                                     std::uint64_t offset) {
        return layer().read_at_once(handle, buffer, count, offset);
    }
    static std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                                 std::uint64_t offset) {
        return layer().write_at(handle, buffer, count, offset);
    }
    static std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from) {
        return layer().seek_file(handle, offset, from);
    }
    static int close_file(int handle) { return layer().close_file(handle); }
    static int remove_file(const char* path) { return layer().remove_file(path); }
    static int link_file(const char* existing, const char* new_name) {
        return layer().link_file(existing, new_name);
    }
    static int rename_file(const char* existing, const char* new_name) {
        return layer().rename_file(existing, new_name);
    }
    static int make_directory(const char* path) { return layer().make_directory(path); }
    static int commit_file(int handle) { return layer().commit_file(handle); }
    static int commit_directory(const char* path) { return layer().commit_directory(path); }
    static int lock_range(int handle, std::uint64_t offset, std::uint64_t length) {
        return layer().lock_range(handle, offset, length);
    }
    static int unlock_range(int handle, std::uint64_t offset, std::uint64_t length) {
        return layer().unlock_range(handle, offset, length);
    }
    static bool locks_available() { return layer().locks_available(); }
    static int hold_directory(const char* path) { return layer().hold_directory(path); }
    static void start_writeback(int handle, std::uint64_t offset, std::uint64_t length) {
        layer().start_writeback(handle, offset, length);
    }
    static void* open_directory(const char* path) { return layer().open_directory(path); }
    static const char* next_entry(void* directory) { return layer().next_entry(directory); }
    static int stat_entry(void* directory, const char* name, FileInfo* info) {
        return layer().stat_entry(directory, name, info);
    }
    static int list_entries(void* directory, bool (*wanted)(const char* name),
                            void (*take)(void* context, const char* name, const FileInfo* info),
                            void* context) {
        return layer().list_entries(directory, wanted, take, context);
    }
    static int open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) {
        return layer().open_entry(directory, name, flags, info);
    }
    static void close_directory(void* directory) { layer().close_directory(directory); }
    static int stat_path(const char* path, FileInfo* info) { return layer().stat_path(path, info); }
    static std::int64_t current_time() { return layer().current_time(); }
    static std::int64_t monotonic_milliseconds() { return layer().monotonic_milliseconds(); }
    static std::int64_t coarse_milliseconds() { return layer().coarse_milliseconds(); }
    static void sleep_milliseconds(std::uint32_t milliseconds) {
        layer().sleep_milliseconds(milliseconds);
    }
    static bool local_time(std::int64_t when, std::tm* out) {
        return layer().local_time(when, out);
    }
    static const char* get_environment(const char* name) { return layer().get_environment(name); }

    // Designated initializers must follow the order in which Platform declares its members, which
    // is why start_writeback stands between the two commit calls. A new platform call needs a
    // function above, an entry here and a virtual member in PlatformLayer.
    static constexpr Platform calls = {
        .open_file = open_file,
        .read_file = read_file,
        .write_file = write_file,
        .read_at = read_at,
        .read_at_once = read_at_once,
        .write_at = write_at,
        .seek_file = seek_file,
        .close_file = close_file,
        .remove_file = remove_file,
        .link_file = link_file,
        .rename_file = rename_file,
        .make_directory = make_directory,
        .commit_file = commit_file,
        .start_writeback = start_writeback,
        .commit_directory = commit_directory,
        .lock_range = lock_range,
        .unlock_range = unlock_range,
        .locks_available = locks_available,
        .hold_directory = hold_directory,
        .open_directory = open_directory,
        .next_entry = next_entry,
        .stat_entry = stat_entry,
        .list_entries = list_entries,
        .open_entry = open_entry,
        .close_directory = close_directory,
        .stat_path = stat_path,
        .current_time = current_time,
        .monotonic_milliseconds = monotonic_milliseconds,
        .coarse_milliseconds = coarse_milliseconds,
        .sleep_milliseconds = sleep_milliseconds,
        .local_time = local_time,
        .get_environment = get_environment,
    };
};

// The copy in below_ is taken before set_platform replaces the calls. Taken afterwards, it would
// hold this layer's own table, and every forwarded call would come back to the layer without end.
PlatformLayer::PlatformLayer() : below_(platform()) {
    // Builds the tables for depths 0 to 7 at compile time, since a template argument can't be
    // chosen at run time, while the depth of a new layer is known only then.
    static constexpr auto calls_at_depth = []<std::size_t... depth>(std::index_sequence<depth...>) {
        return std::array<Platform, max_layers>{Dispatch<depth>::calls...};
    }
    (std::make_index_sequence<max_layers>{});
    // Checked before the slot is written, as index 8 would lie past the end of both layers and
    // calls_at_depth. Eight layers fit, and the ninth stops the program.
    if (layers_in_force == max_layers) {
        misuse("too many layers at once");
    }
    // The slot is filled first, so that a call arriving through the new table finds a layer. For
    // the third layer, layers[2] is set, the table for depth 2 comes into force and the count
    // becomes 3.
    layers[layers_in_force] = this;
    set_platform(calls_at_depth[layers_in_force]);
    ++layers_in_force;
}

PlatformLayer::~PlatformLayer() {
    // The zero test comes first because 0 - 1 would wrap to a huge index. A layer that isn't on
    // top must not leave: the one above it forwards through a table that would then look up a
    // destroyed object.
    if (layers_in_force == 0 || layers[layers_in_force - 1] != this) {
        misuse("a layer was destroyed while another stood on it");
    }
    --layers_in_force;
    set_platform(below_);
}

// The plain forwarders from here on use the copied table and not platform(), which would lead back
// to the topmost layer and recurse.
int PlatformLayer::open_file(const char* path, unsigned flags) {
    return below_.open_file(path, flags);
}

std::int64_t PlatformLayer::read_file(int handle, void* buffer, std::size_t count) {
    return below_.read_file(handle, buffer, count);
}

std::int64_t PlatformLayer::write_file(int handle, const void* buffer, std::size_t count) {
    return below_.write_file(handle, buffer, count);
}

std::int64_t PlatformLayer::read_at(int handle, void* buffer, std::size_t count,
                                    std::uint64_t offset) {
    return below_.read_at(handle, buffer, count, offset);
}

// A separate entry from read_at: a layer that overrides only read_at neither sees nor changes
// these reads.
std::int64_t PlatformLayer::read_at_once(int handle, void* buffer, std::size_t count,
                                         std::uint64_t offset) {
    return below_.read_at_once(handle, buffer, count, offset);
}

std::int64_t PlatformLayer::write_at(int handle, const void* buffer, std::size_t count,
                                     std::uint64_t offset) {
    return below_.write_at(handle, buffer, count, offset);
}

std::int64_t PlatformLayer::seek_file(int handle, std::int64_t offset, SeekFrom from) {
    return below_.seek_file(handle, offset, from);
}

int PlatformLayer::close_file(int handle) {
    return below_.close_file(handle);
}

int PlatformLayer::remove_file(const char* path) {
    return below_.remove_file(path);
}

int PlatformLayer::link_file(const char* existing, const char* new_name) {
    return below_.link_file(existing, new_name);
}

int PlatformLayer::rename_file(const char* existing, const char* new_name) {
    return below_.rename_file(existing, new_name);
}

int PlatformLayer::make_directory(const char* path) {
    return below_.make_directory(path);
}

int PlatformLayer::commit_file(int handle) {
    return below_.commit_file(handle);
}

int PlatformLayer::commit_directory(const char* path) {
    return below_.commit_directory(path);
}

int PlatformLayer::lock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return below_.lock_range(handle, offset, length);
}

int PlatformLayer::unlock_range(int handle, std::uint64_t offset, std::uint64_t length) {
    return below_.unlock_range(handle, offset, length);
}

bool PlatformLayer::locks_available() {
    return below_.locks_available();
}

void PlatformLayer::start_writeback(int handle, std::uint64_t offset, std::uint64_t length) {
    below_.start_writeback(handle, offset, length);
}

int PlatformLayer::hold_directory(const char* path) {
    return below_.hold_directory(path);
}

void* PlatformLayer::open_directory(const char* path) {
    return below_.open_directory(path);
}

const char* PlatformLayer::next_entry(void* directory) {
    return below_.next_entry(directory);
}

int PlatformLayer::stat_entry(void* directory, const char* name, FileInfo* info) {
    return below_.stat_entry(directory, name, info);
}

// The one default that doesn't forward its own call. It carries on from wherever the directory
// stands, so a listing already read in part yields only the rest.
int PlatformLayer::list_entries(void* directory, bool (*wanted)(const char* name),
                                void (*take)(void* context, const char* name, const FileInfo* info),
                                void* context) {
    while (const char* name = next_entry(directory)) {
        // Filtering comes before the lookup, so an unwanted name costs no stat_entry call and no
        // layer sees one for it.
        if (!wanted(name)) {
            continue;
        }
        // Fresh for each entry and gone after the turn, so take must copy whatever it wants to
        // keep.
        FileInfo info{};
        // A failed lookup, such as for an entry removed since it was listed, still reports the
        // name, with a null info, and the walk goes on.
        const bool found = stat_entry(directory, name, &info) == 0;
        take(context, name, found ? &info : nullptr);
    }
    return 0;
}

int PlatformLayer::open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) {
    return below_.open_entry(directory, name, flags, info);
}

void PlatformLayer::close_directory(void* directory) {
    below_.close_directory(directory);
}

int PlatformLayer::stat_path(const char* path, FileInfo* info) {
    return below_.stat_path(path, info);
}

std::int64_t PlatformLayer::current_time() {
    return below_.current_time();
}

std::int64_t PlatformLayer::monotonic_milliseconds() {
    return below_.monotonic_milliseconds();
}

std::int64_t PlatformLayer::coarse_milliseconds() {
    return below_.coarse_milliseconds();
}

void PlatformLayer::sleep_milliseconds(std::uint32_t milliseconds) {
    below_.sleep_milliseconds(milliseconds);
}

bool PlatformLayer::local_time(std::int64_t when, std::tm* out) {
    return below_.local_time(when, out);
}

const char* PlatformLayer::get_environment(const char* name) {
    return below_.get_environment(name);
}

}  // namespace msgbase::testing
