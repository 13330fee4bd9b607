// The last construction step: the namespace link on, or switched off by
// configuration with the LAN DHCP probe and the namespace client stopped.
#include <unistd.h>

#include <optional>

#include "core/read_file.h"
#include "dhns/recovery.h"
#include "dhns/udhcp.h"
#include "dhns/server.h"
#include "service/backend_builder.h"
#include "service/dhns_backend.h"
#include "service/startup.h"
#include "uci/uci.h"

namespace tl::service {
namespace {

// The program's own configuration: package, section and the dhns switch.
constexpr const char* kConfigPackage = "tessalune";
constexpr const char* kConfigMainSection = "main";
constexpr const char* kDisableDhnsOption = "disable_dhns";

// Switching the namespace link off: both lines in one shell, 5 s at most.
constexpr unsigned kDhnsStopTimeoutSeconds = 5;
// Killing a running LAN DHCP probe.
constexpr unsigned kProbeStopTimeoutSeconds = 5;

// Read once: a change needs a restart. Only exactly "1" switches the link
// off; "true", "yes", "", a missing option or an unreadable package leave it
// on.
bool DhnsSwitchedOff() {
  (void)uci::LoadConfig(kConfigPackage, true);
  auto [value, found] = uci::GetLast(kConfigPackage, kConfigMainSection, kDisableDhnsOption);
  return found && value == "1";
}

}  // namespace

void BackendBuilder::SetupDhns() {
  if (!DhnsSwitchedOff()) {
    // Its bus runs for the life of the process.
    b_->dhns_server_ = env_.new_dhns_server();
    auto recovery = std::make_unique<dhns::Recovery>(b_->dhns_state_, env_.new_namespace_port(),
                                                     dhns::SystemRecovery(), dhns::RecoveryOptions{.log = &Log()});
    b_->dhns_ = std::make_unique<DhnsBackend>(b_->dhns_server_, std::move(recovery));
    return;
  }
  b_->dhns_ = std::make_unique<DhnsBackend>(nullptr, nullptr);
  Log().Debugln("disable DHNS");
  b_->disable_dhns_ = true;
  StopProbe();
  // Both lines in one shell; they fail when nothing runs, which is fine.
  (void)env_.batch_run(Context::Background(), {"killall startdhns", "ip netns exec dhns ip addr flush dev dheth1"},
                       kDhnsStopTimeoutSeconds);
}

// The probe counts as running only when its pid file names a live process; a
// failed liveness test counts as not running. The recovery state forgets its
// last lease (at start-up it has none).
void BackendBuilder::StopProbe() {
  const std::string& path = env_.probe_pid_file;
  Result<std::string> data = ReadFile(path);
  long pid = data ? dhns::PIDFromFileData(*data, std::nullopt) : dhns::PIDFromFileData("", data.error());
  bool alive = false;
  if (pid > 0) {
    Result<bool> exists = env_.pid_exists(pid);
    alive = exists && *exists;
  }
  dhns::StopPlan plan = dhns::PlanStop(pid, alive);
  if (!plan.commands.empty()) (void)env_.batch_run(Context::Background(), plan.commands, kProbeStopTimeoutSeconds);
  if (plan.remove_pid_file) ::unlink(path.c_str());
  b_->dhns_state_->ResetDHCP();
}

}  // namespace tl::service
