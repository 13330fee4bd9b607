// ServiceBackend: the one object behind the HTTP routes. It implements each
// area's Backend interface and owns the long-lived modules and the resources
// they share. It is built once by NewServiceBackend, before any router
// exists, and lives as long as the process.
//
// An area's module is held here only once that area exists in the build;
// until then the back end has no object for it and its routes are not
// registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/replaceable.h"
#include "devices/device_inventory.h"
#include "modules/lancontrol/backend.h"
#include "modules/system/backend.h"
#include "service/thermal.h"

namespace tl::net {
class HttpClient;
}
namespace tl::traffic {
class LanStats;
class DeviceTrafficModule;
}

namespace tl::service {

// What construction reaches outside the process. The defaults are the
// router's own; tests lay a fake /sys, record commands or watch the order of
// construction.
struct BackendEnv {
  // Prefix of /sys and /sbin/cpuinfo for the temperature source choice, and
  // of /proc for the CPU load.
  std::string root;
  // Runs the platform's CPU information tool for its temperature source.
  thermal::ShellOutput shell;
  // The shell batch runner (output discarded).
  std::function<Status(const Context&, const std::vector<std::string>& commands, unsigned timeout_seconds)>
      batch_run;
  // Whether a process exists.
  std::function<Result<bool>(int64_t pid)> pid_exists;
  // The LAN DHCP probe's pid file.
  std::string probe_pid_file;
  // Called with each construction step's name once the step is done, in
  // order ("thermalZone", ..., "setupDhns"). Empty: nothing is recorded.
  std::function<void(std::string_view step)> on_step;
};
BackendEnv DefaultBackendEnv();

class ServiceBackend : public lancontrol::Backend {
 public:
  // Only the builder makes one (through NewServiceBackend).
  class Key {
    friend class BackendBuilder;
    Key() = default;
  };
  explicit ServiceBackend(Key);
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;
  ~ServiceBackend();

  // Always "amd64".
  const std::string& platform() const { return platform_; }
  // The CPU temperature source chosen at construction.
  thermal::Getter& thermalZone() const { return *thermal_zone_; }
  // 20-second overall time-out; the display feed's public-address lookup
  // uses it.
  const net::HttpClient& httpClient() const { return *http_client_; }
  // True when the namespace link is switched off by configuration; its
  // routes then all answer through one stub.
  bool DhnsDisabled() const { return disable_dhns_; }

  // The system area's backend.
  tl::system::Backend& system() const { return *system_; }

  // ---- LAN control, second generation ----
  Result<lancontrol::DeviceInventoryReply> GetDeviceInventoryV2(const Context& ctx) override;
  Result<lancontrol::DeviceInventoryReply> PostDeviceInventoryV2(const Context& ctx, httpapi::Request& r) override;

  // ---- module accessors: build the module under mu_ when it is missing ----
  std::shared_ptr<devices::DeviceInventoryModule> deviceInventory();
  // The LAN traffic sampler and device traffic, built at construction.
  const std::shared_ptr<traffic::LanStats>& lstats() const { return lstats_; }
  const std::shared_ptr<traffic::DeviceTrafficModule>& deviceTraffic() const { return device_traffic_; }

 private:
  friend class BackendBuilder;

  // Only the on-demand module accessors take it; fields set during
  // construction are never replaced and are only read afterwards.
  std::mutex mu_;
  std::shared_ptr<const net::HttpClient> http_client_;
  std::unique_ptr<thermal::Getter> thermal_zone_;
  std::unique_ptr<tl::system::Backend> system_;  // reads thermal_zone_
  std::string platform_ = "amd64";
  bool disable_dhns_ = false;
  std::shared_ptr<devices::DeviceInventoryModule> device_inventory_;
  std::shared_ptr<traffic::LanStats> lstats_;
  std::shared_ptr<traffic::DeviceTrafficModule> device_traffic_;
};

// How the back end builds its modules; tests put scripted ones in place.
extern Replaceable<std::shared_ptr<devices::DeviceInventoryModule>()> newDeviceInventoryModule;
extern Replaceable<std::shared_ptr<traffic::LanStats>()> newLanStats;
extern Replaceable<std::shared_ptr<traffic::DeviceTrafficModule>(
    std::shared_ptr<devices::DeviceInventoryModule>, std::shared_ptr<traffic::LanStats>)>
    newDeviceTrafficModule;

// Builds the back end with the router's environment and starts its
// background tasks. Never fails: modules load their files on first use.
std::shared_ptr<ServiceBackend> NewServiceBackend();
std::shared_ptr<ServiceBackend> NewServiceBackend(BackendEnv env);

}  // namespace tl::service
