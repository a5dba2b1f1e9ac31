// Test layers over the platform calls that stack. A layer takes over the calls for its
// lifetime: it holds the calls in force when it was made (the layer beneath, or the real
// calls) and forwards to them every call it does not change. Layers are destroyed in the
// reverse order of their making; each puts back the calls it found. So a fault injector can
// sit on top of a power-cut simulator on top of the real calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "support/platform.h"

namespace msgbase::testing {

class PlatformLayer {
  public:
    // At most this many layers are in force at once.
    static constexpr std::size_t max_layers = 8;

    PlatformLayer();
    virtual ~PlatformLayer();
    PlatformLayer(const PlatformLayer&) = delete;
    PlatformLayer& operator=(const PlatformLayer&) = delete;

  protected:
    // The calls beneath this layer.
    const Platform& below() const { return below_; }

    // One member per platform call; each forwards to below() unless a layer changes it.
    virtual int open_file(const char* path, unsigned flags);
    virtual std::int64_t read_file(int handle, void* buffer, std::size_t count);
    virtual std::int64_t write_file(int handle, const void* buffer, std::size_t count);
    virtual std::int64_t read_at(int handle, void* buffer, std::size_t count, std::uint64_t offset);
    virtual std::int64_t read_at_once(int handle, void* buffer, std::size_t count,
                                      std::uint64_t offset);
    virtual std::int64_t write_at(int handle, const void* buffer, std::size_t count,
                                  std::uint64_t offset);
    virtual std::int64_t seek_file(int handle, std::int64_t offset, SeekFrom from);
    virtual int close_file(int handle);
    virtual int remove_file(const char* path);
    virtual int link_file(const char* existing, const char* new_name);
    virtual int rename_file(const char* existing, const char* new_name);
    virtual int make_directory(const char* path);
    virtual int commit_file(int handle);
    virtual void start_writeback(int handle, std::uint64_t offset, std::uint64_t length);
    virtual int commit_directory(const char* path);
    virtual int lock_range(int handle, std::uint64_t offset, std::uint64_t length);
    virtual int unlock_range(int handle, std::uint64_t offset, std::uint64_t length);
    virtual bool locks_available();
    virtual int hold_directory(const char* path);
    virtual void* open_directory(const char* path);
    virtual const char* next_entry(void* directory);
    virtual int stat_entry(void* directory, const char* name, FileInfo* info);
    // Lists and looks up one entry at a time through this layer's next_entry and stat_entry,
    // so that a layer that changes those changes this too.
    virtual int list_entries(void* directory, bool (*wanted)(const char* name),
                             void (*take)(void* context, const char* name, const FileInfo* info),
                             void* context);
    virtual int open_entry(void* directory, const char* name, unsigned flags, FileInfo* info);
    virtual void close_directory(void* directory);
    virtual int stat_path(const char* path, FileInfo* info);
    virtual std::int64_t current_time();
    virtual std::int64_t monotonic_milliseconds();
    virtual std::int64_t coarse_milliseconds();
    virtual void sleep_milliseconds(std::uint32_t milliseconds);
    virtual bool local_time(std::int64_t when, std::tm* out);
    virtual const char* get_environment(const char* name);

  private:
    // The calls that reach the layer at one depth of the stack.
    template <std::size_t depth>
    struct Dispatch;

    Platform below_;
};

}  // namespace msgbase::testing
