// The modules several areas use, built once by the back end and owned for the
// life of the process, together with the back end's accessors.
//
// An area's backend receives this object through its constructor and calls
// the accessor it needs in every operation; it never keeps a module pointer
// taken at construction. An accessor builds a missing module under `mu`,
// links it to the modules it needs, and runs the effects that happen on every
// call. Modules built at construction are never replaced and are only read
// afterwards.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tl::devices {
class DeviceInventoryModule;
}
namespace tl::net {
class HttpClient;
}
namespace tl::traffic {
class LanStats;
class DeviceTrafficModule;
}  // namespace tl::traffic

namespace tl::service {

class SharedModules {
 public:
  using InventoryFactory = std::function<std::shared_ptr<devices::DeviceInventoryModule>()>;

  // new_device_inventory builds the inventory whenever the accessor finds
  // none.
  explicit SharedModules(InventoryFactory new_device_inventory);
  SharedModules(const SharedModules&) = delete;
  SharedModules& operator=(const SharedModules&) = delete;
  ~SharedModules();

  // ---- accessors (later areas add theirs beside these) ----
  // The one inventory every device-facing module reads.
  std::shared_ptr<devices::DeviceInventoryModule> deviceInventory();

  // ---- built at construction ----
  // The LAN traffic sampler (null when the sampler is off).
  const std::shared_ptr<traffic::LanStats>& lstats() const { return lstats_; }
  const std::shared_ptr<traffic::DeviceTrafficModule>& deviceTraffic() const { return device_traffic_; }
  // 20-second overall time-out, no redirects.
  const net::HttpClient& httpClient() const { return *http_client_; }

 private:
  friend class BackendBuilder;

  // The back end's one mutex: only the accessors take it.
  std::mutex mu;
  const InventoryFactory new_device_inventory_;
  std::shared_ptr<devices::DeviceInventoryModule> device_inventory_;  // guarded by mu

  std::shared_ptr<traffic::LanStats> lstats_;
  std::shared_ptr<traffic::DeviceTrafficModule> device_traffic_;
  std::shared_ptr<const net::HttpClient> http_client_;
};

}  // namespace tl::service
