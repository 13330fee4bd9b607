/*
 * Limits device speeds by writing and removing per-address eqos sections through policystore, then
 * committing and announcing the package through the restrictions system. Inspect reads those
 * sections back and asks an injected inspector whether queues are loaded and whether offloading is
 * on. The system inspector runs the init script and tc, and reads the firewall configuration.
 */
#include "ratelimit/eqos_provider.h"

#include "core/text.h"
#include "policystore/device_restriction.h"
#include "uci/uci.h"

namespace tl::ratelimit {

Result<rateLimitProviderObservation> eqosRateLimitProvider::Inspect(const Context& ctx, rateLimitTarget target) {
  // The current address is tried first, so its section wins when both have one. The reserved
  // address is added only when it differs, so the same section is not read twice.
  std::vector<std::string> candidates = {target.CurrentIPv4};
  if (!target.ReservedIP.empty() && target.ReservedIP != target.CurrentIPv4) candidates.push_back(target.ReservedIP);
  rateLimitProviderObservation obs;
  for (const std::string& ip : candidates) {
    // A blank current address is skipped rather than looked up, so a device with only a reserved
    // address still finds its section.
    if (TrimSpace(ip).empty()) continue;
    Result<policystore::speedPolicySnapshot> snap = policystore::readDeviceSpeedPolicyAt(config_dir_, ip);
    if (!snap) return Fail(snap.error());
    if (snap->Section.empty()) continue;
    obs.Policy = {.enabled = true, .upload_speed = snap->Upload, .download_speed = snap->Download};
    obs.Configured = true;
    break;
  }
  if (!runtime_) return obs;
  if (Result<bool> loaded = runtime_->Loaded(ctx, target.CurrentIPv4)) {
    // A running eqos with no section for this device still reads as not loaded. A Loaded error
    // leaves both flags false.
    obs.Loaded = obs.Verified = *loaded && obs.Configured;
  }
  Result<std::string> offload = runtime_->Offload(ctx);
  obs.Offload = offload ? *offload : "unknown";
  return obs;
}

Status eqosRateLimitProvider::Apply(const Context& ctx, rateLimitTarget target,
                                    const models::DeviceSpeedPolicy& policy) {
  if (policy.enabled) {
    const std::string ip = stableRateLimitIPv4(target);
    if (ip.empty()) return Fail("rate limit IPv4 address is unavailable");
    if (Status s = policystore::writeDeviceSpeedPolicyAt(config_dir_, ip, target.MAC, target.DisplayName, true,
                                                         policy.upload_speed, policy.download_speed);
        !s) {
      return s;
    }
  } else if (Status s = policystore::removeDeviceSpeedPoliciesAt(config_dir_, {target.CurrentIPv4, target.ReservedIP});
             !s) {
    return s;
  }
  return restrictions_->ApplyConfigs(ctx, {"eqos"});
}

Result<bool> systemRateLimitRuntimeInspector::Loaded(const Context& ctx, const std::string&) {
  if (!run_(ctx, "/etc/init.d/eqos", {"running"}).status) return false;
  RuntimeRunResult tc = run_(ctx, "tc", {"qdisc", "show", "dev", "br-lan"});
  if (!tc.status) return Fail(tc.status.error());
  const std::string out = AsciiLower(tc.output);
  // Lower-casing makes the match case-insensitive; a listing with only an ingress qdisc gives
  // true.
  return out.find("htb") != std::string::npos || out.find("ingress") != std::string::npos;
}

Result<std::string> systemRateLimitRuntimeInspector::Offload(const Context&) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(config_dir_.empty() ? uci::ConfigDir() : config_dir_);
  if (Status s = tree->LoadConfig("firewall", true); !s) return Fail(s.error());
  for (const char* option : {"flow_offloading", "flow_offloading_hw"}) {
    // Either option at "1" is enough.
    if (tree->GetLast("firewall", "@defaults[0]", option).first == "1") return std::string("risk");
  }
  return std::string("compatible");
}

}  // namespace tl::ratelimit
