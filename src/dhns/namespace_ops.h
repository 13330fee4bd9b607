// The "dhns" namespace and the LAN DHCP probe as the recovery worker uses
// them: the veth pair dheth0 (a port of the LAN bridge) / dheth1 (inside the
// namespace), the namespace client started by its launcher and reached over
// the link, and busybox's udhcpc probing the LAN for a foreign DHCP server.
//
//   NamespaceOps ops(state, SystemNamespaceHost(server, &log));
//   ops.SetIfaceEventSink([&] { recovery.SentIfaceEvent(); });
//   ops.StartUdhcpc(ctx, "br-lan");   // the probe and its 15 s waiter
//   if (ops.StartDhns(ctx)) ops.DhnsSetupNetwork(ctx, {...});
//
// Every shell line goes through the host's batch runners, every wait through
// its sleep/wait_lease, the link through its http function: tests record and
// drive all of them. The namespace and the veth pair are never removed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "dhns/namespace_port.h"
#include "dhns/probe.h"
#include "dhns/recovery_state.h"
#include "exec/runner.h"
#include "logger/logger.h"
#include "net/http_client.h"

namespace tl::dhns {

class DhnsServer;

inline constexpr const char* kDhnsNamespace = "dhns";
inline constexpr const char* kBridgePort = "dheth0";
inline constexpr const char* kDhnsAliveURL = "http://localhost/api/dhns/alive/";
inline constexpr const char* kDhnsStaticURL = "http://localhost/api/dhns/static/";
inline constexpr unsigned kCreateInterfaceTimeoutSeconds = 5;
inline constexpr unsigned kBridgePortsTimeoutSeconds = 5;
inline constexpr unsigned kBridgeJoinTimeoutSeconds = 10;
inline constexpr unsigned kProbeStartTimeoutSeconds = 10;
inline constexpr int kAliveRetries = 3;
inline constexpr auto kAliveRetryWait = std::chrono::seconds(1);
inline constexpr auto kLeaseWait = std::chrono::seconds(15);
inline constexpr const char* kRescueAddress = "192.168.100.1";
inline constexpr const char* kRescueAddressAlt = "192.168.101.1";

// The namespace and veth pair creation, one shell; the lines run on whatever
// the earlier ones do, the last prints "OK".
exec::Commands CreateInterfaceCommands();
// A run error unchanged; output without "OK": "unknown error".
Status ValidateCreateInterfaceOutput(const exec::BatchOutputResult& r);
// From the output of "uci get network.@device[0].ports": a run error fails;
// a list holding dheth0 needs no command; otherwise add it, commit, reload.
Result<exec::Commands> PlanBridgePortCommands(const exec::BatchOutputResult& r);
// The rescue address beside the LAN's network: 192.168.100.1 unless the LAN
// holds it, then 192.168.101.1; none when the LAN holds both or has no mask.
std::optional<std::string> RescueAddress(const Ipv4Net& lan);
// A link reply counts only without error, with status 200 and a body
// holding "OK".
bool IsOK(const Result<net::HttpResponse>& r);

struct NamespaceHost {
  ProbeHost probe;
  std::function<exec::BatchOutputResult(const Context&, const exec::Commands&, unsigned timeout_seconds)>
      batch_output;
  // Whether a network interface of that name exists in this namespace.
  std::function<bool(const std::string& name)> link_exists;
  // A request to the namespace client over the link; fails when it is
  // switched off.
  std::function<Result<net::HttpResponse>(const Context&, const net::HttpRequest&)> http;
  // Waits d; false when ctx ended first.
  std::function<bool(const Context&, std::chrono::milliseconds d)> sleep;
  // Waits up to d for the waiter's signal; true when it came.
  std::function<bool(const Context&, BoundedQueue<DhcpSignal>& waiter, std::chrono::milliseconds d)> wait_lease;
  // The "service" facility; nullptr: no lines.
  logger::Logger* log = nullptr;
};
// The router's own: exec runners, /proc, /sys/class/net, the link server's
// client (none: every request fails) and real time.
NamespaceHost SystemNamespaceHost(std::shared_ptr<DhnsServer> server, logger::Logger* log);

class NamespaceOps final : public NamespacePort {
 public:
  NamespaceOps(std::shared_ptr<State> state, NamespaceHost host);
  NamespaceOps(const NamespaceOps&) = delete;
  NamespaceOps& operator=(const NamespaceOps&) = delete;
  // Ends the waiter's wait and joins it.
  ~NamespaceOps() override;

  void SetIfaceEventSink(std::function<void()> sink) override;
  void StartUdhcpc(const Context& ctx, const std::string& device) override;
  void StopUdhcpc(const Context& ctx) override;
  bool StartDhns(const Context& ctx) override;
  void SetupStaticIPInOtherNS(const Context& ctx, const Ipv4Net& lan) override;
  bool DhnsSetupNetwork(const Context& ctx, const DhnsStatic& address) override;
  void StopDhnsClient(const Context& ctx) override;

  Status CreateDhnsInterface(const Context& ctx);
  bool DhnsAlive(const Context& ctx);

  // Joins the waiter tasks started so far (tests).
  void WaitIdle() { tasks_.Wait(); }

 private:
  void WaitForLease(DhcpWaiter waiter);
  template <class... A>
  void Debug(logger::LeadAt lead, const A&... rest) {
    if (host_.log) host_.log->Debugln(lead, rest...);
  }

  std::shared_ptr<State> state_;
  NamespaceHost host_;
  std::mutex mu_;  // guards sink_; held while it is called
  std::function<void()> sink_;
  Context ctx_;     // the waiters'; ended by the destructor
  TaskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace tl::dhns
