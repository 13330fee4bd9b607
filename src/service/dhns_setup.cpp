// The last construction step: the namespace link on, or switched off by
// configuration with the LAN DHCP probe and the namespace client stopped.
#include "dhns/recovery.h"
#include "dhns/probe.h"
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
    auto recovery = std::make_unique<dhns::Recovery>(b_->dhns_state_, env_.new_namespace_port(b_->dhns_state_, b_->dhns_server_),
                                                     dhns::SystemRecovery(), dhns::RecoveryOptions{.log = &Log()});
    b_->dhns_ = std::make_unique<DhnsBackend>(b_->dhns_server_, std::move(recovery));
    return;
  }
  b_->dhns_ = std::make_unique<DhnsBackend>(nullptr, nullptr);
  Log().Debugln("disable DHNS");
  b_->disable_dhns_ = true;
  StopProbe();
  // Both lines fail when nothing runs, which is fine.
  dhns::StopDhnsClient(Context::Background(), env_.batch_run);
}

// The probe is the one the recovery worker stops (dhns::StopUdhcpc); /proc
// lies under the environment's root. The recovery state forgets its last
// lease (at start-up it has none).
void BackendBuilder::StopProbe() {
  dhns::ProbeHost host{.batch_run = env_.batch_run,
                       .pid_exists = env_.pid_exists,
                       .proc_root = env_.root + "/proc",
                       .pid_file = env_.probe_pid_file};
  dhns::StopUdhcpc(Context::Background(), host, *b_->dhns_state_);
}

}  // namespace tl::service
