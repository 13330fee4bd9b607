#include "gateway/capability_action.h"

#include <algorithm>
#include <utility>

#include "core/patterns.h"
#include "journal/staged_apply.h"

namespace tl::gateway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kInstall = "install";
constexpr std::string_view kEnable = "enable";
constexpr std::string_view kStateDisabled = "disabled";
constexpr std::string_view kStateNotInstalled = "not_installed";

constexpr std::string_view kUnavailable = "capability action module is unavailable";
constexpr std::string_view kPendingMessage = "component state is still changing; check status again shortly";

// The package an install of the key puts on the router; empty for keys
// that offer none.
std::string_view InstallTarget(std::string_view key) {
  if (key == "floating_gateway") return "app-meta-skavel";
  if (key == kSpeedLimitCapability) return "tessalune-netpolicy";
  return {};
}

std::chrono::milliseconds OrDefault(std::chrono::milliseconds v, std::chrono::milliseconds fallback) {
  return v.count() > 0 ? v : fallback;
}

CapabilityActionResponse Reply(CapabilityActionResult r) {
  CapabilityActionResponse out;
  out.result = std::move(r);
  return out;
}

// How the wait for a state change ended.
struct WaitOutcome {
  enum class Kind { kChanged, kPending, kFailed } kind = Kind::kFailed;
  models::Capability last;  // kChanged and kPending
  Error error{""};          // kFailed
};

// Reads at once, then on every tick of `interval`, until the state differs
// from `from` (changed), `timeout` passed since the start (pending, with the
// last capability read), a read fails or the context ends (failed). The
// time-out wins a tie with a tick.
WaitOutcome WaitForChange(const Context& ctx, CapabilityActionStore& store, std::string_view key,
                          std::string_view from, std::chrono::milliseconds interval,
                          std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point give_up = start + timeout;
  Clock::time_point next_tick = start + interval;
  WaitOutcome out;
  for (;;) {
    Result<models::Capability> cap = store.Read(ctx, key);
    if (!cap) {
      out.error = cap.error();
      return out;
    }
    out.last = std::move(*cap);
    if (out.last.state != from) {
      out.kind = WaitOutcome::Kind::kChanged;
      return out;
    }
    const Clock::time_point until = std::min(next_tick, give_up);
    if (!ctx.SleepFor(until - Clock::now())) {
      out.error = ctx.Err().value_or(Error("context canceled"));
      return out;
    }
    const Clock::time_point now = Clock::now();
    if (now >= give_up) {
      out.kind = WaitOutcome::Kind::kPending;
      return out;
    }
    // A ticker holds at most one missed tick: after a slow read the next
    // read comes at once, never a burst of them.
    next_tick += interval;
    if (next_tick < now) next_tick = now;
  }
}

}  // namespace

CapabilityActionModule::CapabilityActionModule(std::shared_ptr<CapabilityActionStore> store,
                                               std::chrono::milliseconds poll_interval,
                                               std::chrono::milliseconds poll_timeout)
    : store_(std::move(store)),
      poll_interval_(OrDefault(poll_interval, kCapabilityPollInterval)),
      poll_timeout_(OrDefault(poll_timeout, kCapabilityPollTimeout)) {}

CapabilityActionPlan CapabilityActionModule::BuildPlan(const Context& ctx, const CapabilityActionRequest* req) {
  CapabilityActionPlan plan;
  plan.requiresConfirmation = true;
  plan.canApply = false;
  if (req == nullptr || (req->action != kInstall && req->action != kEnable) ||
      (!req->draftToken.empty() && !MatchesPattern(Pattern::kDraftToken, req->draftToken))) {
    plan.error = journal::Refusal(journal::kCodeValidationFailed, "invalid capability action request");
    return plan;
  }
  plan.capabilityKey = req->capabilityKey;
  plan.action = req->action;
  plan.draftToken = req->draftToken;

  if (req->action == kInstall) {
    plan.target = InstallTarget(req->capabilityKey);
    plan.requiredFreeBytes = kCapabilityInstallRequiredBytes;
  } else if (req->capabilityKey == kSpeedLimitCapability) {
    plan.target = kSpeedLimitCapability;
  }
  if (plan.target.empty()) {
    plan.error = journal::Refusal("unsupported", "this capability action is not supported on this system");
    return plan;
  }

  Result<models::Capability> current = store_->Read(ctx, req->capabilityKey);
  if (!current) {
    plan.error = journal::Refusal("status_unavailable", current.error().text());
    return plan;
  }
  plan.current = std::move(*current);
  const std::string& state = plan.current->state;

  if (req->action == kEnable) {
    if (state == kStateDisabled) {
      plan.canApply = true;
    } else {
      plan.error = journal::Refusal(journal::kCodeConflict, "capability is no longer waiting to be enabled");
    }
    return plan;
  }

  // Measured whatever the state, so the page always sees the free space.
  Result<int64_t> free_bytes = store_->AvailableBytes(ctx);
  if (!free_bytes) {
    plan.error = journal::Refusal("status_unavailable", "available storage could not be checked");
    return plan;
  }
  plan.availableFreeBytes = *free_bytes;
  if (state != kStateNotInstalled) {
    plan.error = journal::Refusal(journal::kCodeConflict, "capability is no longer waiting for installation");
  } else if (*free_bytes < kCapabilityInstallRequiredBytes) {
    plan.error = journal::Refusal("insufficient_space", "not enough free storage to install this component");
  } else {
    plan.canApply = true;
  }
  return plan;
}

Result<CapabilityActionResponse> CapabilityActionModule::Plan(const Context& ctx, const CapabilityActionRequest* req) {
  if (!store_) return Fail(std::string(kUnavailable));
  CapabilityActionPlan plan = BuildPlan(ctx, req);
  CapabilityActionResult r;
  r.current = plan.current;
  r.plan = std::move(plan);
  return Reply(std::move(r));
}

Result<CapabilityActionResponse> CapabilityActionModule::Apply(const Context& ctx, const CapabilityActionRequest* req) {
  if (!store_) return Fail(std::string(kUnavailable));
  std::lock_guard lock(mu_);
  CapabilityActionPlan plan = BuildPlan(ctx, req);
  CapabilityActionResult r;
  r.current = plan.current;

  // The confirmation is asked first: an unconfirmed apply of a refused plan
  // is a cancel, not an error.
  if (req == nullptr || !req->confirm) {
    r.cancelled = true;
    r.plan = std::move(plan);
    return Reply(std::move(r));
  }
  // With no current capability (unsupported, unreadable) the plan's own
  // error answers below, whatever the expected state.
  if (!req->expectedState.empty() && plan.current && plan.current->state != req->expectedState) {
    r.error = journal::Refusal(journal::kCodeConflict, "capability state changed; review the action again");
    r.plan = std::move(plan);
    return Reply(std::move(r));
  }
  if (!plan.canApply) {
    r.error = plan.error;
    r.plan = std::move(plan);
    return Reply(std::move(r));
  }

  const bool enable = plan.action == kEnable;
  Status ran = enable ? store_->Enable(ctx, plan.capabilityKey) : store_->Install(ctx, plan.target);
  if (!ran) {
    r.error = journal::Refusal(enable ? "enable_failed" : "install_failed", ran.error().text());
    r.plan = std::move(plan);
    return Reply(std::move(r));
  }

  WaitOutcome waited = WaitForChange(ctx, *store_, plan.capabilityKey, enable ? kStateDisabled : kStateNotInstalled,
                                     poll_interval_, poll_timeout_);
  r.plan = std::move(plan);
  switch (waited.kind) {
    case WaitOutcome::Kind::kFailed:
      r.current.reset();
      r.error = journal::Refusal("status_unavailable", waited.error.text());
      break;
    case WaitOutcome::Kind::kPending:
      r.current = std::move(waited.last);
      r.error = journal::Refusal(enable ? "enable_pending" : "install_pending", kPendingMessage);
      break;
    case WaitOutcome::Kind::kChanged:
      r.changed = true;
      r.current = std::move(waited.last);
      break;
  }
  return Reply(std::move(r));
}

}  // namespace tl::gateway
