/*
 * Exercises the network status service through a fake reader, a fake checker and a fake setup
 * marker, then compares the encoded reply, the inputs the checker got and the number of setup
 * marks. The reader hands the service a snapshot of the default interface plus DNS settings. The
 * service passes address, gateway and DNS list to the checker and puts its answer in networkInfo.
 * The last test drives the default reader against a scratch uci network package, with a stubbed
 * default-route lookup, and points uci at that scratch directory for the test's duration.
 */
#include "netstatus/status.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "json/record.h"
#include "uci/uci.h"

namespace tl::netstatus {
namespace {

// Reduces a result to one comparable string, the encoded JSON on success or only the error text on
// failure, so a single EXPECT_EQ covers both outcomes.
std::string Encode(const Result<NetworkStatusResponse>& r) {
  return r ? json::Encode(json::ToValue(*r)).value() : r.error().text();
}

// Returns whatever `read` holds at call time, so a test can swap a snapshot for a failure between
// calls on the same service.
struct FakeReader : Reader {
  Result<StatusRead> read;
  Result<StatusRead> Read(const Context&) override { return read; }
};
struct FakeChecker : Checker {
  std::string state = "netSuccess";
  std::vector<std::string> asked;
  Result<std::string> GetStatus(const std::string& ip, const std::string& gw,
                                const std::vector<std::string>& dns) override {
    std::string line = ip + "|" + gw + "|";
    for (const auto& d : dns) line += d + ",";
    asked.push_back(line);
    return state;
  }
};
struct FakeMarker : SetupMarker {
  int marks = 0;
  void MarkSetupFinish(const Context&) override { ++marks; }
};

StatusRead Wan() {
  return StatusRead{
      .snapshot = {.ipv4 = IPv4Snapshot{.address = "10.0.2.15", .mask = 24, .proto = "dhcp", .gateway = "10.0.2.2",
                                        .uptime_seconds = 3725},
                   .ipv6_addr = "2001:db8::2",
                   .resolved_if_name = "wan"},
      .dns = {.proto = "auto", .dns_list = {"10.0.2.3"}},
  };
}

TEST(Status, ReplyKeysAndTheCheckersInputs) {
  auto reader = std::make_shared<FakeReader>();
  auto checker = std::make_shared<FakeChecker>();
  reader->read = Wan();
  Service svc(reader, checker, nullptr);
  EXPECT_EQ(Encode(svc.GetNetworkStatus(Context::Background(), false)),
            R"({"result":{"defaultInterface":"wan","dnsList":["10.0.2.3"],"dnsProto":"auto","gateway":"10.0.2.2",)"
            R"("ipv4addr":"10.0.2.15","ipv4mask":24,"ipv6addr":"2001:db8::2","networkInfo":"netSuccess",)"
            R"("proto":"dhcp","uptime":"1h 2m 5s ","uptimeStamp":3725}})");
  // One request asks the checker exactly once, with the snapshot's IPv4 address, gateway and DNS
  // list.
  EXPECT_EQ(checker->asked, std::vector<std::string>{"10.0.2.15|10.0.2.2|10.0.2.3,"});

  // No IPv4 default route, no DNS, no uptime; no checker: nothing of the
  // online state.
  reader->read = StatusRead{.snapshot = {.resolved_if_name = "wan"}, .dns = {.proto = "auto"}};
  // Without an IPv4 snapshot the address, mask, gateway, proto and uptime keys are absent; without
  // a checker networkInfo is absent; an empty DNS list encodes as null.
  EXPECT_EQ(Encode(Service(reader, nullptr, nullptr).GetNetworkStatus(Context::Background(), true)),
            R"({"result":{"defaultInterface":"wan","dnsList":null,"dnsProto":"auto"}})");
  StatusRead idle = Wan();
  idle.snapshot.ipv4->uptime_seconds = 0;
  reader->read = idle;
  // Zero uptime drops both uptime keys, since no "uptime" text is found anywhere in the reply.
  EXPECT_EQ(Encode(svc.GetNetworkStatus(Context::Background(), false)).find("uptime"), std::string::npos);

  reader->read = Fail("获取当前联网接口失败");
  // A reader failure becomes the service's error with its text unchanged.
  EXPECT_EQ(Encode(svc.GetNetworkStatus(Context::Background(), false)), "获取当前联网接口失败");
}

// Only a call with the final argument true can mark setup, and only for dnsFailed,
// softSourceFailed and netSuccess; netDetecting and netFailed never mark.
TEST(Status, SetupMarkedOnlyForAnsweredStates) {
  for (auto [state, marks] : std::initializer_list<std::pair<const char*, int>>{
           {"netDetecting", 0}, {"dnsFailed", 1}, {"netFailed", 0}, {"softSourceFailed", 1}, {"netSuccess", 1}}) {
    auto reader = std::make_shared<FakeReader>();
    reader->read = Wan();
    auto checker = std::make_shared<FakeChecker>();
    checker->state = state;
    auto marker = std::make_shared<FakeMarker>();
    Service svc(reader, checker, marker);
    // The first call passes false, so the count must still be zero whatever the state is.
    ASSERT_TRUE(svc.GetNetworkStatus(Context::Background(), false));
    EXPECT_EQ(marker->marks, 0) << state;
    ASSERT_TRUE(svc.GetNetworkStatus(Context::Background(), true));
    EXPECT_EQ(marker->marks, marks) << state;
  }
}

// The default reader over a dump and a network package of the test's own.
TEST(Status, ReaderTakesHandSetDnsFromTheTree) {
  testing::TempDir dir;
  // wan is DHCP with peerdns 0 and two hand-set servers, wanb is static with no servers, and wanc
  // is DHCP with peerdns 1 and one hand-set server.
  dir.Put("network",
          "config interface 'wan'\n\toption proto 'dhcp'\n\toption peerdns '0'\n\tlist dns '9.9.9.9'\n\tlist dns "
          "'1.1.1.1'\n\n"
          "config interface 'wanb'\n\toption proto 'static'\n\n"
          "config interface 'wanc'\n\toption proto 'dhcp'\n\toption peerdns '1'\n\tlist dns '9.9.9.9'\n");
  uci::SetConfigDir(dir.path());
  // ifname, proto and ip feed the stubbed route; an empty ip means no IPv4 default route at all.
  struct Case {
    std::string ifname, proto, ip;
    std::string want_proto, want_dns, want_if;
  } cases[] = {
      {"wan", "dhcp", "10.0.2.15", "manual", "9.9.9.9,1.1.1.1,", "wan"},
      {"wanb", "static", "10.0.2.15", "manual", "", "wanb"},  // static without dns: an empty list
      {"wanc", "dhcp", "10.0.2.15", "auto", "10.0.2.3,", "wanc"},
      {"", "dhcp", "10.0.2.15", "manual", "9.9.9.9,1.1.1.1,", "wan"},  // unnamed: network.wan
      {"wanc", "dhcp", "", "manual", "9.9.9.9,1.1.1.1,", "wan"},       // no IPv4 route: wan
  };
  // peerdns 0 gives "manual" with the uci list, peerdns 1 gives "auto" with the route's servers,
  // and a static interface gives "manual" with an empty list; an unnamed interface and a missing
  // route both fall back to wan's settings.
  for (const auto& c : cases) {
    // Builds a fresh reader per case around a lambda standing in for the system's
    // default-interface lookup.
    defaultNetworkStatusReader reader([&]() -> Result<net::DefaultInterfaces> {
      net::DefaultInterfaces d;
      if (!c.ip.empty()) {
        d.ipv4 = net::DefaultInterface{.interfaceName = c.ifname, .ip = c.ip, .dns = {"10.0.2.3"}, .mask = 24,
                                       .proto = c.proto};
      }
      return d;
    });
    auto r = reader.Read(Context::Background());
    ASSERT_TRUE(r) << r.error().text();
    std::string dns;
    for (const auto& d : r->dns.dns_list) dns += d + ",";
    EXPECT_EQ(r->dns.proto, c.want_proto) << c.ifname;
    EXPECT_EQ(dns, c.want_dns) << c.ifname;
    EXPECT_EQ(r->snapshot.resolved_if_name, c.want_if) << c.ifname;
    EXPECT_EQ(r->snapshot.ipv4.has_value(), !c.ip.empty()) << c.ifname;
  }
  // Puts uci back on its default directory so later tests do not read the scratch package.
  uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
}

}  // namespace
}  // namespace tl::netstatus
