/*
 * Drives the dhns namespace and the LAN DHCP probe through the host's function table, so every
 * shell line, wait and link request can be replaced in tests. The free functions plan shell
 * batches or check their output, and NamespaceOps sequences them. StartUdhcpc registers a lease
 * waiter with the shared State and runs it as a task on an owned cancellable context. A waiter
 * that times out clears the State's waiter and calls the sink. StartDhns polls the namespace
 * client over the link before any static address is sent.
 */
#include "dhns/namespace_ops.h"

#include <unistd.h>

#include "json/record.h"

namespace tl::dhns {

exec::Commands CreateInterfaceCommands() {
  return {"ip netns add dhns", "ip link add dheth0 type veth peer name dheth1", "ip link set dheth1 netns dhns",
          "ip link set dheth0 up", "echo OK"};
}

Status ValidateCreateInterfaceOutput(const exec::BatchOutputResult& r) {
  if (!r.status) return r.status;
  if (r.out.find("OK") == std::string::npos) return Fail("unknown error");
  return Ok();
}

Result<exec::Commands> PlanBridgePortCommands(const exec::BatchOutputResult& r) {
  if (!r.status) return Fail(r.status.error());
  // This is a substring test: output such as "lan1 lan2 dheth0" yields an empty plan, and nothing
  // is run.
  if (r.out.find(kBridgePort) != std::string::npos) return exec::Commands{};
  return exec::Commands{"uci add_list network.@device[0].ports=dheth0", "uci commit network",
                        "/etc/init.d/network reload"};
}

std::optional<std::string> RescueAddress(const Ipv4Net& lan) {
  if (!lan.mask) return std::nullopt;
  for (const char* candidate : {kRescueAddress, kRescueAddressAlt}) {
    if (!lan.Contains(*ParseIpv4Number(candidate))) return candidate;
  }
  return std::nullopt;
}

bool IsOK(const Result<net::HttpResponse>& r) {
  return r && r->status == 200 && r->body.find("OK") != std::string::npos;
}

NamespaceOps::NamespaceOps(std::shared_ptr<State> state, NamespaceHost host)
    : state_(std::move(state)), host_(std::move(host)), ctx_(Context::WithCancel(Context::Background())) {}

NamespaceOps::~NamespaceOps() {
  // Cancelling first makes wait_lease return promptly, so the join does not sit out the rest of a
  // 15 s wait.
  ctx_.Cancel();
  tasks_.Wait();
}

void NamespaceOps::SetIfaceEventSink(std::function<void()> sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

void NamespaceOps::StartUdhcpc(const Context& ctx, const std::string& device) {
  Debug("namespace step: startUdhcpc", device);
  long pid = ReadProbePid(host_.probe.pid_file);
  StartPlan plan = PlanStart(device, pid, ProbeRunning(host_.probe, pid));
  if (plan.skip) return;
  // The plan may skip the start entirely, or ask for the recorded pid file to be removed first.
  if (plan.remove_stale_pid) ::unlink(host_.probe.pid_file.c_str());
  // The waiter exists before the probe can report a lease.
  DhcpWaiter waiter = NewDhcpWaiter();
  // A waiter task starts only when the State accepted the waiter; the probe is started either way.
  if (state_->RegisterDHCPWaiter(waiter)) tasks_.Go([this, waiter] { WaitForLease(waiter); });
  // With a server the probe daemonises after its lease and the shell returns;
  // without one the time-out ends it.
  (void)host_.probe.batch_run(ctx, plan.commands, kProbeStartTimeoutSeconds);
}

void NamespaceOps::WaitForLease(DhcpWaiter waiter) {
  if (host_.wait_lease(ctx_, *waiter, kLeaseWait)) {
    Debug("got dhcp event");
    return;
  }
  // A cancelled wait means the owner is going away, so neither the State nor the sink is touched.
  if (ctx_.Done()) return;
  Debug("dhcp event timeout");
  state_->ClearDHCPWaiter();
  // The sink runs under mu_, so SetIfaceEventSink cannot swap or clear it mid-call; a sink that
  // calls SetIfaceEventSink itself would deadlock on the same mutex.
  std::lock_guard lk(mu_);
  if (sink_) sink_();
}

void NamespaceOps::StopUdhcpc(const Context& ctx) {
  Debug("namespace step: stopUdhcpc");
  dhns::StopUdhcpc(ctx, host_.probe, *state_);
}

void NamespaceOps::StopDhnsClient(const Context& ctx) {
  Debug("namespace step: stopDhnsClient");
  dhns::StopDhnsClient(ctx, host_.probe.batch_run);
}

Status NamespaceOps::CreateDhnsInterface(const Context& ctx) {
  // An existing dheth0 skips the creation batch, but the bridge-port check still runs.
  if (!host_.link_exists(kBridgePort)) {
    Status s = ValidateCreateInterfaceOutput(
        host_.batch_output(ctx, CreateInterfaceCommands(), kCreateInterfaceTimeoutSeconds));
    if (!s) return s;
  }
  Result<exec::Commands> join =
      PlanBridgePortCommands(host_.batch_output(ctx, {"uci get network.@device[0].ports"}, kBridgePortsTimeoutSeconds));
  if (!join) return Fail(join.error());
  // The join batch's outcome is ignored; only a failure to read the port list fails the call.
  if (!join->empty()) (void)host_.probe.batch_run(ctx, *join, kBridgeJoinTimeoutSeconds);
  return Ok();
}

bool NamespaceOps::DhnsAlive(const Context& ctx) {
  return IsOK(host_.http(ctx, net::HttpRequest{.method = "GET", .url = kDhnsAliveURL}));
}

bool NamespaceOps::StartDhns(const Context& ctx) {
  Debug("namespace step: startDhns");
  if (DhnsAlive(ctx)) return true;
  // Interface creation errors are only logged, and the launch is attempted anyway.
  if (Status s = CreateDhnsInterface(ctx); !s) Debug("create dhns interface err=", s.error().text());
  // The launcher stays in the background; the runner discards the shell's
  // output, so it does not wait for it.
  (void)host_.probe.batch_run(ctx, {"ip netns exec dhns killall startdhns", "ip netns exec dhns /usr/sbin/startdhns dhns &"},
                              0);
  // Three checks, each followed by a 1 s sleep, so failure is reported about 3 s after the launch;
  // a context that ends during a sleep returns false at once.
  for (int i = 0; i < kAliveRetries; ++i) {
    if (DhnsAlive(ctx)) return true;
    if (!host_.sleep(ctx, kAliveRetryWait)) return false;
  }
  return false;
}

bool NamespaceOps::DhnsSetupNetwork(const Context& ctx, const DhnsStatic& address) {
  Debug("namespace step: dhnsSetupNetwork", address.ip, address.mask, address.gateway);
  Result<std::string> body = json::Encode(json::ToValue(address));
  // An address that fails to encode is never sent.
  if (!body) return false;
  net::HttpRequest req{.method = "POST", .url = kDhnsStaticURL};
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = std::move(*body);
  return IsOK(host_.http(ctx, req));
}

void NamespaceOps::SetupStaticIPInOtherNS(const Context& ctx, const Ipv4Net& lan) {
  Debug("namespace step: setupStaticIPInOtherNS", lan.Address(), lan.Mask());
  // Checked here, before RescueAddress, so that a LAN without a mask leaves the namespace client
  // running rather than stopping it.
  if (!lan.mask) {
    Debug("no rescue address: the LAN has no mask");
    return;
  }
  std::optional<std::string> ip = RescueAddress(lan);
  // When the LAN holds both rescue addresses, the namespace client is stopped rather than given a
  // clashing address.
  if (!ip) {
    StopDhnsClient(ctx);
    return;
  }
  // The address is sent only to a client that answered; DhnsSetupNetwork's result is discarded.
  if (!StartDhns(ctx)) return;
  (void)DhnsSetupNetwork(ctx, {.ip = *ip, .mask = lan.Mask(), .gateway = "", .network_check = false});
}

}  // namespace tl::dhns
