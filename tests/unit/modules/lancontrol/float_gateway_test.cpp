/*
 * Tests the floating gateway write path: input validation, the uci command lines built from an
 * input, when and what DHCP tag cleanup removes, and LanFloatGatewayWriteService driving fakes for
 * the store and the package apply. The service validates before any lock or read, locks dhcp and
 * skavel, and hands one plan to the store. It applies the skavel, dhcp and dnsmasq packages only
 * after that plan succeeds. The last test reads real uci files through the default store.
 */
#include "modules/lancontrol/float_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "uci/uci.h"

namespace tl::lancontrol {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case breaks one or more fields and expects a single message; "Main" with a bad address
// gives the role message, so the role is checked first and matched case-sensitively.
TEST(FloatGatewayValidation, FirstFailureInOrder) {
  const FloatGatewayInput main{.Enabled = true, .Role = "main", .SetIP = "192.168.1.2", .CheckIP = "192.168.1.1",
                               .CheckURL = "https://example.com/ok", .CheckURLTimeout = 5};
  // Returns the error text for the changed copy, or an empty string when it validates.
  auto with = [&](auto change) {
    FloatGatewayInput in = main;
    change(in);
    Status s = validateLegacyFloatGatewayInput(in);
    return s ? std::string() : s.error().text();
  };
  const std::string role = "floating gateway role must be main or fallback";
  const std::string ips = "floating gateway addresses must be valid IPv4 addresses";
  const std::string url = "floating gateway check URL must be an absolute HTTP or HTTPS URL";
  const std::string timeout = "floating gateway check timeout must be between 1 and 30 seconds";
  EXPECT_EQ(with([](auto&) {}), "");
  // Blanks around an address are trimmed before checking.
  EXPECT_EQ(with([](auto& in) { in.SetIP = " 192.168.1.2 "; }), "");
  EXPECT_EQ(with([](auto& in) { in.CheckURL = "HTTP://example.com:8080"; }), "");
  EXPECT_EQ(with([](auto& in) { in.Role = "Main"; in.SetIP = "x"; }), role);
  // Addresses are checked even when the gateway is disabled, and the IPv4-mapped IPv6 form is
  // refused.
  EXPECT_EQ(with([](auto& in) { in.Enabled = false; in.CheckIP = "::ffff:192.168.1.1"; }), ips);
  EXPECT_EQ(with([](auto& in) { in.SetIP = "192.168.1.2'; reboot; '"; }), ips);
  EXPECT_EQ(with([](auto& in) { in.CheckURL = "ftp://example.com"; }), url);
  // A URL needs a host and must hold no quote.
  EXPECT_EQ(with([](auto& in) { in.CheckURL = "http:///path"; }), url);
  EXPECT_EQ(with([](auto& in) { in.CheckURL = "http://example.com/it's"; }), url);
  EXPECT_EQ(with([](auto& in) { in.CheckURL = "/relative"; }), url);
  // Emptying the URL too still reports only the time-out.
  EXPECT_EQ(with([](auto& in) { in.CheckURL = ""; in.CheckURLTimeout = 0; }), timeout);
  EXPECT_EQ(with([](auto& in) { in.CheckURLTimeout = 31; }), timeout);
  // The fallback role has no URL or time-out to check.
  EXPECT_EQ(with([](auto& in) { in.Role = "fallback"; in.CheckURL = ""; in.CheckURLTimeout = 0; }), "");
}

// Each batch deletes and commits the section before recreating it; the fallback role writes
// check_ip as a plain option and writes no URL or time-out.
TEST(FloatGatewayCommands, ExactLinesPerRoleWithTrimmedAddresses) {
  EXPECT_THAT(buildFloatGatewayWriteCommands(
                  {.Enabled = true, .Role = "fallback", .SetIP = " 192.168.1.2", .CheckIP = "192.168.1.1 "}),
              ElementsAre("uci del skavel.main", "uci commit skavel", "uci set skavel.main=skavel",
                          "uci set skavel.main.enabled='1'", "uci set skavel.main.role='fallback'",
                          "uci set skavel.main.check_ip='192.168.1.1'", "uci set skavel.main.set_ip='192.168.1.2'"));
  // The main role writes the check URL even when empty, then the time-out, and writes check_ip
  // last through add_list.
  EXPECT_THAT(buildFloatGatewayWriteCommands({.Enabled = false, .Role = "main", .SetIP = "192.168.1.2",
                                              .CheckIP = "192.168.1.1", .CheckURLTimeout = 3}),
              ElementsAre("uci del skavel.main", "uci commit skavel", "uci set skavel.main=skavel",
                          "uci set skavel.main.enabled='0'", "uci set skavel.main.role='main'",
                          "uci set skavel.main.set_ip='192.168.1.2'", "uci set skavel.main.check_url=''",
                          "uci set skavel.main.check_url_timeout='3'",
                          "uci add_list skavel.main.check_ip='192.168.1.1'"));
  // An unknown role yields only the delete and commit.
  EXPECT_THAT(buildFloatGatewayWriteCommands({.Role = "other"}), ElementsAre("uci del skavel.main", "uci commit skavel"));
}

// Cleanup is wanted when the gateway is switched off or an address changes, compared after
// trimming.
TEST(FloatGatewayCleanup, WhenAndWhat) {
  const FloatGatewayState on{.Enabled = true, .SetIP = "192.168.1.2", .CheckIP = "192.168.1.1"};
  const FloatGatewayInput same{.Enabled = true, .Role = "fallback", .SetIP = " 192.168.1.2", .CheckIP = "192.168.1.1"};
  EXPECT_FALSE(shouldCleanupFloatGatewayDhcp(on, same));  // blanks around an unchanged address
  FloatGatewayInput off = same;
  off.Enabled = false;
  EXPECT_TRUE(shouldCleanupFloatGatewayDhcp(on, off));
  FloatGatewayInput moved = same;
  moved.CheckIP = "192.168.1.254";
  EXPECT_TRUE(shouldCleanupFloatGatewayDhcp(on, moved));

  DhcpCleanupPlan plan = buildFloatGatewayDhcpCleanupPlan(
      {{"guest"}, {"t_auto_c0a80102"}, {"t_auto_c0a80101"}},
      {{"@host[0]", "t_auto_c0a80101"}, {"@host[1]", "guest"}, {"printer", "t_auto_c0a80102"},
       {"@host[3]", "t_auto_c0a80102"}, {"@host[4]", "t_auto"}});
  EXPECT_THAT(plan.DeleteTagSections, ElementsAre("t_auto_c0a80102", "t_auto_c0a80101"));
  // Hosts carrying a deleted tag go, in read order; the bare t_auto of @host[4] matches no deleted
  // tag. The commands reverse them, since deleting @host[0] first would renumber the later
  // anonymous hosts.
  EXPECT_THAT(plan.DeleteHostSections, ElementsAre("@host[0]", "printer", "@host[3]"));
  // Hosts from the last to the first: each position names the section read.
  EXPECT_THAT(buildFloatGatewayCleanupCommands(plan),
              ElementsAre("uci del 'dhcp.t_auto_c0a80102'", "uci del 'dhcp.t_auto_c0a80101'",
                          "uci del 'dhcp.@host[3]'", "uci del 'dhcp.printer'", "uci del 'dhcp.@host[0]'"));
}

// Keeps the last plan, fails it when fail is set, serves one automatic tag with its host beside a
// manual pair, and records the packages to lock.
struct FakeFloatStore final : LanFloatGatewayWriteStore {
  Status ApplyPlan(const Context&, const FloatGatewayWriteExecutionPlan& p) override {
    plan = p;
    return fail ? Fail("exit status 1") : Ok();
  }
  void ReadState(const Context&, FloatGatewayState& s, std::vector<DhcpTagSnapshot>& t,
                 std::vector<DhcpHostSnapshot>& h) override {
    s = state;
    t = {{"t_auto_c0a80101"}, {"manual"}};
    h = {{"@host[0]", "manual"}, {"@host[1]", "t_auto_c0a80101"}};
  }
  ports::PackageLock Lock(std::vector<std::string_view> p) override {
    locked.assign(p.begin(), p.end());
    return {};
  }
  FloatGatewayState state;
  FloatGatewayWriteExecutionPlan plan;
  std::vector<std::string> locked;
  bool fail = false;
};
struct RecordingFloatApply final : LanPackageApply {
  Status Apply(const Context&, const std::vector<std::string>& packages) override {
    calls.push_back(packages);
    return Ok();
  }
  std::vector<std::vector<std::string>> calls;
};

// Switching off deletes just the automatic tag and its host, and applies the three packages once.
TEST(FloatGatewayService, CleanupOnlyOfAutomaticTagsAndStopOnFailure) {
  auto store = std::make_shared<FakeFloatStore>();
  auto apply = std::make_shared<RecordingFloatApply>();
  LanFloatGatewayWriteService svc(store, apply);
  store->state = {.Enabled = true, .SetIP = "192.168.1.2", .CheckIP = "192.168.1.1"};
  const FloatGatewayInput off{.Enabled = false, .Role = "fallback", .SetIP = "192.168.1.2", .CheckIP = "192.168.1.1"};
  ASSERT_TRUE(svc.SetFloatGateway(Context::Background(), off));
  EXPECT_THAT(store->locked, ElementsAre("dhcp", "skavel"));
  EXPECT_THAT(store->plan.CleanupPlan.DeleteTagSections, ElementsAre("t_auto_c0a80101"));
  EXPECT_THAT(store->plan.CleanupPlan.DeleteHostSections, ElementsAre("@host[1]"));
  EXPECT_THAT(apply->calls, ElementsAre(ElementsAre("skavel", "dhcp", "dnsmasq")));

  // Switching on with unchanged addresses leaves DHCP alone.
  store->state.Enabled = false;
  FloatGatewayInput on = off;
  on.Enabled = true;
  ASSERT_TRUE(svc.SetFloatGateway(Context::Background(), on));
  EXPECT_THAT(store->plan.CleanupPlan.DeleteTagSections, IsEmpty());

  // A failing batch: nothing committed or announced.
  store->fail = true;
  // No package apply follows the failed plan, so the count stays at the two earlier calls.
  EXPECT_FALSE(svc.SetFloatGateway(Context::Background(), on));
  EXPECT_EQ(apply->calls.size(), 2u);
  // Validation comes before any read or lock.
  store->locked.clear();
  // The role error comes back before the store is locked.
  on.Role = "both";
  EXPECT_EQ(svc.SetFloatGateway(Context::Background(), on).error().text(),
            "floating gateway role must be main or fallback");
  EXPECT_THAT(store->locked, IsEmpty());
}

// Restores the default uci directory before any assertion, so a failing ASSERT cannot leave it
// pointed at the temporary files.
TEST(FloatGatewayStore, ReadStateFromFiles) {
  testing::TempDir dir;
  dir.Put("skavel", "config skavel 'main'\n\toption enabled '01'\n\toption set_ip '192.168.1.2/24'\n"
                    "\tlist check_ip '192.168.1.1'\n\n");
  dir.Put("dhcp", "config tag 't_auto_1'\n\nconfig host\n\toption tag 'a'\n\toption tag 't_auto_1'\n\n");
  uci::SetConfigDir(dir.path());
  FloatGatewayState state;
  std::vector<DhcpTagSnapshot> tags;
  std::vector<DhcpHostSnapshot> hosts;
  NewDefaultLanFloatGatewayWriteStore()->ReadState(Context::Background(), state, tags, hosts);
  uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
  EXPECT_TRUE(state.Enabled);  // "01" parses as 1
  // The address is returned as written, prefix length included.
  EXPECT_EQ(state.SetIP, "192.168.1.2/24");
  EXPECT_EQ(state.CheckIP, "192.168.1.1");
  ASSERT_EQ(tags.size(), 1u);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].SectionName, "@host[0]");
  // The host has two tag options and keeps the later one.
  EXPECT_EQ(hosts[0].Tag, "t_auto_1");
}

}  // namespace
}  // namespace tl::lancontrol
