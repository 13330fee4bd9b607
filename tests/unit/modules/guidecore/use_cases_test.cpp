// The guide's use cases over scripted ports that record each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "modules/guidecore/network_basics.h"
#include "modules/guidecore/transparent_gateway.h"

namespace tl::guidecore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : ",") + e;
  return s;
}

std::string Encode(const json::Value& v) { return json::Encode(v).value_or("?"); }

template <class T>
std::string ErrorOf(const Result<T>& r) {
  return r ? "" : r.error().text();
}

// Every port in one object, one event list.
struct Ports final : GuideNetworkBasicsReader, GuideNetworkBasicsWriter, GuideNetworkBasicsApply,
                     GuideTransparentGatewayReader, GuideTransparentGatewayWriter, GuideTransparentGatewayApply {
  std::vector<std::string> events;
  std::string fail;  // the step that fails ("SetWAN", "Apply", ...)
  // zone is the answer SetLanMasq and SetNat return.
  bool zone = true;
  GuideWANConfigSnapshot wan{.exists = true, .wan_proto = "dhcp", .static_ip = "", .subnet_mask = "",
                             .gateway = "", .dns_proto = "auto", .manual_dns_ip = {}, .pppoe_account = "me"};
  // The WAN runtime answer. A test may replace it with a Fail.
  Result<GuideWANRuntimeSnapshot> live = GuideWANRuntimeSnapshot{"10.0.0.5", "255.255.255.0", "10.0.0.1"};
  GuideDefaultOutboundInterfaceSnapshot out{.interface_name = "wan", .device_name = "eth1", .proto = "dhcp"};

  Status Step(std::string e) {
    // Matches by prefix, so fail "SetWAN" matches "SetWAN wan static ...". The step is logged
    // before it fails, so it appears ahead of Revert. An empty fail never matches.
    bool failing = e.starts_with(fail) && !fail.empty();
    events.push_back(std::move(e));
    return failing ? Status(Fail("failed")) : Ok();
  }

  // reader
  Result<GuideDNSConfigSnapshot> ReadDNSConfig(const Context&) override {
    // Not logged as an event, so DNS reads leave no trace in events.
    return GuideDNSConfigSnapshot{out.interface_name, "manual", {"1.1.1.1"}};
  }
  Result<GuideDefaultOutboundInterfaceSnapshot> ReadDefaultOutboundInterface(const Context&) override {
    events.push_back("ReadOutbound");
    return out;
  }
  GuideLANConfigSnapshot ReadLANConfig(const Context&) override {
    return {"192.168.1.1", "255.255.255.0", false, "", ""};
  }
  GuideWANConfigSnapshot ReadWANConfig(const Context&) override { return wan; }
  Result<GuideWANRuntimeSnapshot> ReadWANRuntime(const Context&, const std::string&) override { return live; }
  GuideTransparentGatewaySnapshot ReadTransparentGateway(const Context&) override {
    return {"192.168.1.2", "255.255.255.0", "192.168.1.1", "192.168.1.1", true};
  }

  // writers
  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    std::vector<std::string> p(packages.begin(), packages.end());
    events.push_back("lock " + Join(p));
    // The returned lock logs "unlock" when released, marking where the service lets go of its
    // packages.
    return ports::PackageLock([this] { events.push_back("unlock"); });
  }
  Status SetDNSConfig(const Context&, const std::string& i, const std::string& p,
                      const std::vector<std::string>& s) override {
    return Step("SetDNS " + i + " " + p + " " + Join(s));
  }
  Result<std::vector<std::string>> SetLANConfig(const Context&, const std::string& ip, const std::string& mask, bool dhcp,
                                                const std::string& a, const std::string& b) override {
    if (Status s = Step("SetLAN " + ip + " " + mask + " " + (dhcp ? "dhcp " : "") + a + "-" + b); !s) {
      return Fail(s.error());
    }
    // Reports the packages it touched: "network" alone without DHCP, or "dhcp" and "network" with
    // it.
    if (!dhcp) return std::vector<std::string>{"network"};
    return std::vector<std::string>{"dhcp", "network"};
  }
  Status SetPPPoE(const Context&, const std::string& a, const std::string& p) override {
    return Step("SetPPPoE " + a + " " + p);
  }
  Status SetWANInterfaceMode(const Context&, const std::string& i, const std::string& p, const std::string& ip,
                             const std::string& mask, const std::string& gw) override {
    return Step("SetWAN " + i + " " + p + " " + ip + " " + mask + " " + gw);
  }
  Status DeleteLan6(const Context&) override { return Step("DeleteLan6"); }
  // Logged without Step, so these never fail through fail; their answer is zone.
  bool SetLanMasq(const Context&, bool on) override {
    events.push_back(std::string("Masq ") + (on ? "on" : "off"));
    return zone;
  }
  void EnableLanDHCPServer(const Context&) override { events.push_back("EnableDHCP"); }
  void Revert(const Context&) override { events.push_back("Revert"); }
  Status SetDHCP(const Context&, bool on) override { return Step(std::string("SetDHCP ") + (on ? "on" : "off")); }
  Status SetDNS(const Context&, const std::string& s) override { return Step("SetTGDNS " + s); }
  Status SetInterface(const Context&, const std::string& ip, const std::string& mask, const std::string& gw) override {
    return Step("SetInterface " + ip + " " + mask + " " + gw);
  }
  Status SetLan6(const Context&, bool on) override { return Step(std::string("SetLan6 ") + (on ? "on" : "off")); }
  bool SetNat(const Context&, bool on) override {
    events.push_back(std::string("Nat ") + (on ? "on" : "off"));
    return zone;
  }
  Status Apply(const Context&, const std::vector<std::string>& p) override { return Step("Apply " + Join(p)); }
};

const Context kCtx = Context::Background();

TEST(GuideClientMode, RefusalsInOrderStageNothing) {
  struct Row {
    GuideClientModeRequest req;
    const char* error;
  } rows[] = {
      {{.dns_proto = "auto", .wan_proto = "pppoe"}, "WanProto should be static or dhcp"},
      {{.dns_proto = "manual", .manual_dns_ip = {"1.1.1.1"}, .subnet_mask = "255.255.255.0", .wan_proto = "static"},
       "gateway or netmask missing"},
      {{.dns_proto = "manual", .wan_proto = "dhcp"}, " DNS IP missing "},
      {{.dns_proto = "dynamic", .wan_proto = "dhcp"}, "incorrect DNSProto"},
  };
  for (const Row& r : rows) {
    Ports p;
    auto got = GuideDhcpClientService(p, p, p).Set(kCtx, r.req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), r.error);
    EXPECT_THAT(p.events, IsEmpty());
  }
  // Static with auto DNS is not an error result. It is a reply with success -1001 and the
  // service's fixed text, and nothing is staged.
  Ports p;
  auto got = GuideDhcpClientService(p, p, p)
                 .Set(kCtx, {.dns_proto = "auto", .gateway = "10.0.0.1", .subnet_mask = "255.255.255.0",
                             .wan_proto = "static"});
  ASSERT_TRUE(got);
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"error":"静态IP地址，dns必须手动配置","success":-1001})");
  EXPECT_THAT(p.events, IsEmpty());
}

TEST(GuideClientMode, StaticWriteOrderAndRevertOnARefusedAddress) {
  GuideClientModeRequest req{.dns_proto = "manual", .enable_lan_dhcp = true, .gateway = "10.0.0.1",
                             .manual_dns_ip = {"1.1.1.1", ""}, .static_ip = "10.0.0.2",
                             .subnet_mask = "255.255.255.0", .wan_proto = "static"};
  Ports p;
  auto got = GuideDhcpClientService(p, p, p).Set(kCtx, req);
  ASSERT_TRUE(got);
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"success":0})");
  // Packages are locked in sorted order. EnableDHCP follows because enable_lan_dhcp is set. The
  // Apply list holds firewall, dhcp and network, and unlock comes last.
  EXPECT_THAT(p.events, ElementsAre("lock dhcp,firewall,network", "SetWAN wan static 10.0.0.2 255.255.255.0 10.0.0.1",
                                    "SetDNS wan manual 1.1.1.1,", "DeleteLan6", "Masq off", "EnableDHCP",
                                    "Apply firewall,dhcp,network", "unlock"));
  Ports bad;
  bad.fail = "SetWAN";
  ASSERT_FALSE(GuideDhcpClientService(bad, bad, bad).Set(kCtx, req));
  // A failed SetWAN goes straight to Revert; no later step runs.
  EXPECT_THAT(bad.events, ElementsAre("lock dhcp,firewall,network", "SetWAN wan static 10.0.0.2 255.255.255.0 10.0.0.1",
                                      "Revert", "unlock"));
  Ports commit;
  commit.fail = "Apply";
  // With zone false and enable_lan_dhcp off, Apply lists only network, so firewall and dhcp depend
  // on the Masq answer and the request flag. A failed Apply also ends in Revert.
  commit.zone = false;
  req.enable_lan_dhcp = false;
  ASSERT_FALSE(GuideDhcpClientService(commit, commit, commit).Set(kCtx, req));
  EXPECT_THAT(commit.events, ElementsAre("lock dhcp,firewall,network", "SetWAN wan static 10.0.0.2 255.255.255.0 10.0.0.1",
                                         "SetDNS wan manual 1.1.1.1,", "DeleteLan6", "Masq off", "Apply network",
                                         "Revert", "unlock"));
}

TEST(GuideClientMode, GetFillsADhcpWanFromItsLiveLease) {
  Ports p;
  p.wan.gateway = "10.0.0.254";
  auto got = GuideDhcpClientService(p, p, p).Get(kCtx);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->result);
  EXPECT_EQ(Encode(json::ToValue(*got->result)),
            R"({"dnsProto":"auto","gateway":"10.0.0.254","manualDnsIp":null,"staticIp":"10.0.0.5","subnetMask":"255.255.255.0","wanProto":"dhcp"})");
  p.wan.gateway = "";
  p.live = Fail("no ubus");
  got = GuideDhcpClientService(p, p, p).Get(kCtx);
  // With no configured gateway and a failed runtime read, the address fields are omitted.
  EXPECT_EQ(Encode(json::ToValue(*got->result)), R"({"dnsProto":"auto","manualDnsIp":null,"wanProto":"dhcp"})");
  p.wan.exists = false;
  got = GuideDhcpClientService(p, p, p).Get(kCtx);
  EXPECT_FALSE(got->result);
  // A missing WAN gives no result, code -1011 and "WAN not exists"; PPPoE Get reports the same
  // code.
  EXPECT_EQ(got->code, -1011);
  EXPECT_EQ(got->error, "WAN not exists");
  auto pppoe = GuidePPPoEService(p, p, p).Get(kCtx);
  EXPECT_EQ(pppoe->code, -1011);
}

TEST(GuidePPPoE, SetAnswersSuccessNull) {
  Ports p;
  // An empty account is refused before any lock.
  EXPECT_EQ(GuidePPPoEService(p, p, p).Set(kCtx, "", false, "pw").error().text(), "missing params");
  EXPECT_THAT(p.events, IsEmpty());
  auto got = GuidePPPoEService(p, p, p).Set(kCtx, "me", false, "pw");
  ASSERT_TRUE(got);
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"success":null})");
  // The reply has a null success. The Apply list is firewall,network, with no dhcp step.
  EXPECT_THAT(p.events, ElementsAre("lock dhcp,firewall,network", "SetPPPoE me pw", "DeleteLan6", "Masq off",
                                    "Apply firewall,network", "unlock"));
}

TEST(GuideDNS, WritesToTheOutboundInterface) {
  Ports p;
  auto got = GuideDNSConfigService(p, p, p)
                 .Set(kCtx, {.dns_proto = "manual", .interface_name = "lan", .manual_dns_ip = {"1.1.1.1", ""}});
  ASSERT_TRUE(got);
  // The request's interface "lan" is ignored. The service reads the outbound interface and writes
  // to, and reports, "wan".
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"dnsProto":"manual","interfaceName":"wan","manualDnsIp":["1.1.1.1",""]})");
  EXPECT_THAT(p.events, ElementsAre("lock network", "ReadOutbound", "SetDNS wan manual 1.1.1.1,", "Apply network",
                                    "unlock"));
  // Empty, manual-without-servers and unknown protos all give "missing params".
  for (const char* proto : {"", "manual", "other"}) {
    EXPECT_EQ(GuideDNSConfigService(p, p, p).Set(kCtx, {.dns_proto = proto}).error().text(), "missing params");
  }
  // Auto DNS is refused while the outbound interface is static.
  p.out.proto = "static";
  EXPECT_EQ(GuideDNSConfigService(p, p, p).Set(kCtx, {.dns_proto = "auto"}).error().text(),
            "dns must be set when using static proto");
  p.out.proto = "dhcp";
  got = GuideDNSConfigService(p, p, p).Set(kCtx, {.dns_proto = "auto", .manual_dns_ip = {"9.9.9.9"}});
  // Auto drops the given servers, and the reply shows manualDnsIp as null.
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"dnsProto":"auto","interfaceName":"wan","manualDnsIp":null})");
}

TEST(GuideLan, ChecksThenWritesAndAppliesOnlyDhcp) {
  struct Row {
    GuideLanSettingRequest req;
    const char* error;
  } rows[] = {
      {{.lan_ip = "192.168.1.1"}, "missing params"},
      {{.dhcp_end = "", .dhcp_start = "192.168.1.100", .enable_dhcp = true, .lan_ip = "192.168.1.1",
        .net_mask = "255.255.255.0"},
       "missing params"},
      {{.dhcp_end = "192.168.1.x", .dhcp_start = "192.168.1.100", .enable_dhcp = true, .lan_ip = "192.168.1.1",
        .net_mask = "255.255.255.0"},
       "IP池起始或结束地址错误"},
  };
  for (const Row& r : rows) {
    Ports p;
    EXPECT_EQ(GuideLanSettingService(p, p, p).Set(kCtx, r.req).error().text(), r.error);
    EXPECT_THAT(p.events, IsEmpty());
  }
  Ports p;
  GuideLanSettingRequest req{.dhcp_end = "192.168.1.200", .dhcp_start = "192.168.1.100", .enable_dhcp = true,
                             .lan_ip = "192.168.1.1", .net_mask = "255.255.255.0"};
  ASSERT_TRUE(GuideLanSettingService(p, p, p).Set(kCtx, req));
  // With DHCP on only dhcp is applied, though both packages are locked.
  EXPECT_THAT(p.events, ElementsAre("lock dhcp,network",
                                    "SetLAN 192.168.1.1 255.255.255.0 dhcp 192.168.1.100-192.168.1.200",
                                    "Apply dhcp", "unlock"));
  Ports off;
  req.enable_dhcp = false;
  ASSERT_TRUE(GuideLanSettingService(off, off, off).Set(kCtx, req));
  // With DHCP off SetLAN reports only network and no Apply happens at all.
  EXPECT_THAT(off.events, ElementsAre("lock dhcp,network", "SetLAN 192.168.1.1 255.255.255.0 192.168.1.100-192.168.1.200",
                                      "unlock"));
  Ports bad;
  bad.fail = "SetLAN";
  ASSERT_FALSE(GuideLanSettingService(bad, bad, bad).Set(kCtx, req));
  // A failed SetLAN goes to Revert.
  EXPECT_THAT(bad.events, ElementsAre("lock dhcp,network", "SetLAN 192.168.1.1 255.255.255.0 192.168.1.100-192.168.1.200",
                                      "Revert", "unlock"));
}

// A request text bound for an option value never holds a control character:
// refused with the pages' generic reply before any lock or step.
TEST(GuideWrites, ControlCharactersAreRefusedBeforeAnyStep) {
  // Valid base requests; each row below adds a control character to one field.
  const GuideClientModeRequest client{.dns_proto = "manual", .gateway = "10.0.0.1", .manual_dns_ip = {"1.1.1.1"},
                                      .static_ip = "10.0.0.2", .subnet_mask = "255.255.255.0", .wan_proto = "static"};
  const GuideGatewayRouterRequest gateway{.gateway = "192.168.1.1", .static_dns_ip = "192.168.1.1",
                                          .static_lan_ip = "192.168.1.2", .subnet_mask = "255.255.255.0"};
  struct Row {
    const char* what;
    std::function<std::string(Ports&)> run;  // the error text
  } rows[] = {
      {"pppoe account", [](Ports& p) { return ErrorOf(GuidePPPoEService(p, p, p).Set(kCtx, "me\nX", false, "pw")); }},
      {"pppoe password",
       [](Ports& p) { return ErrorOf(GuidePPPoEService(p, p, p).Set(kCtx, "me", true, "pw\n\x1b[2J")); }},
      {"client gateway",
       [&](Ports& p) {
         GuideClientModeRequest r = client;
         r.gateway += "\r";
         return ErrorOf(GuideDhcpClientService(p, p, p).Set(kCtx, r));
       }},
      {"client dns",
       [&](Ports& p) {
         GuideClientModeRequest r = client;
         // The explicit length 8 keeps the trailing NUL; the literal alone would stop before it.
         r.manual_dns_ip.push_back(std::string("8.8.8.8\0", 8));
         return ErrorOf(GuideDhcpClientService(p, p, p).Set(kCtx, r));
       }},
      {"dns entry",
       [](Ports& p) {
         // DEL (0x7f) counts as a control character too.
         return ErrorOf(GuideDNSConfigService(p, p, p).Set(kCtx, {.dns_proto = "manual", .manual_dns_ip = {"9.9.9.9\x7f"}}));
       }},
      {"gateway dns",
       [&](Ports& p) {
         GuideGatewayRouterRequest r = gateway;
         r.static_dns_ip += "\n";
         return ErrorOf(GuideTransparentGatewayService(p, p, p).Set(kCtx, r));
       }},
      {"gateway gateway",
       [&](Ports& p) {
         GuideGatewayRouterRequest r = gateway;
         r.gateway = "\t192.168.1.1";
         return ErrorOf(GuideTransparentGatewayService(p, p, p).Set(kCtx, r));
       }},
  };
  for (const Row& r : rows) {
    Ports p;
    // Every row gets the same "missing params" text and leaves events empty.
    EXPECT_EQ(r.run(p), "missing params") << r.what;
    EXPECT_THAT(p.events, IsEmpty()) << r.what;
  }
}

TEST(GuideTransparentGateway, SetOrderPackagesAndRevert) {
  GuideGatewayRouterRequest req{.dhcp6c = true, .enable_dhcp = false, .enable_nat = true, .gateway = "192.168.1.1",
                                .static_dns_ip = "192.168.1.1", .static_lan_ip = "192.168.1.2",
                                .subnet_mask = "255.255.255.0"};
  // Pointer-to-member loop that blanks each required field in turn.
  for (auto blank : {&GuideGatewayRouterRequest::gateway, &GuideGatewayRouterRequest::static_dns_ip,
                     &GuideGatewayRouterRequest::static_lan_ip, &GuideGatewayRouterRequest::subnet_mask}) {
    Ports p;
    GuideGatewayRouterRequest r = req;
    r.*blank = "";
    EXPECT_EQ(GuideTransparentGatewayService(p, p, p).Set(kCtx, r).error().text(), "missing params");
    EXPECT_THAT(p.events, IsEmpty());
  }
  Ports p;
  p.zone = false;
  auto got = GuideTransparentGatewayService(p, p, p).Set(kCtx, req);
  ASSERT_TRUE(got);
  EXPECT_EQ(Encode(json::ToValue(*got)), R"({"success":0})");
  // SetLan6 on follows dhcp6c and Nat on follows enable_nat. With zone false the Apply list omits
  // firewall, yet dhcp is applied even though DHCP is switched off.
  EXPECT_THAT(p.events, ElementsAre("lock dhcp,firewall,network", "SetDHCP off",
                                    "SetInterface 192.168.1.2 255.255.255.0 192.168.1.1", "SetTGDNS 192.168.1.1",
                                    "SetLan6 on", "Nat on", "Apply dhcp,network", "unlock"));
  Ports bad;
  bad.fail = "SetInterface";
  ASSERT_FALSE(GuideTransparentGatewayService(bad, bad, bad).Set(kCtx, req));
  // A failed SetInterface skips the DNS, IPv6 and NAT steps and goes to Revert.
  EXPECT_THAT(bad.events, ElementsAre("lock dhcp,firewall,network", "SetDHCP off",
                                      "SetInterface 192.168.1.2 255.255.255.0 192.168.1.1", "Revert", "unlock"));
  auto read = GuideTransparentGatewayService(p, p, p).Get(kCtx);
  ASSERT_TRUE(read);
  // Get reports the reader's snapshot as is, including enableDhcp true.
  EXPECT_EQ(Encode(json::ToValue(*read)),
            R"({"enableDhcp":true,"gateway":"192.168.1.1","staticDnsIp":"192.168.1.1","staticLanIp":"192.168.1.2","subnetMask":"255.255.255.0"})");
}

}  // namespace
}  // namespace tl::guidecore
