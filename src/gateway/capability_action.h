// Capability actions: installing or enabling the optional component a
// device-management feature needs (the floating gateway's package, the
// native speed-limit daemon), planned first and applied with an explicit
// confirmation.
//
//   CapabilityActionModule m(NewSystemCapabilityActionStore(read_capabilities));
//   Result<CapabilityActionResponse> plan = m.Plan(ctx, &req);   // never changes anything
//   Result<CapabilityActionResponse> done = m.Apply(ctx, &req);  // runs, then waits for the state
//
// A refusal is a reply whose plan or result carries the error; a returned
// error means only that the module or its store is missing. `Apply` holds
// the module's mutex for its whole run, the command and the wait for the
// feature's state to move included, so two applies never overlap; `Plan`
// takes no lock. Nothing is undone after a successful command, also when the
// state has not moved yet (a pending answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "gateway/capability_action_records.h"
#include "models/device_policy.h"

namespace tl::logger {
class PlainLogger;
}

namespace tl::gateway {

// How often the feature's state is read while an apply waits, and for how
// long at most.
inline constexpr std::chrono::milliseconds kCapabilityPollInterval{500};
inline constexpr std::chrono::milliseconds kCapabilityPollTimeout{30000};
// Every install plan asks for this much free space on "/".
inline constexpr int64_t kCapabilityInstallRequiredBytes = 8388608;
// The one capability that device management can enable.
inline constexpr std::string_view kSpeedLimitCapability = "device_speed_limit";

// What the module reads and runs. The default one reaches the LAN control
// page's global configuration, statvfs("/"), the package tool and the speed
// limit daemon's init script.
class CapabilityActionStore {
 public:
  virtual ~CapabilityActionStore() = default;
  // Bytes of "/" an unprivileged user may still fill.
  virtual Result<int64_t> AvailableBytes(const Context& ctx) = 0;
  // Enables and starts the component behind a capability key.
  virtual Status Enable(const Context& ctx, std::string_view key) = 0;
  // Installs a package with the app store's package tool.
  virtual Status Install(const Context& ctx, std::string_view package) = 0;
  // The capability filed under the key (a copy).
  virtual Result<models::Capability> Read(const Context& ctx, std::string_view key) = 0;
};

class CapabilityActionModule {
 public:
  // A poll interval or time-out of zero or less means the default.
  explicit CapabilityActionModule(std::shared_ptr<CapabilityActionStore> store,
                                  std::chrono::milliseconds poll_interval = kCapabilityPollInterval,
                                  std::chrono::milliseconds poll_timeout = kCapabilityPollTimeout);

  // The plan (with "changed" false and its current capability); never
  // changes anything. A null request is refused in the plan.
  Result<CapabilityActionResponse> Plan(const Context& ctx, const CapabilityActionRequest* req);
  // Without "confirm" answers "cancelled" and runs nothing; otherwise checks
  // the expected state and the plan, runs the action and waits until the
  // state leaves the one the action starts from, or the time-out passes.
  Result<CapabilityActionResponse> Apply(const Context& ctx, const CapabilityActionRequest* req);

 private:
  CapabilityActionPlan BuildPlan(const Context& ctx, const CapabilityActionRequest* req);

  std::mutex mu_;  // held by Apply for its whole run
  const std::shared_ptr<CapabilityActionStore> store_;
  const std::chrono::milliseconds poll_interval_;
  const std::chrono::milliseconds poll_timeout_;
};

// ---- the default store ----

// What a command printed on standard output and error together, in the
// order written, and how it ended (a start error, or a non-zero exit).
struct CapabilityCommandOutput {
  std::string output;
  Status status;
};
// Runs a program (found on PATH, no shell) with its arguments under the
// request's context; the context's end kills it.
using CapabilityCommandRunner = std::function<CapabilityCommandOutput(
    const Context& ctx, const std::string& program, const std::vector<std::string>& args)>;
CapabilityCommandRunner DefaultCapabilityCommandRunner();

// The capability set of the LAN control page's global configuration, by
// key; nullopt when the reply carries none. The back end fills it (the page
// belongs to an area above this library).
using CapabilitySetReader =
    std::function<Result<std::optional<std::map<std::string, models::Capability>>>(const Context& ctx)>;

struct SystemCapabilityActionStoreOptions {
  CapabilitySetReader read;
  CapabilityCommandRunner run;  // none: every command fails
  // The plain process log on standard error (logger::Plain()) when null.
  logger::PlainLogger* log = nullptr;
  // The speed-limit daemon's init script.
  std::string netpolicy_script = "/etc/init.d/tessalune-netpolicy";
  // Measured with statvfs.
  std::string free_space_path = "/";
  // The undo after a failed start runs under a context of its own with
  // this deadline, whether or not the request has ended.
  std::chrono::milliseconds undo_timeout{10000};
};
std::shared_ptr<CapabilityActionStore> NewSystemCapabilityActionStore(SystemCapabilityActionStoreOptions options);

// The module the back end builds: the system store over `read` with the
// default runner, the default interval and time-out.
std::shared_ptr<CapabilityActionModule> NewDefaultCapabilityActionModule(CapabilitySetReader read);

}  // namespace tl::gateway
