// The network status use case: the outbound interface as the router reports
// it, the DNS servers (configured by hand or learnt), and the online state
// of the back end's checker. Built anew for every request over its ports;
// only the checker keeps state.
//
//   auto r = netstatus::NetworkStatus(ctx, &checker, /*mark_setup=*/false);
//   // {"result":{"defaultInterface":"wan","dnsList":["10.0.2.3"],...,"networkInfo":"netSuccess",...}}
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "net/interfaces.h"
#include "netstatus/online_checker.h"
#include "netstatus/status_records.h"

namespace tl::netstatus {

struct IPv4Snapshot {
  std::string address;
  int64_t mask = 0;  // prefix length
  std::string proto;
  std::string gateway;
  int64_t uptime_seconds = 0;
};
struct Snapshot {
  std::optional<IPv4Snapshot> ipv4;  // none without an IPv4 default route
  std::string ipv6_addr;
  std::string resolved_if_name;  // the UCI interface the DNS settings come from
};
struct DNSConfig {
  std::string proto;  // "auto" or "manual"
  std::vector<std::string> dns_list;
};
struct StatusRead {
  Snapshot snapshot;
  DNSConfig dns;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Fails only when the outbound interfaces cannot be read.
  virtual Result<StatusRead> Read(const Context& ctx) = 0;
};

class Checker {
 public:
  virtual ~Checker() = default;
  // The online state's text.
  virtual Result<std::string> GetStatus(const std::string& ip, const std::string& gateway,
                                        const std::vector<std::string>& dns) = 0;
};

class SetupMarker {
 public:
  virtual ~SetupMarker() = default;
  virtual void MarkSetupFinish(const Context& ctx) = 0;
};

class Service {
 public:
  // checker and marker may be null: no online state, no setup mark.
  Service(std::shared_ptr<Reader> reader, std::shared_ptr<Checker> checker, std::shared_ptr<SetupMarker> marker)
      : reader_(std::move(reader)), checker_(std::move(checker)), marker_(std::move(marker)) {}
  // With mark_setup, a state other than "netDetecting" and "netFailed"
  // records that the first-run setup is finished.
  Result<NetworkStatusResponse> GetNetworkStatus(const Context& ctx, bool mark_setup);

 private:
  std::shared_ptr<Reader> reader_;
  std::shared_ptr<Checker> checker_;
  std::shared_ptr<SetupMarker> marker_;
};

// The reply's result from what was read (no online state yet).
NetworkStatusResponseResult buildResult(const StatusRead& read);

// ---- the router's own ports ----

// outboundInterfaces, then the interface's DNS settings from the UCI tree
// (reloaded; a failed reload leaves the tree as it was).
class defaultNetworkStatusReader final : public Reader {
 public:
  using OutboundSource = std::function<Result<net::DefaultInterfaces>()>;
  explicit defaultNetworkStatusReader(OutboundSource source = net::outboundInterfaces)
      : source_(std::move(source)) {}
  Result<StatusRead> Read(const Context& ctx) override;

 private:
  OutboundSource source_;
};

// The back end's online checker, or none: then always "netDetecting" and no
// check starts.
class defaultNetworkOnlineStatusChecker final : public Checker {
 public:
  explicit defaultNetworkOnlineStatusChecker(NetworkOnlineChecker* checker) : checker_(checker) {}
  Result<std::string> GetStatus(const std::string& ip, const std::string& gateway,
                                const std::vector<std::string>& dns) override;

 private:
  NetworkOnlineChecker* checker_;
};

class defaultNetworkSetupMarker final : public SetupMarker {
 public:
  void MarkSetupFinish(const Context& ctx) override;
};

// Records in the program's configuration (tessalune.main.setup) that the
// first-run setup is finished, unless it says so already; the write's
// failure is ignored. Holds the "tessalune" package lock.
void markSetupFinish(const Context& ctx);

// The status over the router's own ports; checker null gives
// "netDetecting" and starts nothing (the file-service status).
Result<NetworkStatusResponse> NetworkStatus(const Context& ctx, NetworkOnlineChecker* checker, bool mark_setup);

}  // namespace tl::netstatus
