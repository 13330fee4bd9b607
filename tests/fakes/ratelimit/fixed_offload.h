// A runtime inspector that always finds the shaper loaded and reports the
// offload "risk": provider tests see the warning without a kernel.
#pragma once

#include <string>

#include "ratelimit/eqos_provider.h"

namespace tl::ratelimit {

class FixedOffload final : public rateLimitRuntimeInspector {
 public:
  Result<bool> Loaded(const Context&, const std::string&) override { return true; }
  Result<std::string> Offload(const Context&) override { return std::string("risk"); }
};

}  // namespace tl::ratelimit
