/*
 * Checks LanDhcpService's input rules for DHCP tags and the DHCP gateway over two doubles. One
 * records each store call as a line of text; the other answers the LAN status with a result a test
 * can replace. A request either passes every check and reaches the store exactly once, or fails
 * with the first check's message and reaches it not at all. Patterns must be initialised before
 * the service's checks are used, which SetUp asserts.
 */
#include "modules/lancontrol/lan_dhcp_service.h"

#include <gtest/gtest.h>

#include "core/patterns.h"

namespace tl::lancontrol {
namespace {

// Each call is logged as text, "gateway on|off <gateway>" or "tag <action> <name>", so tests can
// compare the exact sequence.
struct FakeDhcpConfigStore final : dhcp::DhcpConfigStore {
  std::vector<std::string> calls;
  Status ApplyGatewayConfig(const Context&, const dhcp::DhcpGatewayInput& in, const dhcp::LanStatusSnapshot&) override {
    calls.push_back(std::string("gateway ") + (in.DhcpEnabled ? "on " : "off ") + in.DhcpGateway);
    return Ok();
  }
  Status ApplyTagConfig(const Context&, const dhcp::DhcpTagConfigInput& in) override {
    calls.push_back("tag " + in.Action + " " + in.TagName);
    return Ok();
  }
  dhcp::LanDhcpState LoadLanState(const Context&) override { return {}; }
};

struct FakeStatus final : dhcp::LanStatusReader {
  Result<dhcp::LanStatusSnapshot> answer = dhcp::LanStatusSnapshot{"192.168.1.1", "", false};
  Result<dhcp::LanStatusSnapshot> ReadLanStatus(const Context&) override { return answer; }
};

struct ServiceTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(InitPatterns()); }
  std::shared_ptr<FakeDhcpConfigStore> store = std::make_shared<FakeDhcpConfigStore>();
  std::shared_ptr<FakeStatus> status = std::make_shared<FakeStatus>();
  LanDhcpService svc{store, status};
};

TEST_F(ServiceTest, TagChecksInOrder) {
  // One accepted option: code 3 with a plain IPv4 address.
  const std::vector<std::string> one = {"3,10.0.0.2"};
  struct Case {
    std::string action, name, title;
    std::vector<std::string> options;
    std::string want;  // "" = reaches the store
  };
  // Order of the checks: the action must be exactly "add", "modify" or "delete", and is checked
  // before the name. The name must be set, may not start with "-" and is limited to 64 characters.
  // Deleting a "t_auto_" name is refused. Add needs a title and options, and modify needs options.
  // The title rejects a quote, a trailing backslash and more than 128 characters. Each option must
  // be exactly "3," followed by an IPv4 address, so code 1, an IPv6 value, a space or a third
  // field fails.
  const std::vector<Case> cases = {
      {"remove", "", "", {}, "invalid DHCP tag action"},
      {"Add", "g", "G", one, "invalid DHCP tag action"},
      {"add", "", "G", one, "invalid params"},
      {"add", "-g", "G", one, "invalid DHCP tag identifier"},
      {"add", std::string(65, 'a'), "G", one, "invalid DHCP tag identifier"},
      {"add", std::string(64, 'a'), "G", one, ""},
      {"delete", "t_auto_", "", {}, "tag name error using t_auto_"},
      {"delete", "t_auto_c0a80101", "", {}, "tag name error using t_auto_"},
      {"delete", "g", "", {}, ""},
      {"add", "g", "", one, "invalid params"},
      {"modify", "g", "G", {}, "invalid params"},
      {"add", "g", "it's", one, "invalid DHCP tag title"},
      {"add", "g", "ends in \\", one, "invalid DHCP tag title"},
      {"add", "g", std::string(129, 'a'), one, "invalid DHCP tag title"},
      {"add", "g", "$(reboot) `id`", one, ""},
      {"add", "g", "G", {"3, 10.0.0.2"}, "DHCP tag options must contain only IPv4 gateway or DNS server addresses"},
      {"add", "g", "G", {"1,10.0.0.2"}, "DHCP tag options must contain only IPv4 gateway or DNS server addresses"},
      {"add", "g", "G", {"6,fd00::1"}, "DHCP tag options must contain only IPv4 gateway or DNS server addresses"},
      {"add", "g", "G", {"3,10.0.0.2,x"}, "DHCP tag options must contain only IPv4 gateway or DNS server addresses"},
  };
  for (const auto& c : cases) {
    store->calls.clear();
    Status s = svc.SetDhcpTags(Context::Background(), c.action, c.name, c.title, c.options);
    EXPECT_EQ(s ? "" : s.error().text(), c.want) << c.action << " " << c.name << " " << c.title;
    // Success and the single store call go together, as do failure and no store call.
    EXPECT_EQ(store->calls.size(), c.want.empty() ? 1u : 0u);
  }
}

TEST_F(ServiceTest, GatewayReadsTheStatusFirstAndChecksTheEffectiveGateway) {
  // The first call is enabled with no gateway and is filled with the LAN address; the second is
  // disabled and keeps 10.0.0.2.
  ASSERT_TRUE(svc.SetDhcpGateway(Context::Background(), true, ""));
  ASSERT_TRUE(svc.SetDhcpGateway(Context::Background(), false, "10.0.0.2"));
  EXPECT_EQ(store->calls, (std::vector<std::string>{"gateway on 192.168.1.1", "gateway off 10.0.0.2"}));
  Status s = svc.SetDhcpGateway(Context::Background(), false, "fd00::1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dhcp gateway is not a valid IP address");
  status->answer = Fail("Command failed: Not found");
  // The status is read before the gateway is checked, so its failure is returned even though
  // "nonsense" would be invalid.
  s = svc.SetDhcpGateway(Context::Background(), true, "nonsense");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Command failed: Not found");
  // A LAN without an IPv4 address lets an empty gateway through to the store.
  status->answer = dhcp::LanStatusSnapshot{};  // no IPv4 on the LAN: an empty gateway passes
  EXPECT_TRUE(svc.SetDhcpGateway(Context::Background(), true, ""));
  // The IPv6 gateway and the failed status read never reached the store, so only three calls were
  // logged.
  EXPECT_EQ(store->calls.size(), 3u);
}

}  // namespace
}  // namespace tl::lancontrol
