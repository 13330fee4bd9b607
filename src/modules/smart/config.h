// The SMART daemon's configuration: /etc/smartd.conf read into a record,
// rendered back into its lines, written (atomically) with the daemon's
// service switched after it, and rebuilt for the present disks when the
// disks change (`blockChange`).
//
// Everything that reaches the file is validated first: smartd reads the rest
// of a device line as directives it runs as root, so request text must never
// add words to a line. A refusal leaves the file and the service alone.
//
//   smart::ConfigService svc(store);
//   auto reply = svc.Post(ctx, request);   // what the file holds afterwards
//   Status s = svc.ReloadDisks(ctx);       // only a failed write; may do nothing
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "modules/smart/records.h"

namespace tl::smart {

// Serialises the writers of the file across processes (the service and the
// hook command).
inline constexpr std::string_view kSmartdConfLockPath = "/var/run/smartd.conf.lock";
inline constexpr std::string_view kSmartdInitScript = "/etc/init.d/smartd";
// What a new disk is watched with when the file names no thresholds for it.
inline constexpr int64_t kDefaultTmpDiff = 5;
inline constexpr int64_t kDefaultTmpMax = 50;

class ConfigStore {
 public:
  virtual ~ConfigStore() = default;
  // Held by a writer from its read of the configuration to the end of the
  // service switch.
  virtual Result<FileLock> Lock() = 0;
  // The file as a record (storage::SmartGetConfig).
  virtual Result<storage::SmartConfig> Read(const Context& ctx) = 0;
  // Replaces the file's content in one step.
  virtual Status Write(const std::string& text) = 0;
  virtual bool Running() = 0;
  // "/etc/init.d/smartd <verb>"; the outcome is not used.
  virtual void Service(const Context& ctx, std::string_view verb) = 0;
  // The SMART disk list (the inventory's List).
  virtual Result<std::vector<storage::SmartInfo>> Disks(const Context& ctx) = 0;
};

// The file's lines for cfg, which must hold a global section; device
// thresholds of 0 take the global ones, in cfg itself. An empty power mode
// writes no DEFAULT line (smartd's own default).
std::vector<std::string> RenderSmartdConfig(storage::SmartConfig& cfg);

// Nil when every value may be written; else the refusal's text. Device paths
// must be /dev/<lower-case letters and digits> or one of `listed_paths` (asked
// for only when needed).
using ListedPaths = std::function<std::vector<std::string>()>;
Status ValidateSmartConfig(const storage::SmartConfig& cfg, const ListedPaths& listed_paths);

class ConfigService {
 public:
  explicit ConfigService(ConfigStore& store) : store_(store) {}
  Result<SmartConfigResponse> Get(const Context& ctx);
  // Validates, writes the file, switches the service and answers what the
  // file then holds. A failed write is the call's error: nothing is switched.
  Result<SmartConfigResponse> Post(const Context& ctx, storage::SmartConfig cfg);
  // Every listed disk gets a device line with the thresholds of the last
  // configured device of its path, or 5/50; devices of gone disks go, tasks
  // and the global section stay. Does nothing when the file or the list
  // cannot be read or the result would be refused; a failed write is
  // returned, with the file and the service left as they were.
  Status ReloadDisks(const Context& ctx);

 private:
  // smartSetConfig: render, write, then switch the service. cfg is validated.
  Status Set(const Context& ctx, storage::SmartConfig& cfg);

  ConfigStore& store_;
};

}  // namespace tl::smart
