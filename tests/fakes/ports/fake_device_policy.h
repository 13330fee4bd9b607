// The one fake of ports::DevicePolicyPort: an in-memory network access flag
// per device. Apply accepts only kind "access" (what the insights and the
// bundle import send), records every call, and refuses them all while
// `fail` is set (a reply with "apply_failed", nothing changed). Guarded by
// its own mutex; tests read the members after the calls are done.
//
//   auto policy = std::make_shared<FakeDevicePolicy>();
//   policy->access["mac:aa"] = true;
//   ...;  // a module blocks the device
//   EXPECT_EQ(policy->applies.back(), std::pair<std::string, bool>("mac:aa", false));
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ports/device_policy.h"

namespace tl::fakes {

class FakeDevicePolicy final : public ports::DevicePolicyPort {
 public:
  Result<models::DevicePolicyResponse> Get(const Context&, std::string_view id) override {
    std::lock_guard lk(mu);
    models::DevicePolicyResponse r;
    auto it = access.find(std::string(id));
    if (it != access.end()) r.result.emplace().policy.emplace().access.emplace().network_access = it->second;
    return r;
  }
  Result<models::DevicePolicyResponse> Apply(const Context&, const models::DevicePolicyApplyRequest& req) override {
    std::lock_guard lk(mu);
    EXPECT_EQ(req.kind, "access");
    bool value = req.access && req.access->network_access;
    applies.emplace_back(req.device_id, value);
    models::DevicePolicyResponse r;
    if (fail) {
      r.result.emplace().error = models::DevicePolicyError{"apply_failed", "no"};
      return r;
    }
    access[req.device_id] = value;
    r.result.emplace();
    return r;
  }
  std::mutex mu;
  std::map<std::string, bool> access;
  std::vector<std::pair<std::string, bool>> applies;
  bool fail = false;
};

}  // namespace tl::fakes
