/*
 * Checks how platform layers stack, with two helper layers: one records call names, the other logs
 * write sizes, answers environment names and can halve writes. Most tests put layers in force as
 * locals, so scope sets the stacking order, then make calls through platform() and compare
 * results, logs and file contents with what each layer should have seen. Logs and temporary
 * directories are declared before the layers and so outlive them. The last two tests misuse the
 * stack and expect the program to stop.
 */
#include "tests/support/platform_layer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

// Notes the name of every call that reaches it, then forwards the call.
class CallLog final : public PlatformLayer {
  public:
    // Names in order of arrival, without arguments or results. list_entries never appears, because
    // this class keeps the base version, which shows up as next_entry and stat_entry.
    std::vector<std::string> calls;

  private:
    // Each override notes the name before it forwards, so a call that fails is in the list too. It
    // forwards to the same call of below(), so one arriving call gives one name.
    int open_file(const char* path, unsigned flags) override {
        calls.push_back("open_file");
        return below().open_file(path, flags);
    }
    std::int64_t read_file(int handle, void* buffer, std::size_t count) override {
        calls.push_back("read_file");
        return below().read_file(handle, buffer, count);
    }
    std::int64_t write_file(int handle, const void* buffer, std::size_t count) override {
        calls.push_back("write_file");
        return below().write_file(handle, buffer, count);
    }
    std::int64_t read_at(int handle, void* buffer, std::size_t count,
                         std::uint64_t offset) override {
        calls.push_back("read_at");
        return below().read_at(handle, buffer, count, offset);
    }
    std::int64_t read_at_once(int handle, void* buffer, std::size_t count,
                              std::uint64_t offset) override {
        calls.push_back("read_at_once");
        return below().read_at_once(handle, buffer, count, offset);
    }
    std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                          std::uint64_t offset) override {
        calls.push_back("write_at");
        return below().write_at(handle, buffer, count, offset);
    }
    std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from) override {
        calls.push_back("seek_file");
        return below().seek_file(handle, offset, from);
    }
    int close_file(int handle) override {
        calls.push_back("close_file");
        return below().close_file(handle);
    }
    int remove_file(const char* path) override {
        calls.push_back("remove_file");
        return below().remove_file(path);
    }
    int link_file(const char* existing, const char* new_name) override {
        calls.push_back("link_file");
        return below().link_file(existing, new_name);
    }
    int rename_file(const char* existing, const char* new_name) override {
        calls.push_back("rename_file");
        return below().rename_file(existing, new_name);
    }
    int make_directory(const char* path) override {
        calls.push_back("make_directory");
        return below().make_directory(path);
    }
    int commit_file(int handle) override {
        calls.push_back("commit_file");
        return below().commit_file(handle);
    }
    void start_writeback(int handle, std::uint64_t offset, std::uint64_t length) override {
        calls.push_back("start_writeback");
        below().start_writeback(handle, offset, length);
    }
    int commit_directory(const char* path) override {
        calls.push_back("commit_directory");
        return below().commit_directory(path);
    }
    int lock_range(int handle, std::uint64_t offset, std::uint64_t length) override {
        calls.push_back("lock_range");
        return below().lock_range(handle, offset, length);
    }
    int unlock_range(int handle, std::uint64_t offset, std::uint64_t length) override {
        calls.push_back("unlock_range");
        return below().unlock_range(handle, offset, length);
    }
    bool locks_available() override {
        calls.push_back("locks_available");
        return below().locks_available();
    }
    int hold_directory(const char* path) override {
        calls.push_back("hold_directory");
        return below().hold_directory(path);
    }
    void* open_directory(const char* path) override {
        calls.push_back("open_directory");
        return below().open_directory(path);
    }
    const char* next_entry(void* directory) override {
        calls.push_back("next_entry");
        return below().next_entry(directory);
    }
    int stat_entry(void* directory, const char* name, FileInfo* info) override {
        calls.push_back("stat_entry");
        return below().stat_entry(directory, name, info);
    }
    int open_entry(void* directory, const char* name, unsigned flags, FileInfo* info) override {
        calls.push_back("open_entry");
        return below().open_entry(directory, name, flags, info);
    }
    void close_directory(void* directory) override {
        calls.push_back("close_directory");
        below().close_directory(directory);
    }
    int stat_path(const char* path, FileInfo* info) override {
        calls.push_back("stat_path");
        return below().stat_path(path, info);
    }
    std::int64_t current_time() override {
        calls.push_back("current_time");
        return below().current_time();
    }
    std::int64_t monotonic_milliseconds() override {
        calls.push_back("monotonic_milliseconds");
        return below().monotonic_milliseconds();
    }
    std::int64_t coarse_milliseconds() override {
        calls.push_back("coarse_milliseconds");
        return below().coarse_milliseconds();
    }
    void sleep_milliseconds(std::uint32_t milliseconds) override {
        calls.push_back("sleep_milliseconds");
        below().sleep_milliseconds(milliseconds);
    }
    bool local_time(std::int64_t when, std::tm* out) override {
        calls.push_back("local_time");
        return below().local_time(when, out);
    }
    const char* get_environment(const char* name) override {
        calls.push_back("get_environment");
        return below().get_environment(name);
    }
};

// Answers some environment names itself, notes the size of each write it sees (in a log it
// may share with other layers) and may pass on only half of each write.
class Marker final : public PlatformLayer {
  public:
    // Keeps a reference to the log, which must therefore outlive the layer. Two markers given the
    // same vector show in it which of them acted first.
    Marker(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}

    // A name found here hides whatever the calls beneath would answer, even if the text is empty.
    // Tests fill it after construction, when the layer is already in force.
    std::map<std::string, std::string> answers;
    bool halves_writes = false;

  private:
    // Logs the count as it arrived, before any halving, so the log shows what the layer above
    // passed on. Halving rounds down: 6 becomes 3, and 3 would become 1. The result is the count
    // from beneath, so to the caller a halved write looks like a short one.
    std::int64_t write_file(int handle, const void* buffer, std::size_t count) override {
        log_.push_back(name_ + " writes " + std::to_string(count));
        return below().write_file(handle, buffer, halves_writes ? count / 2 : count);
    }
    // The pointer to an own answer leads into the map and stays good only while that entry is
    // unchanged. The lookup builds a std::string, so name must not be null.
    const char* get_environment(const char* name) override {
        const auto found = answers.find(name);
        return found != answers.end() ? found->second.c_str() : below().get_environment(name);
    }

    std::string name_;
    std::vector<std::string>& log_;
};

// An environment name that nothing sets.
constexpr const char* unset_name = "MSGBASE_LAYER_TEST_UNSET";

// Writes bytes through the calls in force to a fresh file at path; the bytes moved.
std::int64_t write_through_layers(const std::string& path, const std::string& bytes) {
    const int handle = platform().open_file(path.c_str(), file_write | file_create | file_truncate);
    if (handle < 0) {
        // A failed open gives the same -1 as a failed write, so a test that must tell them apart
        // needs further evidence, such as a count of faults.
        return -1;
    }
    // One write and no retry, because a loop would complete a short write and hide the halving
    // that the tests measure.
    const std::int64_t moved = platform().write_file(handle, bytes.data(), bytes.size());
    platform().close_file(handle);
    return moved;
}

// Null gets a text of its own, because a std::string can't be built from it. A variable that is
// set but empty stays distinct from an unset one.
std::string environment(const char* name) {
    const char* value = platform().get_environment(name);
    return value != nullptr ? value : "(unset)";
}

// Every call, made once through the calls in force, with its results checked.
void make_every_call(const std::string& dir) {
    const Platform& os = platform();
    const std::string file = dir + "/file";
    const int handle = os.open_file(file.c_str(), file_read_write | file_create);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(os.write_file(handle, "abc", 3), 3);
    // With Z written at offset 1, "abc" becomes "aZc". Hence offset 2 reads c, and three bytes
    // asked for from offset 1 give only the two that remain.
    EXPECT_EQ(os.write_at(handle, "Z", 1, 1), 1);
    char bytes[3] = {};
    EXPECT_EQ(os.read_at(handle, bytes, 1, 2), 1);
    EXPECT_EQ(bytes[0], 'c');
    EXPECT_EQ(os.read_at_once(handle, bytes, 3, 1), 2);  // short: the end of the file
    EXPECT_EQ(std::string(bytes, 2), "Zc");
    // The write_file above left the file position at 3, so without the seek the next read_file
    // would start at the end of the file and return 0.
    EXPECT_EQ(os.seek_file(handle, 0, SeekFrom::start), 0);
    EXPECT_EQ(os.read_file(handle, bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "aZc");
    os.start_writeback(handle, 0, 3);
    EXPECT_EQ(os.commit_file(handle), 0);
    EXPECT_EQ(os.lock_range(handle, 0, 1), 0);
    EXPECT_EQ(os.unlock_range(handle, 0, 1), 0);
    EXPECT_TRUE(os.locks_available());
    EXPECT_EQ(os.close_file(handle), 0);
    FileInfo info{};
    EXPECT_EQ(os.stat_path(file.c_str(), &info), 0);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(os.make_directory((dir + "/sub").c_str()), 0);
    // The handle is released through close_file, which is the second close_file in the expected
    // list.
    const int held = os.hold_directory(dir.c_str());
    EXPECT_GE(held, 0);
    EXPECT_EQ(os.close_file(held), 0);
    EXPECT_EQ(os.commit_directory(dir.c_str()), 0);
    // These four calls give the file a second name, change it and then remove both names, so sub
    // is the only entry left for the listings below.
    EXPECT_EQ(os.link_file(file.c_str(), (dir + "/second").c_str()), 0);
    EXPECT_EQ(os.rename_file((dir + "/second").c_str(), (dir + "/third").c_str()), 0);
    EXPECT_EQ(os.remove_file(file.c_str()), 0);
    EXPECT_EQ(os.remove_file((dir + "/third").c_str()), 0);
    void* listing = os.open_directory(dir.c_str());
    ASSERT_NE(listing, nullptr);
    const char* entry = os.next_entry(listing);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry), "sub");
    EXPECT_EQ(os.stat_entry(listing, entry, &info), 0);
    EXPECT_EQ(info.kind, FileKind::directory);
    os.close_directory(listing);
    // Opened anew because the first listing has already passed sub, and list_entries carries on
    // from the current position.
    listing = os.open_directory(dir.c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> listed;
    // The callbacks are lambdas without captures, since only those convert to plain function
    // pointers. The vector travels through the context pointer instead.
    EXPECT_EQ(os.list_entries(
                  listing, [](const char*) { return true; },
                  [](void* context, const char* name, const FileInfo*) {
                      static_cast<std::vector<std::string>*>(context)->push_back(name);
                  },
                  &listed),
              0);
    EXPECT_EQ(listed, std::vector<std::string>{"sub"});
    EXPECT_EQ(os.open_entry(listing, "sub", file_read, nullptr), -1);  // a directory
    os.close_directory(listing);
    EXPECT_GT(os.current_time(), 0);
    EXPECT_GE(os.monotonic_milliseconds(), 0);
    EXPECT_GE(os.coarse_milliseconds(), 0);
    os.sleep_milliseconds(0);
    std::tm when{};
    EXPECT_TRUE(os.local_time(0, &when));
    EXPECT_EQ(os.get_environment(unset_name), nullptr);
}

// The directory is made before the log layer, so setting it up leaves no names in the list. The
// expected names follow make_every_call step by step, so a call added there needs its name here at
// the same place. The one list_entries call shows as next_entry, stat_entry and a last next_entry
// that gives null.
TEST(PlatformLayer, ALayerThatChangesNothingForwardsEveryCallToTheLayerBeneath) {
    TempDir dir;
    CallLog beneath;
    {
        PlatformLayer unchanged;
        make_every_call(dir.path());
    }
    EXPECT_EQ(beneath.calls, (std::vector<std::string>{"open_file",
                                                       "write_file",
                                                       "write_at",
                                                       "read_at",
                                                       "read_at_once",
                                                       "seek_file",
                                                       "read_file",
                                                       "start_writeback",
                                                       "commit_file",
                                                       "lock_range",
                                                       "unlock_range",
                                                       "locks_available",
                                                       "close_file",
                                                       "stat_path",
                                                       "make_directory",
                                                       "hold_directory",
                                                       "close_file",
                                                       "commit_directory",
                                                       "link_file",
                                                       "rename_file",
                                                       "remove_file",
                                                       "remove_file",
                                                       "open_directory",
                                                       "next_entry",
                                                       "stat_entry",
                                                       "close_directory",
                                                       "open_directory",
                                                       "next_entry",  // list_entries, entry
                                                       "stat_entry",  // by entry beneath
                                                       "next_entry",
                                                       "open_entry",
                                                       "close_directory",
                                                       "current_time",
                                                       "monotonic_milliseconds",
                                                       "coarse_milliseconds",
                                                       "sleep_milliseconds",
                                                       "local_time",
                                                       "get_environment"}));
}

// upper logs 6 bytes and passes on 3; lower logs 3 and passes on all of them, so the caller sees 3
// and the file holds "abc". For BOTH the upper answer wins, ONLY_LOWER falls through upper, and
// the unset name falls through both.
TEST(PlatformLayer, TwoStackedLayersBothActTheUpperOneFirst) {
    TempDir dir;
    std::vector<std::string> log;
    Marker lower("lower", log);
    lower.answers = {{"ONLY_LOWER", "lower"}, {"BOTH", "lower"}};
    Marker upper("upper", log);
    upper.answers = {{"BOTH", "upper"}};
    upper.halves_writes = true;

    EXPECT_EQ(write_through_layers(dir.file("out"), "abcdef"), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"upper writes 6", "lower writes 3"}));
    EXPECT_EQ(read_file(dir.file("out")), "abc");
    EXPECT_EQ(environment("BOTH"), "upper");
    EXPECT_EQ(environment("ONLY_LOWER"), "lower");
    EXPECT_EQ(environment(unset_name), "(unset)");
}

// If upper were still in force, it would halve the write to 2. With only lower left, all 4 bytes
// arrive, the log has a single line and BOTH gets lower's answer again.
TEST(PlatformLayer, DestroyingTheUpperLayerLeavesTheLowerOneInForce) {
    TempDir dir;
    std::vector<std::string> log;
    Marker lower("lower", log);
    lower.answers = {{"BOTH", "lower"}};
    {
        Marker upper("upper", log);
        upper.answers = {{"BOTH", "upper"}};
        upper.halves_writes = true;
    }
    EXPECT_EQ(write_through_layers(dir.file("out"), "abcd"), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"lower writes 4"}));
    EXPECT_EQ(environment("BOTH"), "lower");
}

TEST(PlatformLayer, DestroyingEveryLayerRestoresTheRealCalls) {
    TempDir dir;
    std::vector<std::string> log;
    {
        Marker lower("lower", log);
        lower.answers = {{unset_name, "lower"}};
        lower.halves_writes = true;
        Marker upper("upper", log);
        upper.halves_writes = true;
        // Shows that the layers did act before they were destroyed; otherwise the checks below
        // would pass even if no layer had ever been in force.
        EXPECT_EQ(environment(unset_name), "lower");
    }
    log.clear();
    EXPECT_EQ(write_through_layers(dir.file("out"), "abcd"), 4);
    EXPECT_EQ(read_file(dir.file("out")), "abcd");
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_EQ(environment(unset_name), "(unset)");
    // Comparing function pointers shows that the table entries themselves are back, not just that
    // the calls behave alike. Two entries stand for the rest.
    EXPECT_EQ(platform().write_file, posix_platform().write_file);
    EXPECT_EQ(platform().get_environment, posix_platform().get_environment);
}

// The first plan fails the write before it is forwarded, so beneath logs nothing. The second cuts
// 4 bytes to 2 on the way down, so beneath sees a write of 2. Its count of 1 must hit the next
// write although one has already gone by, and the final total of 2 takes in both faults.
TEST(PlatformLayer, AFaultOnTopIsSufferedBeforeTheLayerBeneathSeesTheCall) {
    TempDir dir;
    std::vector<std::string> log;
    Marker beneath("beneath", log);
    FaultPlatform faults;
    faults.plan({Call::write_file, 1, Fault::error});
    EXPECT_EQ(write_through_layers(dir.file("out"), "abcd"), -1);
    EXPECT_EQ(log, std::vector<std::string>{});
    faults.plan({Call::write_file, 1, Fault::short_transfer});
    EXPECT_EQ(write_through_layers(dir.file("out"), "abcd"), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"beneath writes 2"}));
    EXPECT_EQ(faults.faults(), 2u);
}

// Here the fault layer is the lower one: upper logs 8 and passes on 4, the fault cuts those to 2,
// and "ab" reaches the file. The log holds only upper's line, so the count of one write shows that
// the call did arrive beneath.
TEST(PlatformLayer, AFaultBeneathActsOnWhatTheUpperLayerForwards) {
    TempDir dir;
    std::vector<std::string> log;
    FaultPlatform faults;
    faults.plan({Call::write_file, 1, Fault::short_transfer, true});
    Marker upper("upper", log);
    upper.halves_writes = true;
    EXPECT_EQ(write_through_layers(dir.file("out"), "abcdefgh"), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"upper writes 8"}));
    EXPECT_EQ(read_file(dir.file("out")), "ab");
    EXPECT_EQ(faults.calls(Call::write_file), 1u);
}

// EXPECT_DEATH runs its block in a child process, so the abort and the layers made there leave
// this process's stack alone. lower lives on the heap so that it can be destroyed before upper;
// its destructor then finds upper on top.
TEST(PlatformLayerDeathTest, ALayerDestroyedUnderAnotherStopsTheProgram) {
    EXPECT_DEATH(
        {
            auto lower = std::make_unique<PlatformLayer>();
            PlatformLayer upper;
            lower.reset();
        },
        "a layer was destroyed while another stood on it");
}

// The loop runs to max_layers inclusive, so the constructor of the ninth layer finds all eight
// slots taken and aborts. Growing the vector moves only the owning pointers, so the layers keep
// the addresses stored in the stack.
TEST(PlatformLayerDeathTest, MoreLayersThanTheStackHoldsStopTheProgram) {
    EXPECT_DEATH(
        {
            std::vector<std::unique_ptr<PlatformLayer>> layers;
            for (std::size_t made = 0; made <= PlatformLayer::max_layers; ++made) {
                layers.push_back(std::make_unique<PlatformLayer>());
            }
        },
        "too many layers at once");
}

}  // namespace
}  // namespace msgbase::testing
