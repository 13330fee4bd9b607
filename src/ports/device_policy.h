// What other modules need of the device policy module: a device's policy and
// one change of it. The device policy module implements it; modules that hold
// one treat a null pointer as "no device policy in this build".
//
//   models::DevicePolicyApplyRequest req{.device_id = "mac:aa:...", .kind = "access",
//                                        .access = models::DeviceAccessPolicy{.network_access = false}};
//   Result<models::DevicePolicyResponse> r = policy->Apply(ctx, req);
#pragma once

#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "models/device_policy.h"

namespace tl::ports {

class DevicePolicyPort {
 public:
  virtual ~DevicePolicyPort() = default;
  // The device's current policy. A refusal (empty id, unreadable state) is a
  // reply with "result"."error"; an error means the module could not run.
  virtual Result<models::DevicePolicyResponse> Get(const Context& ctx, std::string_view device_id) = 0;
  // Applies one change as a journalled task under the policy module's own
  // lock; callers may hold their own lock (theirs comes first).
  virtual Result<models::DevicePolicyResponse> Apply(const Context& ctx,
                                                     const models::DevicePolicyApplyRequest& req) = 0;
};

}  // namespace tl::ports
