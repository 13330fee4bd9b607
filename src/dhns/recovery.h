// The recovery controller: takes the hook events (a configuration change, an
// interface going up or down, a DHCP lease another server offered the LAN
// probe), merges a burst of them into one worker run, and has each pass of
// the worker read the router's interfaces, plan (recovery_plan.h) and act
// through `ifup`/`ifdown`, uci batches and the namespace operations.
//
//   Recovery r(state, ns_port, SystemRecovery(), {.log = &log});
//   r.SentIfaceEvent();            // an accepted dhnsChange event
//   r.DhcpValid(lease);            // a lease; the handler returns at once
//
// Every wait (the debounce, the LAN address watch) goes through
// RecoveryOptions::sleep and the network check through
// RecoverySystem::network_ok, so tests drive time. Destroying the controller
// cuts its waits and commands short and joins its tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "dhns/namespace_port.h"
#include "dhns/net_sections.h"
#include "dhns/recovery_plan.h"
#include "dhns/recovery_state.h"
#include "exec/runner.h"
#include "logger/logger.h"
#include "ports/uci_writer.h"

namespace tl::dhns {

inline constexpr auto kRecoveryDebounce = std::chrono::seconds(3);
inline constexpr auto kLanWatchFirstWait = std::chrono::seconds(3);
inline constexpr auto kLanWatchRetryWait = std::chrono::seconds(2);
inline constexpr int kLanWatchTries = 2;
// The router's own network check, per DNS server.
inline constexpr auto kRecoveryDialTimeout = std::chrono::seconds(3);
inline constexpr unsigned kPlanBCommandTimeoutSeconds = 10;
inline constexpr const char* kNetworkReload = "/etc/init.d/network reload";

// Whether an event of the dhnsChange route is one the controller takes:
// "uciChange" (params not looked at), or "ifaceEvent" with exactly two params
// of which the first is "up" or "down". Case-sensitive.
bool AcceptedEvent(std::string_view action, const std::optional<std::vector<std::string>>& params);

// What the controller asks of the router besides the namespace operations.
struct RecoverySystem {
  // Shell batches (exec::BatchRun / BatchOutput / UCIBatchRun contracts).
  std::function<Status(const Context&, const exec::Commands&, unsigned timeout_seconds)> batch_run;
  std::function<exec::BatchOutputResult(const Context&, const exec::Commands&, unsigned timeout_seconds)>
      batch_output;
  std::function<Status(const Context&, const exec::Commands&, std::string_view follow_up, unsigned timeout_seconds)>
      uci_batch_run;
  // Hands out the "network" package lock, held around each uci batch that
  // commits "network" (with its reload), as every writer of the package does.
  std::shared_ptr<ports::UciWriter> uci;
  // Re-reads package "network" into the tree the reader reads.
  std::function<void()> reload_network;
  SectionReader* reader = nullptr;
  Ipv4Lookup ipv4;
  // The live "up" of a UCI interface (getIfaceStatus); false on any failure.
  std::function<bool(const Context&, const std::string& name)> iface_up;
  // The router's network check (dhnsIsNetworkOK).
  std::function<bool(const Context&)> network_ok;
};
// The router's own: exec runners, the process-wide package locks, the
// process UCI tree, the kernel's
// addresses, ubus "network.interface status", and TCP 53 of the two DNS
// servers of the settings with dial_timeout each.
RecoverySystem SystemRecovery(std::chrono::milliseconds dial_timeout = kRecoveryDialTimeout);

struct RecoveryOptions {
  std::chrono::milliseconds debounce = kRecoveryDebounce;
  std::chrono::milliseconds watch_first = kLanWatchFirstWait;
  std::chrono::milliseconds watch_retry = kLanWatchRetryWait;
  // Waits d; false when ctx ended first (the controller is going away).
  // Empty: ctx.SleepFor.
  std::function<bool(const Context& ctx, std::chrono::milliseconds d)> sleep;
  // The "service" facility in the service; nullptr: no lines.
  logger::Logger* log = nullptr;
};

class Recovery {
 public:
  Recovery(std::shared_ptr<State> state, std::shared_ptr<NamespacePort> ns, RecoverySystem system,
           RecoveryOptions options = {});
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;
  ~Recovery();

  // sentIfaceEvent: records an interface change and starts the worker when
  // none runs. Also what the probe's waiter calls when no lease came.
  void SentIfaceEvent();
  // A lease reported by the probe: stored, the waiter signalled (never
  // waited on), and the worker started when none runs.
  void DhcpValid(const Lease& lease);

  // Waits until every task the controller started has ended (tests).
  void WaitIdle() { tasks_.Wait(); }

 private:
  void StartWorker();
  void DhnsChanging();
  void Pass(const State::Drained& d);
  void CarryOut(const IfaceChangePlan& plan, const Section& lan, const std::optional<Section>& wan);
  void DhcpPart(const Section& lan, const std::optional<Section>& planb, const Lease& lease);
  bool ConflictWanAndLan(const Section& wan, const Section& lan);
  bool LanDHCPDisabled();
  // A uci batch ending in "commit network", then the network reload, under
  // the "network" lock.
  void CommitNetwork(const exec::Commands& batch);
  void WatchLanAddress(const std::string& device);
  bool Sleep(std::chrono::milliseconds d);
  template <class... A>
  void Debug(logger::LeadAt lead, const A&... rest) {
    if (opts_.log) opts_.log->Debugln(lead, rest...);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<NamespacePort> ns_;
  RecoverySystem sys_;
  RecoveryOptions opts_;
  // Ended by the destructor: cuts waits and commands short.
  Context ctx_;
  TaskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace tl::dhns
