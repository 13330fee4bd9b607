// The one fake of ratelimit::RateLimitProvider: answers `obs` to Inspect and
// accepts every Apply, recording both calls' targets (and the policies
// applied); `inspect_err` / `apply_err` make those calls fail with that text.
// By default it stands for eqos: keyed by IPv4, IPv6 not covered.
//
//   auto p = std::make_shared<FakeRateLimitProvider>();
//   p->kind = "mac", p->ipv6 = true;  // like bandix
//   p->obs = {.Policy = {.enabled = true, .upload_speed = 3, .download_speed = 4}, .Configured = true};
//   ...;  // the module applies a limit
//   EXPECT_EQ(p->applied.back().first.Route, route);
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ratelimit/rate_limit.h"

namespace tl::fakes {

struct FakeRateLimitProvider final : ratelimit::RateLimitProvider {
  Status Apply(const Context&, ratelimit::rateLimitTarget target, const models::DeviceSpeedPolicy& policy) override {
    applied.emplace_back(std::move(target), policy);
    if (apply_err) return Fail(*apply_err);
    return Ok();
  }
  std::string IdentityKind() const override { return kind; }
  Result<ratelimit::rateLimitProviderObservation> Inspect(const Context&, ratelimit::rateLimitTarget target) override {
    inspected.push_back(std::move(target));
    if (inspect_err) return Fail(*inspect_err);
    return obs;
  }
  std::string Name() const override { return name; }
  bool SupportsIPv6() const override { return ipv6; }

  std::string name = "eqos";
  std::string kind = "ipv4";  // or "mac"
  bool ipv6 = false;
  std::optional<std::string> inspect_err, apply_err;
  ratelimit::rateLimitProviderObservation obs;
  std::vector<std::pair<ratelimit::rateLimitTarget, models::DeviceSpeedPolicy>> applied;
  std::vector<ratelimit::rateLimitTarget> inspected;
};

}  // namespace tl::fakes
