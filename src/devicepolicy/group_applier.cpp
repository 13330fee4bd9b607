#include "devicepolicy/group_applier.h"

#include <algorithm>
#include <string>
#include <vector>

#include "devicepolicy/group_batch.h"
#include "devicepolicy/network_policy.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

bool Manages(const EffectiveGroupPolicy& p, std::string_view aspect) {
  return std::find(p.managed.begin(), p.managed.end(), aspect) != p.managed.end();
}

// The failure of one device policy change, or "" when it went through.
std::string PolicyFailure(const Result<models::DevicePolicyResponse>& r) {
  if (!r) return r.error().text();
  if (r->result && !r->result->error) return "";
  if (r->result && !r->result->error->message.empty()) return r->result->error->message;
  return "device policy apply failed";
}

std::string PathFailure(const std::optional<models::DevicePolicyError>& e) {
  return e && !e->message.empty() ? e->message : "internet path apply failed";
}

class NetworkPolicyRoute final : public groupRoutePort {
 public:
  explicit NetworkPolicyRoute(std::shared_ptr<DeviceNetworkPolicyModule> m) : m_(std::move(m)) {}
  Status AssignPath(const Context& ctx, std::string_view device_id, std::string_view target_id) override {
    auto cur = m_->Get(ctx, device_id);
    if (!cur) return Fail(cur.error());
    if (!cur->result || !cur->result->policy || cur->result->error) {
      return Fail(PathFailure(cur->result ? cur->result->error : std::nullopt));
    }
    DeviceNetworkPolicyApplyRequest req;
    req.device_id = std::string(device_id);
    req.static_policy = cur->result->policy->static_policy;
    req.target_id = std::string(target_id);
    req.expected_version = cur->result->policy->version;
    auto r = m_->Apply(ctx, &req);
    if (!r) return Fail(r.error());
    if (r->result && r->result->error) return Fail(PathFailure(r->result->error));
    return Ok();
  }

 private:
  const std::shared_ptr<DeviceNetworkPolicyModule> m_;
};

}  // namespace

std::shared_ptr<groupRoutePort> networkPolicyRoutePort(std::shared_ptr<DeviceNetworkPolicyModule> network) {
  if (!network) return nullptr;
  return std::make_shared<NetworkPolicyRoute>(std::move(network));
}

defaultGroupPolicyApplier::defaultGroupPolicyApplier(std::shared_ptr<ports::DevicePolicyPort> policy,
                                                     std::shared_ptr<groupRoutePort> route,
                                                     std::shared_ptr<traffic::TrafficInsightsModule> traffic)
    : policy_(std::move(policy)), route_(std::move(route)), traffic_(std::move(traffic)) {}

void defaultGroupPolicyApplier::AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> traffic) {
  traffic_ = std::move(traffic);
}

Status defaultGroupPolicyApplier::Apply(const Context& ctx, const EffectiveGroupPolicy& p) {
  if (p.device_id.empty()) return Fail("invalid effective group policy");
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    if (!text.empty()) failures.push_back(std::move(text));
  };
  if (Manages(p, kAspectAccess)) {
    if (!policy_) {
      fail("access policy service unavailable");
    } else {
      models::DevicePolicyApplyRequest req;
      req.device_id = p.device_id;
      req.kind = "access";
      req.access = models::DeviceAccessPolicy{.network_access = p.network_access};
      fail(PolicyFailure(policy_->Apply(ctx, req)));
    }
  }
  if (Manages(p, kAspectSpeed)) {
    if (!policy_) {
      fail("speed policy service unavailable");
    } else {
      // A disabled speed switches the device's limit off.
      models::DevicePolicyApplyRequest req;
      req.device_id = p.device_id;
      req.kind = "speed";
      req.speed = models::DeviceSpeedPolicy{.enabled = p.speed.enabled,
                                            .upload_speed = p.speed.upload_speed,
                                            .download_speed = p.speed.download_speed};
      fail(PolicyFailure(policy_->Apply(ctx, req)));
    }
  }
  if (Manages(p, kAspectRoute)) {
    if (!route_) {
      fail("internet path service unavailable");
    } else if (Status s = route_->AssignPath(ctx, p.device_id, p.target_id); !s) {
      fail(s.error().text());
    }
  }
  if (Manages(p, kAspectQuota)) {
    if (!traffic_) {
      fail("traffic quota service unavailable");
    } else {
      traffic::TrafficQuotaRequest req{.device_id = p.device_id,
                                       .enabled = p.quota.enabled,
                                       .period = p.quota.period,
                                       .limit_bytes = p.quota.limit_bytes,
                                       .action = p.quota.action};
      if (groupBatchAccumulator* acc = groupBatchFrom(ctx)) {
        acc->quotas.push_back(std::move(req));
      } else if (auto r = traffic_->SetQuota(ctx, req); !r) {
        fail(r.error().text());
      } else if (!r->result || r->result->error) {
        fail("traffic quota apply failed");
      }
    }
  }
  if (failures.empty()) return Ok();
  std::string joined = failures.front();
  for (size_t i = 1; i < failures.size(); ++i) joined += "; " + failures[i];
  return Fail(std::move(joined));
}

std::shared_ptr<DeviceGroupModule> newDefaultDeviceGroupModuleWithStore(
    policystore::DeviceGroupStore* store, std::shared_ptr<ports::DevicePolicyPort> policy,
    std::shared_ptr<groupRoutePort> route, std::shared_ptr<traffic::TrafficInsightsModule> traffic,
    DeviceGroupModuleOptions opts) {
  auto applier = std::make_shared<defaultGroupPolicyApplier>(std::move(policy), std::move(route), std::move(traffic));
  return std::make_shared<DeviceGroupModule>(store, std::move(applier), std::move(opts));
}

}  // namespace tl::devicepolicy
