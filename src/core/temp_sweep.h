// Removes the temporary files a writer left behind when its process died
// mid-write (a power cut, the OOM killer, a watchdog reset). Each writer that
// replaces files through a temporary file holds one sweep for its own
// temporary names; at its first write to a directory in the process it calls
// FirstWriteTo, which deletes that writer's temporary files there that are
// older than the age limit. A temporary file of a write in progress (in this
// process or another) is younger than the limit, so it is left alone; nothing
// that does not carry the writer's prefix is ever touched.
//
//   TempSweep sweep(".device-profiles-");
//   sweep.FirstWriteTo("/etc/tessalune");  // then create the temporary file
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tl {

class TempSweep {
 public:
  static constexpr std::chrono::milliseconds kDefaultMaxAge{60'000};

  explicit TempSweep(std::string prefix, std::chrono::milliseconds max_age = kDefaultMaxAge)
      : prefix_(std::move(prefix)), max_age_(max_age) {}
  TempSweep(const TempSweep&) = delete;
  TempSweep& operator=(const TempSweep&) = delete;

  // The first call for dir in this process removes the regular files in dir
  // whose names begin with the prefix and whose modification time is older
  // than the age limit; later calls for dir do nothing. Best effort: a
  // directory that cannot be listed or a file that cannot be removed is
  // skipped (the write that follows reports its own errors).
  void FirstWriteTo(const std::string& dir);

  // Tests of a killed writer's leftovers use a short limit instead of
  // waiting a minute. Set before the first write.
  void set_max_age(std::chrono::milliseconds age);

  const std::string& prefix() const { return prefix_; }

 private:
  const std::string prefix_;
  std::mutex mu_;  // guards max_age_ and swept_
  std::chrono::milliseconds max_age_;
  std::set<std::string> swept_;
};

// Makes a rename in dir durable: without it a power cut soon after may bring
// back the old name's content or lose the new name. Best effort.
void SyncDir(const std::string& dir);

}  // namespace tl
