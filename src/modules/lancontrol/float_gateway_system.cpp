// The default floating-gateway store: the process-wide UCI tree for the
// state, one shell batch that stops at its first failing line for the write.
#include "core/text.h"
#include "exec/runner.h"
#include "modules/lancontrol/float_gateway.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::lancontrol {
namespace {

class DefaultLanFloatGatewayWriteStore final : public LanFloatGatewayWriteStore {
 public:
  // Float lines come first, so a failing skavel line stops the batch before any dhcp section is
  // deleted.
  Status ApplyPlan(const Context& ctx, const FloatGatewayWriteExecutionPlan& plan) override {
    std::vector<std::string> lines = plan.FloatCommands;
    std::vector<std::string> cleanup = buildFloatGatewayCleanupCommands(plan.CleanupPlan);
    lines.insert(lines.end(), cleanup.begin(), cleanup.end());
    return exec::BatchRunStopOnFailure(ctx, lines, 0);
  }

  void ReadState(const Context&, FloatGatewayState& state, std::vector<DhcpTagSnapshot>& tags,
                 std::vector<DhcpHostSnapshot>& hosts) override {
    (void)uci::LoadConfig("skavel", true);
    (void)uci::LoadConfig("dhcp", true);
    std::string enabled = uci::GetLast("skavel", "main", "enabled").first;
    // An empty, missing or non-numeric value reads as off, as does any number other than 1.
    state.Enabled = ParseDecimalInt64(enabled) == 1;
    state.SetIP = uci::GetLast("skavel", "main", "set_ip").first;
    state.CheckIP = uci::GetLast("skavel", "main", "check_ip").first;
    for (const std::string& name : uci::GetSections("dhcp", "tag").first) tags.push_back({name});
    // Each host is paired with the last value of its own tag option, and an untagged host gets an
    // empty Tag.
    for (const std::string& name : uci::GetSections("dhcp", "host").first) {
      hosts.push_back({name, uci::GetLast("dhcp", name, "tag").first});
    }
  }

  // The returned lock is what SetFloatGateway holds until it returns.
  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    return ports::LockPackages(std::move(packages));
  }
};

}  // namespace

std::shared_ptr<LanFloatGatewayWriteStore> NewDefaultLanFloatGatewayWriteStore() {
  return std::make_shared<DefaultLanFloatGatewayWriteStore>();
}

}  // namespace tl::lancontrol
