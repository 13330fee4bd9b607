// ServiceBackend: the one object behind the HTTP routes. It owns the shared
// modules and one backend per area, and is built once by NewServiceBackend,
// before any router exists; it lives as long as the process.
//
// An area joins by adding its backend (service/<area>_backend.h), one member
// and accessor here and one line in the construction; until then it has no
// object here and its routes are not registered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devices/device_sources.h"
#include "service/guidecore_backend.h"
#include "service/shared_modules.h"
#include "service/thermal.h"
#include "wifi/registry.h"
#include "wifi/wifi_system.h"

namespace tl::network {
class Backend;
}
namespace tl::lancontrol {
class Backend;
}
namespace tl::system {
class Backend;
}
namespace tl::app {
class Backend;
}
namespace tl::raid {
class Backend;
}
namespace tl::smart {
class Backend;
}
namespace tl::tessalune {
class Backend;
}
namespace tl::guidestorage {
class Backend;
}
namespace tl::guidecore {
class Backend;
}
namespace tl::guideddns {
class Backend;
}
namespace tl::nas {
class Backend;
}
namespace tl::share {
class Backend;
}
namespace tl::wireless {
class Backend;
}
namespace tl::lcd {
class Backend;
}
namespace tl::dhns {
class Backend;
class DhnsServer;
class NamespacePort;
class State;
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
  // Whether a process exists (for the probe, /proc under root names it).
  std::function<Result<bool>(int64_t pid)> pid_exists;
  // The LAN DHCP probe's pid file.
  std::string probe_pid_file;
  // Called with each construction step's name once the step is done, in
  // order ("thermalZone", ..., "setupDhns"). Empty: nothing is recorded.
  std::function<void(std::string_view step)> on_step;

  // The radio family registry (the process's, filled at start-up) and what
  // the wireless operations and families reach outside. Null registry: an
  // empty one, so no board has a family.
  std::shared_ptr<wifi::WifiRegistry> wifi_registry;
  std::shared_ptr<wifi::WifiSystem> wifi_system;

  // The modules the back end builds, the router's own by default; tests put
  // scripted ones in place. The inventory gets the board's radio family
  // selector.
  std::function<std::shared_ptr<devices::DeviceInventoryModule>(devices::WifiSelector select_wifi)>
      new_device_inventory;
  std::function<std::shared_ptr<traffic::LanStats>()> new_lan_stats;
  // The WAN throughput sampler (the back end's `st`).
  std::function<std::shared_ptr<traffic::WanStats>()> new_wan_stats;
  std::function<std::shared_ptr<traffic::DeviceTrafficModule>(std::shared_ptr<devices::DeviceInventoryModule>,
                                                              std::shared_ptr<traffic::LanStats>)>
      new_device_traffic;
  // The one shared task journal: the file form on its own default path.
  decltype(SharedModules::Factories::task_journal) new_task_journal;
  decltype(SharedModules::Factories::device_classification) new_device_classification;
  // Given the shared journal, which the module keeps in place of its own.
  decltype(SharedModules::Factories::device_profile) new_device_profile;
  // The router context with its probe.
  decltype(SharedModules::Factories::router_context) new_router_context;
  // Given the gateway module, the router context and the shared journal,
  // which it keeps.
  decltype(SharedModules::Factories::lan_dhcp_settings) new_lan_dhcp_settings;
  // Given the device policy module (null while there is none).
  decltype(SharedModules::Factories::traffic_insights) new_traffic_insights;
  // The audit log on its own file, with the HTTP webhook sender.
  decltype(SharedModules::Factories::network_audit) new_network_audit;
  decltype(SharedModules::Factories::advanced_network) new_advanced_network;
  // Given the inventory, the one group store object and the shared journal,
  // which it keeps.
  decltype(SharedModules::Factories::gateway_policy) new_gateway_policy;
  // Given the inventory, the gateway module and the shared journal, which it
  // keeps: the system store over the LAN control services and the
  // rate-limit module over the gateway module.
  decltype(SharedModules::Factories::device_policy) new_device_policy;
  // Given the shared journal, which the module keeps in place of its own.
  decltype(SharedModules::Factories::rate_limit_settings) new_rate_limit_settings;
  // Over bandix and the native daemon on their default addresses.
  decltype(SharedModules::Factories::rate_limit_migration) new_rate_limit_migration;
  // Given the inventory, the device policy module, the gateway module and
  // the shared journal, which it keeps: the default DHCP writer and the
  // effects file.
  decltype(SharedModules::Factories::device_network_policy) new_device_network_policy;
  // Given the gateway module: the system store over its inventory.
  decltype(SharedModules::Factories::floating_gateway) new_floating_gateway;
  // Given the inventory, the device policy module and the gateway module:
  // the system rules store over them, deleting speed limits and blocks
  // through the LAN speed-limit writer.
  decltype(SharedModules::Factories::network_rules) new_network_rules;
  // Given the network rules module: the system store over its list with
  // the router's receipt file.
  decltype(SharedModules::Factories::lan_device_migration) new_lan_device_migration;
  // Over the LAN control page's capability set (the default readers).
  decltype(SharedModules::Factories::capability_actions) new_capability_actions;
  // Given the one group store object, the inventory, the device policy and
  // device network policy modules and the insights.
  decltype(SharedModules::Factories::device_groups) new_device_groups;
  // The namespace link server, built (and its bus started) unless the link
  // is switched off.
  std::function<std::shared_ptr<dhns::DhnsServer>()> new_dhns_server;
  // The namespace and probe operations the recovery worker runs (built with
  // the link), given the recovery state and the link server.
  std::function<std::shared_ptr<dhns::NamespacePort>(std::shared_ptr<dhns::State>, std::shared_ptr<dhns::DhnsServer>)>
      new_namespace_port;
  // The guide's network pages: ports per request, one factory per facade.
  GuideCoreFactories guide_core;
};
BackendEnv DefaultBackendEnv();

class ServiceBackend {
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
  const net::HttpClient& httpClient() const { return modules_->httpClient(); }
  // True when the namespace link is switched off by configuration; its
  // routes then all answer through one stub.
  bool DhnsDisabled() const { return disable_dhns_; }

  // The shared modules and the accessors.
  SharedModules& modules() const { return *modules_; }

  // ---- one backend per area, in RouterInit's order ----
  network::Backend& network() const;
  tl::system::Backend& system() const;
  app::Backend& app() const;
  raid::Backend& raid() const;
  smart::Backend& smart() const;
  tessalune::Backend& tessalune() const;
  nas::Backend& nas() const;
  guidecore::Backend& guideCore() const;
  guidestorage::Backend& guideStorage() const;
  guideddns::Backend& guideDdns() const;
  share::Backend& share() const;
  wireless::Backend& wireless() const;
  lancontrol::Backend& lanControl() const;
  // The unix socket's areas.
  lcd::Backend& lcd() const;
  dhns::Backend& dhns() const;
  // The namespace link (dhnsServer); null when it is switched off.
  const std::shared_ptr<dhns::DhnsServer>& dhnsServer() const { return dhns_server_; }
  // The recovery state (dhnsState), built empty before the link.
  const std::shared_ptr<dhns::State>& dhnsState() const { return dhns_state_; }

 private:
  friend class BackendBuilder;

  // Set during construction, only read afterwards.
  std::unique_ptr<thermal::Getter> thermal_zone_;
  std::string platform_ = "amd64";
  bool disable_dhns_ = false;
  // Declared before the areas' backends, which hold references into it.
  std::unique_ptr<SharedModules> modules_;
  std::unique_ptr<network::Backend> network_;
  std::unique_ptr<tl::system::Backend> system_;  // reads thermal_zone_
  std::unique_ptr<app::Backend> app_;
  std::unique_ptr<raid::Backend> raid_;
  std::unique_ptr<smart::Backend> smart_;
  std::unique_ptr<tessalune::Backend> tessalune_;
  std::unique_ptr<nas::Backend> nas_;
  std::unique_ptr<guidecore::Backend> guidecore_;
  std::unique_ptr<guidestorage::Backend> guidestorage_;
  std::unique_ptr<guideddns::Backend> guideddns_;
  std::unique_ptr<share::Backend> share_;  // stateless
  std::unique_ptr<wireless::Backend> wireless_;
  std::unique_ptr<lancontrol::Backend> lancontrol_;
  std::unique_ptr<lcd::Backend> lcd_;  // reads system_
  std::shared_ptr<dhns::State> dhns_state_;
  std::shared_ptr<dhns::DhnsServer> dhns_server_;
  std::unique_ptr<dhns::Backend> dhns_;
};

// Builds the back end with the router's environment and starts its
// background tasks. Never fails: modules load their files on first use.
std::shared_ptr<ServiceBackend> NewServiceBackend();
std::shared_ptr<ServiceBackend> NewServiceBackend(BackendEnv env);

}  // namespace tl::service
