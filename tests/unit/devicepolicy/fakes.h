// Fakes shared by the device policy tests: a rate-limit provider, the LAN
// control services as plain values, and the group batch's own steps.
//
//   auto provider = MacProvider();
//   provider->obs.Policy = {.enabled = true, .upload_speed = 5, .download_speed = 10};
//   auto rl = RateLimitOver(provider);            // "eqos" in force, no route resolver
//   FakeLanServices lan;                          // speed capability "available"
//   systemDevicePolicyStore store(inventory, rl, lan.Services(), runner);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_applier.h"
#include "fakes/policystore/fake_device_restrictions.h"
#include "fakes/ratelimit/fake_provider.h"
#include "ratelimit/rate_limit.h"

namespace tl::devicepolicy::testing {

using FakeProvider = fakes::FakeRateLimitProvider;

// The device policy cases run over a provider keyed by MAC that covers IPv6.
inline std::shared_ptr<FakeProvider> MacProvider() {
  auto p = std::make_shared<FakeProvider>();
  p->kind = "mac", p->ipv6 = true;
  return p;
}

// Every device's traffic passes this router.
struct LocalRoutes final : ratelimit::RateLimitRouteResolver {
  Result<ratelimit::rateLimitRoute> Resolve(const Context&, std::string_view) override {
    return ratelimit::rateLimitRoute{.TargetID = "default", .Kind = "default", .Gateway = "192.168.1.1", .Local = true};
  }
};

// The provider registered and in force, every route local.
inline std::shared_ptr<ratelimit::RateLimitModule> RateLimitOver(std::shared_ptr<FakeProvider> provider) {
  auto m = std::make_shared<ratelimit::RateLimitModule>(std::make_shared<LocalRoutes>());
  std::string name = provider->Name();
  m->Register(std::move(provider));
  m->SetSelection([name](const Context&) { return name; });
  return m;
}

struct FakeLanServices {
  // Absent: the read fails.
  std::optional<models::Capability> speed_capability = models::Capability{.state = "available"};
  std::optional<std::vector<dhcp::LANStaticAssigned>> statics = std::vector<dhcp::LANStaticAssigned>{};
  std::optional<std::vector<policystore::LANCtrlSpeedLimitItem>> speed_items =
      std::vector<policystore::LANCtrlSpeedLimitItem>{};
  std::optional<std::string> static_write_err;
  std::shared_ptr<std::vector<dhcp::StaticAssignmentWriteInput>> static_writes =
      std::make_shared<std::vector<dhcp::StaticAssignmentWriteInput>>();

  DevicePolicyLanServices Services() const {
    return {
        .capabilities = [cap = speed_capability](const Context&)
            -> Result<std::optional<std::map<std::string, models::Capability>>> {
          if (!cap) return Fail("lan status unavailable");
          return std::map<std::string, models::Capability>{{"device_speed_limit", *cap}};
        },
        .static_devices = [s = statics](const Context&) -> Result<std::vector<dhcp::LANStaticAssigned>> {
          if (!s) return Fail("static list unavailable");
          return *s;
        },
        .speed_limited_devices = [s = speed_items](const Context&)
            -> Result<std::vector<policystore::LANCtrlSpeedLimitItem>> {
          if (!s) return Fail("speed list unavailable");
          return *s;
        },
        .apply_static_locked = [writes = static_writes, err = static_write_err](
                                   const Context&, const dhcp::StaticAssignmentWriteInput& in) -> Status {
          writes->push_back(in);
          if (err) return Fail(*err);
          return Ok();
        },
    };
  }
};

// The group batch's own steps: each does what its hook says, else the
// system's over the device restriction steps given (by default fake ones in
// the directory given, answering every commit and restart with success).
class FakeGroupBatchSystem final : public groupBatchSystem {
 public:
  using Write = std::function<Status(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes)>;
  explicit FakeGroupBatchSystem(std::shared_ptr<policystore::DeviceRestrictionSystem> restrictions)
      : real_(NewSystemGroupBatchSystem(std::move(restrictions))) {}
  explicit FakeGroupBatchSystem(std::string dir = "")
      : FakeGroupBatchSystem(std::make_shared<fakes::FakeDeviceRestrictions>(std::move(dir))) {}

  Write on_write_access;
  Write on_write_speed;
  std::function<Status(const Context& ctx, const std::vector<std::string>& packages)> on_reload;

  std::string ConfigDir() override { return real_->ConfigDir(); }
  Status WriteAccess(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) override {
    return on_write_access ? on_write_access(dir, changes) : real_->WriteAccess(dir, changes);
  }
  Status WriteSpeed(const std::string& dir, const std::vector<groupBatchRestrictionChange>& changes) override {
    return on_write_speed ? on_write_speed(dir, changes) : real_->WriteSpeed(dir, changes);
  }
  Status ReloadServices(const Context& ctx, const std::vector<std::string>& packages) override {
    return on_reload ? on_reload(ctx, packages) : real_->ReloadServices(ctx, packages);
  }

 private:
  const std::shared_ptr<groupBatchSystem> real_;
};

}  // namespace tl::devicepolicy::testing
