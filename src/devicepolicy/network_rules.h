// The unified list of per-device network rules (address reservations,
// internet paths through a gateway target, speed limits, internet blocks)
// and their deletion in bulk. A plan never writes and carries the version
// of the list; an apply checks the expected version and hands the selected
// rules to the store, which deletes them under a snapshot of the files
// concerned and puts everything back at the first failure.
//
//   NetworkRulesModule rules(store);
//   Result<NetworkRulesResponse> list = rules.List(ctx);
//   NetworkRulesBulkRequest req{.action = "delete", .ruleIds = {"static:c3420381d671"},
//                               .expectedVersion = list->result->version};
//   Result<NetworkRulesBulkResponse> plan = rules.Plan(ctx, &req);   // never writes
//   Result<NetworkRulesBulkResponse> done = rules.Apply(ctx, &req);  // "changed" true
//
// Refusals are replies whose plan or result carries the error; a returned
// error means the rule list could not be read (or, for List, that there is
// no store). No journal, no idempotency key: the only action is "delete".
// Lock order: `Apply` holds the module's mutex, then the store takes the
// package locks; `List` and `Plan` take none.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/network_rules_records.h"
#include "ports/uci_writer.h"

namespace tl::devicepolicy {

inline constexpr std::string_view kNetworkRulesUnavailable = "network rules module is unavailable";
// The most rules one bulk delete may select.
inline constexpr size_t kMaxNetworkRulesPerApply = 128;

// The rules, sorted, and their version.
struct networkRulesSnapshot {
  std::vector<NetworkRule> Rules;
  std::string Version;
};

// Where the rules come from and how they go.
class networkRulesStore {
 public:
  virtual ~networkRulesStore() = default;
  // Holds the packages the rules live in ("dhcp", "eqos", "firewall") until
  // the returned lock ends. The module's apply holds it from its read to the
  // end of Apply, so the version it checked is the one it deletes from and
  // no other writer's change is undone by a restore.
  virtual ports::PackageLock Lock() = 0;
  // With Lock held: deletes the rules (as Read produced them, in the order
  // given) or, at the first failure, puts back what it changed and returns
  // the failure.
  virtual Status Apply(const Context& ctx, const std::vector<NetworkRule>& rules) = 0;
  virtual Result<networkRulesSnapshot> Read(const Context& ctx) = 0;
};

// kind + ':' + the first 12 hex digits of the SHA-256 of kind, '|', and the
// parts joined by '|' (empty parts keep their separators):
// ("route", {"AA:BB:CC:DD:EE:FF", "self"}) -> "route:2190060e3473".
std::string stableNetworkRuleID(std::string_view kind, const std::vector<std::string>& parts);
// The SHA-256 hex of the compact JSON array of the rules (record key order,
// empty optional keys left out); "[]" for none.
std::string versionNetworkRules(const std::vector<NetworkRule>& rules);

class NetworkRulesModule {
 public:
  // store may be null: every call then fails or refuses.
  explicit NetworkRulesModule(std::shared_ptr<networkRulesStore> store) : store_(std::move(store)) {}
  NetworkRulesModule(const NetworkRulesModule&) = delete;
  NetworkRulesModule& operator=(const NetworkRulesModule&) = delete;

  Result<NetworkRulesResponse> List(const Context& ctx);
  // "result" holds the plan (a refusal in its "error") and "changed" false.
  // A null request is refused in the plan.
  Result<NetworkRulesBulkResponse> Plan(const Context& ctx, const NetworkRulesBulkRequest* req);
  // "result" holds the plan, "changed", and on refusal or failure "error".
  Result<NetworkRulesBulkResponse> Apply(const Context& ctx, const NetworkRulesBulkRequest* req);

 private:
  struct Planned {
    NetworkRulesBulkPlan plan;
    std::vector<NetworkRule> selected;  // id order
  };
  Result<Planned> BuildPlan(const Context& ctx, const NetworkRulesBulkRequest* req);
  Result<networkRulesSnapshot> ReadRules(const Context& ctx);

  std::mutex mu_;  // held by Apply from planning to the end of the deletion
  const std::shared_ptr<networkRulesStore> store_;
};

}  // namespace tl::devicepolicy
