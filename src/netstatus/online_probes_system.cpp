// The router's side of the online checks: the resolver, TCP and TLS dials,
// curl for the feed, the echo service and the neighbour list.
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "devices/network_device_list.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "net/dial.h"
#include "net/public_ip.h"
#include "net/settings.h"
#include "netstatus/online_checker.h"

namespace tl::netstatus {
namespace {

// getaddrinfo cannot be cancelled: it runs on a thread of its own, and the
// caller stops waiting at the deadline (the thread ends when the resolver
// gives up by itself).
bool LookupBefore(const std::string& host, MonoTime deadline) {
  if (host.empty()) return false;
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  auto out = std::make_shared<Outcome>();
  std::thread([out, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;  // IPv4 and IPv6
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr;
    if (res != nullptr) ::freeaddrinfo(res);
    {
      std::lock_guard lk(out->mu);
      out->done = true;
      out->ok = ok;
    }
    out->cv.notify_all();
  }).detach();
  std::unique_lock lk(out->mu);
  out->cv.wait_until(lk, deadline, [&] { return out->done; });
  return out->ok;
}

}  // namespace

OnlineCheckProbes SystemOnlineCheckProbes() {
  return OnlineCheckProbes{
      .lookup = LookupBefore,
      .connect = [](const std::string& addr,
                    std::chrono::milliseconds timeout) { return net::DialTCP(addr, timeout).has_value(); },
      .fetch =
          [](const std::string& url) {
            return exec::BatchOutputCmd(Context::Background(),
                                        "curl --fail --show-error --max-time 5 -o /dev/null -s -L " +
                                            exec::ShellQuote(url),
                                        0)
                .status.has_value();
          },
  };
}

OnlineCheckTargets OnlineCheckTargetsFromSettings() {
  return OnlineCheckTargets{
      .first_name = net::Setting(net::kCheckNameFirstSetting, net::kCheckNameFirstDefault),
      .second_name = net::Setting(net::kCheckNameSecondSetting, net::kCheckNameSecondDefault),
      .first_dns = net::Setting(net::kDnsCheckFirstSetting, net::kDnsCheckFirstDefault),
      .second_dns = net::Setting(net::kDnsCheckSecondSetting, net::kDnsCheckSecondDefault),
  };
}

ForeignCheckProbes SystemForeignCheckProbes() {
  return ForeignCheckProbes{
      .tls = [](const std::string& host_port,
                std::chrono::milliseconds timeout) { return net::DialTLS(host_port, timeout).has_value(); },
      .public_ip = [](const net::HttpClient& client) { return net::GetDDNSIP(client); },
      .count_devices =
          []() -> int64_t {
            auto list = devices::NetworkDeviceList(Context::Background());
            return list ? static_cast<int64_t>(list->devices.size()) : 0;
          },
  };
}

std::string ForeignTlsHostFromSettings() { return net::Setting(net::kForeignHostSetting, net::kForeignHostDefault); }

}  // namespace tl::netstatus
