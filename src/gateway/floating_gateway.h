// The floating gateway module: the second-generation API of the virtual LAN
// gateway address two routers share (one the preferred service node, one the
// failover takeover node), kept by the optional component "skavel". It shows
// the stored configuration with a derived status, plans a change without
// writing, applies a planned change through its store (written, reloaded and
// verified, the file put back on failure) and offers a fixed, read-only
// failover drill plan.
//
//   auto fg = gateway::NewDefaultFloatingGatewayModule(gatewayPolicy);
//   gateway::FloatingGatewayApplyRequest req{.config = cfg};
//   auto plan = fg->Plan(ctx, req);                  // never writes
//   req.expectedVersion = plan->result->plan->version;
//   auto applied = fg->Apply(ctx, req);              // "changed" true when it wrote
//
// Refusals stand in the plan's "error" ({code, message}); a returned error
// means only that the snapshot could not be read (and, in Apply, that the
// re-read after a write failed, the file then already written). Apply holds
// the module's mutex from planning to the re-read; the store takes the
// "skavel" package lock inside it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "gateway/floating_gateway_records.h"
#include "gateway/floating_gateway_store.h"
#include "gateway/gateway_records.h"

namespace tl::gateway {

class GatewayPolicyModule;

// What the module asks of the gateway module: the targets, and what uses one.
class floatingGatewayTargets {
 public:
  virtual ~floatingGatewayTargets() = default;
  virtual Result<GatewayTargetListResponse> ListTargets(const Context& ctx) = 0;
  virtual Result<GatewayReferencesResponse> References(const Context& ctx, std::string_view target_id) = 0;
};

// The trimmed text; a prefix form keeps its address part (192.168.1.20/24
// gives 192.168.1.20, not the network); anything else stays as trimmed.
std::string normalizeFloatingAddress(std::string_view text);
// Enabled and role as given; addresses and URL trimmed; time-out 0 becomes 5;
// peers trimmed, empty ones and duplicates dropped, sorted in byte order.
FloatingGatewayConfig normalizedFloatingConfig(FloatingGatewayConfig config);
// Two absent configurations are equal, one absent is not; otherwise every
// field (the peers joined with commas).
bool floatingGatewayConfigsEqual(const FloatingGatewayConfig* a, const FloatingGatewayConfig* b);
// The normalised request against the snapshot; the first failing rule's
// refusal. A value holding a character below 32 or DEL is refused first,
// enabled or not; a disabled configuration is otherwise accepted as it is.
std::optional<models::DevicePolicyError> validateFloatingGatewayConfig(const FloatingGatewayConfig& config,
                                                                       const floatingGatewaySnapshot& snap);
// The status the snapshot shows ("capability", "state", "holder", ...).
FloatingGatewayStatus floatingGatewayStatus(const floatingGatewaySnapshot& snap);
// "config" and "status" of the snapshot, the plan when given, "changed".
FloatingGatewayResponse floatingGatewayResponse(std::optional<FloatingGatewayPlan> plan, bool changed,
                                                const floatingGatewaySnapshot& snap);

class FloatingGatewayModule {
 public:
  // gateway may be null: no device is then found to use the address.
  FloatingGatewayModule(std::shared_ptr<floatingGatewayStore> store, std::shared_ptr<floatingGatewayTargets> gateway)
      : store_(std::move(store)), gateway_(std::move(gateway)) {}
  FloatingGatewayModule(const FloatingGatewayModule&) = delete;
  FloatingGatewayModule& operator=(const FloatingGatewayModule&) = delete;

  // "config", "status", "changed" false; no plan.
  Result<FloatingGatewayResponse> Get(const Context& ctx);
  // "config" and "status" of the current snapshot, the plan, "changed" false.
  Result<FloatingGatewayResponse> Plan(const Context& ctx, const FloatingGatewayApplyRequest& req);
  // Plans again, checks "expectedVersion" (empty skips it), writes when the
  // plan changes something; a store failure is "apply_failed" in the plan,
  // with the snapshot read before the write.
  Result<FloatingGatewayResponse> Apply(const Context& ctx, const FloatingGatewayApplyRequest& req);
  // The fixed drill: "canRun" always false, with the reason in "error".
  Result<FloatingGatewayDrillResponse> DrillPlan(const Context& ctx);

  // What uses the floating target of that address: the first matching
  // target whose references can be read; [] without gateway module or
  // address.
  std::vector<policystore::GatewayReference> references(const Context& ctx, std::string_view virtual_ip);

 private:
  FloatingGatewayPlan plan(const Context& ctx, const FloatingGatewayApplyRequest& req,
                           const floatingGatewaySnapshot& snap);

  std::mutex mu;  // serialises Apply
  const std::shared_ptr<floatingGatewayStore> store_;
  const std::shared_ptr<floatingGatewayTargets> gateway_;
};

// Over the system store (on the gateway module's inventory, none without a
// gateway module) and the gateway module.
std::shared_ptr<FloatingGatewayModule> NewDefaultFloatingGatewayModule(std::shared_ptr<GatewayPolicyModule> gateway);

}  // namespace tl::gateway
