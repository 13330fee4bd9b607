#include "modules/network/publicaddress.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace tl::network::publicaddress {
namespace {

// A dump with a WAN holding v4 (and v6 when given) behind default routes of
// the main table.
std::string Dump(const std::string& v4, const std::string& v6) {
  std::string wan = R"({"interface":"wan","device":"eth1","proto":"dhcp","l3_device":"eth1",)"
                    R"("ipv4-address":[{"address":")" + v4 + R"(","mask":24}],)";
  if (!v6.empty()) wan += R"("ipv6-address":[{"address":")" + v6 + R"(","mask":64}],)";
  wan += R"("route":[{"target":"0.0.0.0","mask":0,"nexthop":"10.0.2.2"},{"target":"::","mask":0,"nexthop":"fe80::1"}]})";
  return R"({"interface":[{"interface":"lan","device":"br-lan","ipv4-address":[{"address":"192.168.1.1","mask":24}],)"
         R"("route":[]},)" + wan + "]}";
}

// The default reader over a dump text, as the router's dump would give it;
// nullptr stands for a dump that cannot be read.
Service Over(const char* dump) {
  OutboundSource source = [dump]() -> Result<net::DefaultInterfaces> {
    if (dump == nullptr) return Fail("获取当前联网接口失败");
    net::ubusNetworkInterfaceDump d;
    auto v = json::Parse(dump);
    if (!v) return Fail(v.error());
    if (auto st = net::FromJSON(*v, d); !st) return Fail(st.error());
    return net::OutboundInterfacesOf(d);
  };
  return Service(std::make_shared<defaultNetworkPublicAddressReader>(source),
                 std::make_shared<defaultNetworkPublicAddressClassifier>());
}

TEST(PublicAddress, ClassifiesTheWANsOwnAddresses) {
  const std::string cgnat = Dump("100.64.1.2", ""), priv = Dump("192.168.1.10", "");
  const std::string ula = Dump("192.168.1.10", "fd00::1"), global = Dump("192.168.1.10", "2001:db8::1");
  struct Case {
    const char* dump;
    const char* version;
    const char* want;  // the reply, or the error text
  } cases[] = {
      {cgnat.c_str(), "ipv4", R"({"result":{"address":"100.64.1.2"}})"},
      {priv.c_str(), "ipv4", R"({"result":{}})"},
      {priv.c_str(), "ipv6", "没有获取到ipv6信息"},
      {ula.c_str(), "ipv6", R"({"result":{}})"},
      {global.c_str(), "ipv6", R"({"result":{"address":"2001:db8::1"}})"},
      {global.c_str(), "IPv4", "IPVersion参数错误IPv4"},  // compared exactly
      {global.c_str(), "", "IPVersion参数错误"},
      {R"({"interface":[]})", "ipv4", "没有获取到ipv4信息"},
      {nullptr, "ipv4", "获取当前联网接口失败"},
      {nullptr, "IPv4", "获取当前联网接口失败"},  // the read comes first
  };
  for (const auto& c : cases) {
    auto r = Over(c.dump).CheckPublicAddress(c.version);
    std::string got = r ? json::Encode(json::ToValue(*r)).value() : r.error().text();
    EXPECT_EQ(got, c.want) << (c.dump ? c.dump : "(no dump)") << " " << c.version;
  }
}

}  // namespace
}  // namespace tl::network::publicaddress
