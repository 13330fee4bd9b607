// The MAC vendor table: a manuf-format file (one assigned prefix per line,
// tab-separated: "00:1B:C5<TAB>Vendor" or "00:1B:C5:00:00:00/36<TAB>Vendor")
// loaded once, then looked up by longest matching prefix. Loading takes a
// tenth of a second and a few megabytes, so nothing loads it until it is
// needed: the first lookup (or diagnostics) loads it on its own thread unless
// a load has already begun, and the service starts a background load when it
// builds its inventory. Every lookup waits until the load has ended, on every
// path (a missing or unreadable file included), and the index never changes
// after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tl::devices {

inline constexpr const char* kVendorTablePath = "/usr/share/tessalune/manuf";

struct VendorTableStats {
  int64_t entries = 0;       // stored prefixes over all lengths (not file lines)
  int64_t source_bytes = 0;  // size of the file; 0 when it cannot be examined
  std::chrono::nanoseconds load_duration{0};
  int64_t heap_alloc_bytes = 0;  // growth of the allocated heap over the load; 0 when none
};

// Writes one diagnostic line. By default the loader's two lines go to the
// plain logger on standard error (date and time prefix): any command that
// looks a vendor up loads the table, so standard output must never carry
// them.
using LineLog = std::function<void(std::string_view line)>;
void PlainLineLog(std::string_view line);

// Passes every piece of the file up to and including each line feed, trimmed
// of surrounding white space (empty pieces and a last piece without a line
// feed included), to handler. Lines of any length. End of file is success; a
// read error stops the reading and is returned (what was passed stays passed).
using LineHandler = std::function<void(std::string_view line)>;
Status ReadManufLines(const std::string& path, const LineHandler& handler);

class PrefixIndex;

class VendorTable {
 public:
  struct Options {
    LineLog log = PlainLineLog;
    // How the file is read; tests replace it to hold a load or make it fail.
    std::function<Status(const std::string& path, const LineHandler& handler)> read_lines = ReadManufLines;
    // Where a lookup loads the table from when no load has begun.
    std::string path = kVendorTablePath;
  };

  VendorTable();
  explicit VendorTable(Options options);
  ~VendorTable();
  VendorTable(const VendorTable&) = delete;
  VendorTable& operator=(const VendorTable&) = delete;

  // Builds the index from path, logs, then fires the ready signal. A missing
  // file leaves the index empty without a log line; other errors log "read
  // manuf file failed, err=..." and keep the entries read before. Only the
  // first call loads: after the ready signal the index is read without a lock
  // and must never change.
  void Load(const std::string& path);
  // Load from the configured path.
  void Load();
  // Where later loads without a path read from; no effect once a load has
  // begun.
  void SetPath(std::string path);

  // The vendor of a universally administered unicast MAC written as
  // "00:1b:c5:00:00:01", "00-1B-C5-00-00-01" or "001b.c500.0001"; "" for any
  // other text, a group or locally administered MAC, or no matching prefix.
  // Loads the table from the configured path when no load has begun (only
  // one of several concurrent first lookups loads), then waits until the
  // load has ended.
  std::string Lookup(std::string_view mac);

  // Loads like Lookup and waits until the load has ended. Not bounded by any
  // request deadline: the load always ends.
  VendorTableStats Diagnostics();

  bool LoadStarted() const { return started_.load(std::memory_order_acquire); }
  bool Ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  void WaitLoaded();

  Options options_;
  std::mutex mu_;  // guards options_.path
  std::atomic<bool> started_{false};
  std::atomic<bool> ready_{false};  // the ready signal; exists before any load starts
  // Written only by Load before ready_ fires; read-only afterwards.
  std::unique_ptr<PrefixIndex> index_;
  VendorTableStats stats_;
};

// The process's table, built on first use and never destroyed, so the detached
// loader never races process teardown.
VendorTable& ProcessVendorTable();

// Where the process's table loads from (set at start-up; loads nothing).
void SetVendorTablePath(std::string path);

// Starts loading the process's table on a detached thread, unless a load has
// begun; lookups and diagnostics of the process table block until that load
// has ended. For the service, so its first request does not pay the load.
void StartVendorTableLoad();

// Lookup and Diagnostics of the process's table.
std::string LookupVendor(std::string_view mac);
VendorTableStats VendorTableDiagnostics();

}  // namespace tl::devices
