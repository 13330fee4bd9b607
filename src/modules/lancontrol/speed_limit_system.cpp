// The default speed-limit write store: policystore on the router's
// configuration directory, the module switch through a shell batch that stops
// at its first failing line; the default commit-and-announce, every line
// checked.
#include "exec/runner.h"
#include "modules/lancontrol/speed_limit_service.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::lancontrol {
namespace {

class DefaultLanSpeedLimitWriteStore final : public LanSpeedLimitWriteStore {
 public:
  Status ApplyModuleConfig(const Context& ctx, const SpeedLimitModuleInput& in) override {
    return exec::BatchRunStopOnFailure(ctx, buildSpeedLimitModuleCommands(in), 0);
  }
  Status ApplyPlan(const Context&, const SpeedLimitWritePlan& plan) override {
    return policystore::applySpeedLimitPlanAt(uci::ConfigDir(), plan);
  }
  Result<policystore::SpeedLimitRuleMatches> ReadRuleMatches(const Context&) override {
    return policystore::ReadRuleMatches();
  }
  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    return ports::LockPackages(std::move(packages));
  }
};

class DefaultLanPackageApply final : public LanPackageApply {
 public:
  Status Apply(const Context& ctx, const std::vector<std::string>& packages) override {
    return exec::UciCommitAndApplyChecked(ctx, packages);
  }
};

}  // namespace

std::shared_ptr<LanPackageApply> NewDefaultLanPackageApply() { return std::make_shared<DefaultLanPackageApply>(); }

std::shared_ptr<LanSpeedLimitWriteStore> NewDefaultLanSpeedLimitWriteStore() {
  return std::make_shared<DefaultLanSpeedLimitWriteStore>();
}

}  // namespace tl::lancontrol
