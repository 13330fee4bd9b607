#include "dhns/recovery.h"

#include <map>
#include <utility>

#include "json/record.h"

namespace tl::dhns {
namespace {

constexpr const char* kIfdownPlanB = "ifdown planb";
constexpr const char* kIfdownPlanBIfupLan = "ifdown planb && ifup lan";
constexpr const char* kIfupLan = "ifup lan";
constexpr const char* kIfupPlanB = "ifup planb";
constexpr const char* kLanDHCPIgnore = "uci -q get dhcp.lan.ignore";

std::string RecordText(const Lease& lease) {
  Result<std::string> text = json::Encode(json::ToValue(lease));
  return text ? *text : "";
}

std::optional<Section> Find(const std::map<std::string, Section>& sections, const std::string& name) {
  auto it = sections.find(name);
  if (it == sections.end()) return std::nullopt;
  return it->second;
}

// Calls Finish when the worker leaves, unless an empty Drain ended it (a
// new worker may be running by then).
class FinishGuard {
 public:
  explicit FinishGuard(State& s) : s_(&s) {}
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard() {
    if (s_) s_->Finish();
  }
  void Disarm() { s_ = nullptr; }

 private:
  State* s_;
};

}  // namespace

bool AcceptedEvent(std::string_view action, const std::optional<std::vector<std::string>>& params) {
  if (action == "uciChange") return true;
  if (action != "ifaceEvent" || !params || params->size() != 2) return false;
  const std::string& event = params->front();
  return event == "up" || event == "down";
}

Recovery::Recovery(std::shared_ptr<State> state, std::shared_ptr<NamespacePort> ns, RecoverySystem system,
                   RecoveryOptions options)
    : state_(std::move(state)),
      ns_(std::move(ns)),
      sys_(std::move(system)),
      opts_(std::move(options)),
      ctx_(Context::WithCancel(Context::Background())) {
  ns_->SetIfaceEventSink([this] { SentIfaceEvent(); });
}

Recovery::~Recovery() {
  ns_->SetIfaceEventSink(nullptr);
  ctx_.Cancel();
  tasks_.Wait();
}

void Recovery::SentIfaceEvent() {
  if (state_->MarkIfaceChange()) StartWorker();
}

void Recovery::DhcpValid(const Lease& lease) {
  Debug("got dhcp info=", RecordText(lease));
  State::Marked m = state_->MarkDHCPValid(lease);
  if (m.waiter) {
    DhcpSignal s;
    (void)m.waiter->TryPush(s);  // a signal that does not fit is dropped
  }
  if (m.start) StartWorker();
}

void Recovery::StartWorker() {
  tasks_.Go([this] { DhnsChanging(); });
}

bool Recovery::Sleep(std::chrono::milliseconds d) {
  return opts_.sleep ? opts_.sleep(ctx_, d) : ctx_.SleepFor(d);
}

void Recovery::DhnsChanging() {
  FinishGuard guard(*state_);
  if (!Sleep(opts_.debounce)) return;
  while (!ctx_.Done()) {
    State::Drained d = state_->Drain();
    if (!d.iface_change && !d.dhcp_change) {
      guard.Disarm();
      return;
    }
    Pass(d);
  }
}

// One pass over what Drain returned; its commands' results are not looked
// at: the next event plans again from whatever state they left.
void Recovery::Pass(const State::Drained& d) {
  Debug("ifaceChange=", d.iface_change, "dhcpChange=", d.dhcp_change);
  // Online, a lease alone changes nothing.
  if (!d.iface_change && sys_.network_ok(ctx_)) return;

  sys_.reload_network();
  std::map<std::string, Section> sections = Collect(*sys_.reader, sys_.ipv4);
  for (const char* name : {"lan", "planb", "wan"}) {
    if (auto it = sections.find(name); it != sections.end()) it->second.up = sys_.iface_up(ctx_, name);
  }
  std::optional<Section> lan = Find(sections, "lan");
  if (!lan) {
    Debug("lan is not found");
    return;
  }
  std::optional<Section> wan = Find(sections, "wan"), planb = Find(sections, "planb");

  if (d.iface_change) {
    bool network_ok = false;
    if (!(wan && wan->up) && !LanIsClient(*lan)) network_ok = sys_.network_ok(ctx_);
    IfaceChangePlan plan = PlanIfaceChange(*lan, wan, planb, network_ok);
    CarryOut(plan, *lan, wan);
    // A lease drained in a pass that does not start the probe is dropped.
    if (!plan.start_udhcpc) return;
    ns_->StartUdhcpc(ctx_, lan->device);
  }
  if (d.dhcp_change && d.last_dhcp) DhcpPart(*lan, planb, *d.last_dhcp);
}

void Recovery::CarryOut(const IfaceChangePlan& plan, const Section& lan, const std::optional<Section>& wan) {
  if (plan.stop_udhcpc) ns_->StopUdhcpc(ctx_);
  if (plan.ifdown_planb) (void)sys_.batch_run(ctx_, {kIfdownPlanB}, 0);
  if (plan.ifdown_planb_ifup_lan) {
    (void)sys_.batch_run(ctx_, {kIfdownPlanBIfupLan}, 0);
  } else if (plan.ifup_lan) {
    (void)sys_.batch_run(ctx_, {kIfupLan}, 0);
  }
  if (plan.watch_lan_address) {
    tasks_.Go([this, device = lan.device] { WatchLanAddress(device); });
  }
  if (plan.check_conflict && wan) {
    if (ConflictWanAndLan(*wan, lan)) {
      ns_->SetupStaticIPInOtherNS(ctx_, lan.net);
    } else {
      ns_->StopDhnsClient(ctx_);
    }
  } else if (plan.setup_rescue_address) {
    ns_->SetupStaticIPInOtherNS(ctx_, lan.net);
  }
}

void Recovery::DhcpPart(const Section& lan, const std::optional<Section>& planb, const Lease& lease) {
  Debug("dhcpChange dhcpInfo=", RecordText(lease));
  if (!ns_->StartDhns(ctx_)) return;
  DHCPChangePlan plan = PlanDHCPChange(lan, planb, lease.ip, lease.subnet, lease.gateway);
  if (!plan.valid) return;
  if (plan.same_network) {
    if (plan.ifdown_planb_ifup_lan) (void)sys_.batch_run(ctx_, {kIfdownPlanBIfupLan}, kPlanBCommandTimeoutSeconds);
    return;
  }
  if (!ns_->DhnsSetupNetwork(ctx_, {.ip = lease.ip, .mask = lease.subnet, .gateway = lease.gateway,
                                    .network_check = false})) {
    Debug("check network failed");
    return;
  }
  // Online again: the namespace keeps the lease's address and route.
  if (sys_.network_ok(ctx_)) {
    ns_->StopUdhcpc(ctx_);
    return;
  }
  ns_->StopUdhcpc(ctx_);
  if (!plan.commands.empty()) {
    exec::Commands batch = plan.commands;
    batch.push_back("commit network");
    CommitNetwork(batch);
  }
  if (plan.ifup_planb) (void)sys_.batch_run(ctx_, {kIfupPlanB}, kPlanBCommandTimeoutSeconds);
  ns_->StopDhnsClient(ctx_);
}

bool Recovery::LanDHCPDisabled() {
  exec::BatchOutputResult r = sys_.batch_output(ctx_, {kLanDHCPIgnore}, 0);
  // Any "1" counts, as the staged value is read whole.
  return r.status && r.out.find('1') != std::string::npos;
}

// Moves a LAN that overlaps the WAN; true when the LAN may take a rescue
// address (handled), false when the namespace client is to stop.
bool Recovery::ConflictWanAndLan(const Section& wan, const Section& lan) {
  WANLANConflictPlan plan = PlanWANLANConflict(LanDHCPDisabled(), wan, lan);
  // Only the reload's status would count; nothing looks at it.
  if (!plan.commands.empty()) CommitNetwork(plan.commands);
  return plan.handled;
}

void Recovery::CommitNetwork(const exec::Commands& batch) {
  // The lines name their sections and set whole values, so the lock is
  // needed only while they are staged and committed: another writer's staged
  // lines must not be committed by this batch, nor this batch's by another.
  // No other lock is held here.
  ports::PackageLock held = sys_.uci->Lock("network");
  (void)sys_.uci_batch_run(ctx_, batch, kNetworkReload, 0);
}

void Recovery::WatchLanAddress(const std::string& device) {
  if (!Sleep(opts_.watch_first)) return;
  for (int i = 0; i < kLanWatchTries; ++i) {
    if (sys_.ipv4(device)) return;
    Debug("lan have not IP");
    if (!Sleep(opts_.watch_retry)) return;
  }
  (void)sys_.batch_run(ctx_, {kIfupLan}, 0);
}

}  // namespace tl::dhns
