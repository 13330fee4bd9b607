/*
 * Lists the unified per-device network rules and deletes a chosen set of them in bulk. List, Plan
 * and Apply each read a fresh snapshot from the store through ReadRules. Plan and Apply share
 * BuildPlan, which checks the request against that snapshot and turns the ids into rules. Only
 * Apply takes the module mutex and then the store's package lock, and it does so before planning,
 * so the snapshot it checks is the one the store deletes from. Request problems come back as
 * refusals inside the reply; a failed read comes back as an error.
 */
#include "devicepolicy/network_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/request_memo.h"
#include "core/sha256.h"
#include "core/text.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::devicepolicy {
namespace {


}  // namespace

// The hashed text starts with kind and puts a '|' before each part, so ("static", {"a", ""})
// hashes "static|a|" and differs from ("static", {"a"}), which hashes "static|a".
std::string stableNetworkRuleID(std::string_view kind, const std::vector<std::string>& parts) {
  std::string text(kind);
  for (const std::string& p : parts) {
    text += '|';
    text += p;
  }
  // Only the first 12 hex digits are kept, so an id is always 13 characters longer than its kind.
  return std::string(kind) + ":" + Sha256Hex(text).substr(0, 12);
}

std::string versionNetworkRules(const std::vector<NetworkRule>& rules) {
  // Encoding a list of records cannot fail; an empty text would still give
  // a version, just not the list's.
  Result<std::string> text = json::Encode(json::ToValue(rules));
  return Sha256Hex(text ? *text : std::string());
}

Result<networkRulesSnapshot> NetworkRulesModule::ReadRules(const Context& ctx) {
  // The lists behind the rules (reservations, limits, routes, the devices)
  // each read the LAN status and the neighbours; one read of each serves
  // them all. The memo ends with this read, before anything is deleted.
  return store_->Read(WithRequestMemo(ctx));
}

// With no store, List fails outright, because it has no plan in which to carry a refusal.
Result<NetworkRulesResponse> NetworkRulesModule::List(const Context& ctx) {
  if (!store_) return Fail(std::string(kNetworkRulesUnavailable));
  Result<networkRulesSnapshot> snap = ReadRules(ctx);
  if (!snap) return Fail(snap.error());
  NetworkRulesResponse out;
  out.result.emplace(NetworkRulesResult{.rules = std::move(snap->Rules), .version = std::move(snap->Version)});
  return out;
}

// A returned error is kept for a store that is missing or a read that failed. Every request
// problem is written into plan.error and canApply stays false. The version is set before any
// check, so even a refused plan names the list it was judged against.
Result<NetworkRulesModule::Planned> NetworkRulesModule::BuildPlan(const Context& ctx,
                                                                  const NetworkRulesBulkRequest* req) {
  if (!store_) return Fail(std::string(kNetworkRulesUnavailable));
  Result<networkRulesSnapshot> snap = ReadRules(ctx);
  if (!snap) return Fail(snap.error());
  Planned out;
  NetworkRulesBulkPlan& plan = out.plan;
  plan.version = snap->Version;
  if (req == nullptr || req->action != "delete") {
    plan.error = journal::Refusal(journal::kCodeValidationFailed, "only delete is supported");
    return out;
  }
  // Duplicates collapse before the count is taken: {"b","a","a"} becomes {"a","b"} and counts as
  // two against the limit.
  plan.ruleIds = UniqueSortedStrings(req->ruleIds);
  if (plan.ruleIds.empty() || plan.ruleIds.size() > kMaxNetworkRulesPerApply) {
    plan.error = journal::Refusal(journal::kCodeValidationFailed, "select between 1 and 128 rules");
    return out;
  }
  // The string_view keys point into snap's rules, which live until BuildPlan returns; selected
  // keeps copies, so out holds none of these pointers.
  std::map<std::string_view, const NetworkRule*> by_id;
  for (const NetworkRule& r : snap->Rules) by_id.emplace(r.id, &r);
  std::set<std::string> scopes;
  for (const std::string& id : plan.ruleIds) {
    auto it = by_id.find(id);
    if (it == by_id.end()) {
      // One missing id refuses the whole selection, and the rules gathered so far are dropped, so
      // a refused plan never carries part of a selection.
      out.selected.clear();
      plan.error = journal::Refusal(journal::kCodeConflict, "a selected rule no longer exists");
      return out;
    }
    const NetworkRule& rule = *it->second;
    out.selected.push_back(rule);
    // Static and route rules live in dhcp, and any other kind counts against both eqos and
    // firewall; the set keeps rollbackScope sorted and free of duplicates.
    if (rule.kind == "static" || rule.kind == "route") {
      scopes.insert("dhcp");
    } else {
      scopes.insert("eqos");
      scopes.insert("firewall");
    }
  }
  plan.rollbackScope.assign(scopes.begin(), scopes.end());
  plan.affectedCount = static_cast<int64_t>(out.selected.size());
  plan.canApply = true;
  return out;
}

Result<NetworkRulesBulkResponse> NetworkRulesModule::Plan(const Context& ctx, const NetworkRulesBulkRequest* req) {
  Result<Planned> planned = BuildPlan(ctx, req);
  if (!planned) return Fail(planned.error());
  NetworkRulesBulkResponse out;
  out.result.emplace().plan = std::move(planned->plan);
  return out;
}

Result<NetworkRulesBulkResponse> NetworkRulesModule::Apply(const Context& ctx, const NetworkRulesBulkRequest* req) {
  // Both the mutex and the package lock are held through BuildPlan, so the read, the version check
  // and the deletion all see one state.
  std::lock_guard lock(mu_);
  ports::PackageLock held = store_->Lock();
  Result<Planned> planned = BuildPlan(ctx, req);
  if (!planned) return Fail(planned.error());
  NetworkRulesBulkResponse out;
  NetworkRulesBulkResult& result = out.result.emplace();
  result.plan = planned->plan;
  if (planned->plan.error || !planned->plan.canApply) {
    result.error = planned->plan.error;
    return out;
  }
  // An empty expected version skips this check, and the ids are then matched against whatever the
  // list holds now.
  if (!req->expectedVersion.empty() && req->expectedVersion != planned->plan.version) {
    result.error = journal::Refusal(journal::kCodeConflict, "network rules changed; review the operation again");
    return out;
  }
  if (Status s = store_->Apply(ctx, planned->selected); !s) {
    // A store failure becomes a refusal that carries its text; the returned Result still succeeds,
    // with changed false.
    result.error = journal::Refusal(journal::kCodeApplyFailed, s.error().text());
    return out;
  }
  result.changed = true;
  return out;
}

}  // namespace tl::devicepolicy
