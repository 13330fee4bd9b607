/*
 * Tests WirelessOperations, which takes a wifi family from a WifiRegistry and drives uci batches
 * through a fake wifi system. OperationsTest registers one factory that yields FakeFamily only
 * while board_has_family is true. It also shares a FakeWifiSystem that records lock, load and run
 * events, the batches run and their debug lines, and answers or fails chosen lines. The tests
 * check that requests are validated before any lock or family call, and which batches an ordinary
 * or guest network switch produces. They also cover how failures revert packages, and how quick
 * setup, edit, power and list reach the family.
 */
#include "modules/wireless/operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "fakes/wifi/fake_wifi_system.h"
#include "wifi/commands.h"

namespace tl::wireless {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Splits a batch at each newline, keeping empty pieces; e.g. "a\nb" gives {"a","b"}, and a
// trailing newline gives an empty last element.
std::vector<std::string> Lines(const std::string& batch) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = batch.find('\n', start);
    // When nl is npos, nl - start wraps to a huge count, so substr takes the rest of the string.
    out.push_back(batch.substr(start, nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// A family that records each call and answers from what the test set.
class FakeFamily final : public wifi::BaseWifi {
 public:
  std::vector<std::string> calls;
  std::vector<WirelessIfaceInfo> edits;  // EditOneIface's arguments
  // What WirelessInfo returns, picked by the param's band, so a test sets the current state that
  // quick setup compares against.
  WirelessIfaceInfo current2g, current5g;

  Result<std::set<std::string>> AssocMacList(const Context&) override { return std::set<std::string>{}; }
  Status EditOneIface(const Context&, const WirelessIfaceInfo& r) override {
    calls.push_back("EditOneIface " + r.iface_name);
    edits.push_back(r);
    return Ok();
  }
  Status EnableGuest(const Context&, const WirelessEnableIfaceRequest& r) override {
    calls.push_back("EnableGuest " + r.iface_name);
    return Ok();
  }
  std::string GetDriveType() const override { return "fake"; }
  Result<WirelessListIfaceResponse> ListIfaces(const Context&) override {
    calls.push_back("ListIfaces");
    return WirelessListIfaceResponse{};
  }
  const wifi::WifiInfoParam& ParamFor2G() const override { return p2g_; }
  const wifi::WifiInfoParam& ParamFor5G() const override { return p5g_; }
  const wifi::WifiInfoParam& ParamForGuest2G() const override { return pg2g_; }
  const wifi::WifiInfoParam& ParamForGuest5G() const override { return pg5g_; }
  // The family's reload command; guest batches end with it, while ordinary-network plans reload
  // with plain wifi.
  std::string ReloadCommand() const override { return "wifi reload"; }
  Status SetPower(const Context&, const WirelessSetDevicePowerRequest& r) override {
    calls.push_back("SetPower " + r.device + " " + std::to_string(r.txpower));
    return Ok();
  }
  Status WirelessEditIface(const Context&, const WirelessIfaceInfo& r) override {
    calls.push_back("WirelessEditIface " + r.iface_name);
    return Ok();
  }
  Result<WirelessIfaceInfo> WirelessInfo(const wifi::WifiInfoParam& p) override {
    return p.band == "2g" ? current2g : current5g;
  }

 private:
  // Section names match LayOutBoard: radio0 with wifi2g and guest2g for 2g, radio1 with wifi5g and
  // guest5g for 5g.
  wifi::WifiInfoParam p2g_{"radio0", "wifi2g", "2g"}, p5g_{"radio1", "wifi5g", "5g"};
  wifi::WifiInfoParam pg2g_{"radio0", "guest2g", "2g"}, pg5g_{"radio1", "guest5g", "5g"};
};

struct OperationsTest : ::testing::Test {
  std::shared_ptr<fakes::FakeWifiSystem> sys = std::make_shared<fakes::FakeWifiSystem>();
  std::shared_ptr<FakeFamily> family = std::make_shared<FakeFamily>();
  bool board_has_family = true;
  // The factory reads board_has_family at each lookup, so a test can clear it after construction;
  // by member order the registry exists before ops takes it.
  std::shared_ptr<wifi::WifiRegistry> registry = [this] {
    auto r = std::make_shared<wifi::WifiRegistry>(nullptr);
    r->Register([this](std::shared_ptr<wifi::BaseWifi>) -> std::shared_ptr<wifi::BaseWifi> {
      return board_has_family ? family : nullptr;
    });
    return r;
  }();
  WirelessOperations ops{registry, sys};
  Context ctx = Context::Background();

  // The radios and main networks of a board with every guest entry missing.
  void LayOutBoard() {
    // Only radio0 carries the fake type, matching the family's GetDriveType.
    sys->AddSection("wireless", "radio0", "wifi-device", {{"type", "fake"}});
    sys->AddSection("wireless", "radio1", "wifi-device");
    sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "radio0"}});
    sys->AddSection("wireless", "wifi5g", "wifi-iface", {{"device", "radio1"}});
  }
  // The three guest checks answer "missing".
  void GuestChecksFail() {
    // A failing get means that guest entry is absent, so the set-up batch writes that part.
    sys->FailLine("uci -q get network.guest_dev.name", "exit status 1");
    sys->FailLine("uci -q get dhcp.guest", "exit status 1");
    sys->FailLine("uci -q get firewall.guest", "exit status 1");
  }

  // Both bands use network lan and distinct ssids; only the keys vary from test to test.
  static WirelessQuickSetupRequest Quick(std::string key2, std::string key5) {
    WirelessQuickSetupRequest r;
    r.wifi2g = WirelessIfaceInfo{.iface_name = "wifi2g", .key = std::move(key2), .ssid = "home", .network = "lan"};
    r.wifi5g = WirelessIfaceInfo{.iface_name = "wifi5g", .key = std::move(key5), .ssid = "home5", .network = "lan"};
    return r;
  }
};

using tl::testing::ErrText;

TEST_F(OperationsTest, WithoutAFamilyEveryOperationIsTheWirelessScopeError) {
  board_has_family = false;
  std::vector<Status> results = {
      ops.EnableIface(ctx, {.enable = true, .iface_name = "wifi2g"}),
      ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"}),
      ops.SetDevicePower(ctx, {.device = "radio0", .txpower = 50}),
      ops.EditIface(ctx, {.iface_name = "wifi2g"}),
      ops.QuickSetup(ctx, Quick("12345678", "12345678")),
  };
  auto list = ops.ListIfaces(ctx);
  // ListIfaces returns a Result, so its error is folded into a Status to check alongside the
  // others.
  results.push_back(list ? Status() : Status(Fail(list.error())));
  for (const Status& s : results) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "wireless not compatible");
    // Besides the text, the error carries a ScopeErr with code -10001 and scope wireless.
    const ScopeErr* se = s.error().Find<ScopeErr>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->code, -10001);
    EXPECT_EQ(se->scope, "wireless");
  }
  EXPECT_THAT(sys->Batches(), IsEmpty());
  // The quick setup checks its request before it asks for a family.
  WirelessQuickSetupRequest bad = Quick("1234567", "12345678");
  EXPECT_EQ(ErrText(ops.QuickSetup(ctx, bad)), "Invalid 2g password");
}

TEST_F(OperationsTest, HostileNamesAreRefusedBeforeAnythingRuns) {
  LayOutBoard();
  // A dot, blank, quote or the @type[index] form is refused with Invalid request for plain and
  // guest names, devices and quick-setup names alike.
  for (std::string name : {"wifi2g.x", "a b", "x'y", "@wifi-iface[0]"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = name})), "Invalid request");
    EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest" + name})), "Invalid request");
    EXPECT_EQ(ErrText(ops.EditIface(ctx, {.iface_name = name, .network = "lan"})), "Invalid request");
    EXPECT_EQ(ErrText(ops.SetDevicePower(ctx, {.device = name, .txpower = 50})), "Invalid request");
    WirelessQuickSetupRequest q = Quick("12345678", "12345678");
    q.wifi5g->iface_name = name;
    EXPECT_EQ(ErrText(ops.QuickSetup(ctx, q)), "Invalid request");
  }
  // Every refusal comes before any lock, load or family call.
  EXPECT_THAT(sys->Events(), IsEmpty());
  EXPECT_THAT(family->calls, IsEmpty());
}

// A name, network or key with a control character would split its value in
// /etc/config/wireless: refused with the route's invalid-value text, nothing
// locked, read or run. A quote, "$" or "'" still passes (the families quote).
TEST_F(OperationsTest, ControlCharactersInWrittenTextsAreRefusedBeforeAnythingRuns) {
  LayOutBoard();
  const std::string key = "12345678";
  struct Case {
    std::string ssid, key, network;
  };
  // Each case puts one control character in one field: newline, escape, trailing newline, carriage
  // return, DEL or tab.
  for (const Case& c : std::vector<Case>{{"home\nX", key, "lan"},
                                         {"home\x1b[2J", key, "lan"},
                                         {"home", key + "\n", "lan"},
                                         {"home", "1234\r5678", "lan"},
                                         {"home", key, "lan\x7f"},
                                         {"ho\tme", key, "lan"}}) {
    SCOPED_TRACE(c.ssid + " / " + c.key + " / " + c.network);
    EXPECT_EQ(ErrText(ops.EditIface(ctx, {.iface_name = "wifi2g", .key = c.key, .ssid = c.ssid, .network = c.network})),
              "Invalid request");
    EXPECT_EQ(ErrText(ops.EditIface(ctx, {.iface_name = "guest2g", .key = c.key, .ssid = c.ssid, .network = c.network})),
              "Invalid request");
    WirelessQuickSetupRequest q2 = Quick(key, key), q5 = Quick(key, key);
    q2.wifi2g->ssid = q5.wifi5g->ssid = c.ssid;
    q2.wifi2g->key = q5.wifi5g->key = c.key;
    q2.wifi2g->network = q5.wifi5g->network = c.network;
    // With only the key bad, the error names that band's password; a bad ssid or network gives
    // Invalid params.
    const bool key_only = c.ssid == "home" && c.network == "lan";
    EXPECT_EQ(ErrText(ops.QuickSetup(ctx, q2)), key_only ? "Invalid 2g password" : "Invalid params");
    EXPECT_EQ(ErrText(ops.QuickSetup(ctx, q5)), key_only ? "Invalid 5g password" : "Invalid params");
  }
  EXPECT_THAT(family->calls, IsEmpty());
  EXPECT_THAT(sys->Events(), IsEmpty());
  // Shell-special characters in the ssid are accepted and reach the family.
  EXPECT_TRUE(ops.EditIface(ctx, {.iface_name = "wifi2g", .key = key, .ssid = "a\"$`'b", .network = "lan"}));
  EXPECT_THAT(family->calls, ElementsAre("WirelessEditIface wifi2g"));
}

TEST_F(OperationsTest, OrdinaryNetworkPlanRunsUnderTheWirelessLock) {
  LayOutBoard();
  // The board is rebuilt with radio0 and wifi2g both disabled and no 5g sections.
  sys->Clear("wireless");
  sys->AddSection("wireless", "radio0", "wifi-device", {{"disabled", "1"}});
  sys->AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "radio0"}, {"disabled", "1"}});
  ASSERT_TRUE(ops.EnableIface(ctx, {.enable = true, .iface_name = "wifi2g"}));
  ASSERT_TRUE(ops.EnableIface(ctx, {.enable = false, .iface_name = "wifi2g"}));
  // On switches radio and network on; off with the radio off only reloads,
  // and the plan reloads with "wifi", not the family's command.
  EXPECT_THAT(sys->Batches(), ElementsAre("uci set wireless.'radio0'.disabled=0\n"
                                          "uci set wireless.'wifi2g'.disabled=0\n"
                                          "uci commit wireless\nwifi",
                                          "wifi"));
  // Each call locks wireless, loads it, runs its batch and unlocks; the run event shows only the
  // batch's first line.
  EXPECT_THAT(sys->Events(), ElementsAre("lock wireless", "load wireless", "run uci set wireless.'radio0'.disabled=0",
                                         "unlock", "lock wireless", "load wireless", "run wifi", "unlock"));
  // Each batch is also logged as cmdList= followed by the whole batch.
  EXPECT_THAT(sys->DebugLines(), ElementsAre("cmdList=\nuci set wireless.'radio0'.disabled=0\n"
                                             "uci set wireless.'wifi2g'.disabled=0\nuci commit wireless\nwifi",
                                             "cmdList=\nwifi"));
}

TEST_F(OperationsTest, OrdinaryNetworkWithoutDeviceRunsNothing) {
  sys->AddSection("wireless", "wifi2g", "wifi-iface");
  // wifi2g has no device option, so its radio is not found and nothing runs.
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = "wifi2g"})), "device not found");
  // {} asks the empty name off: no guest name, no section.
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {})), "device not found");
  EXPECT_THAT(sys->Batches(), IsEmpty());
}

TEST_F(OperationsTest, FailedPlanRevertsWireless) {
  LayOutBoard();
  // Failing the commit fails the batch: the runner's text is returned, and a separate uci revert
  // wireless batch follows.
  sys->FailLine("uci commit wireless", "exit status 1");
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = false, .iface_name = "wifi2g"})), "exit status 1");
  EXPECT_THAT(sys->Batches(),
              ElementsAre("uci set wireless.'wifi2g'.disabled=1\nuci commit wireless\nwifi", "uci revert wireless"));
}

TEST_F(OperationsTest, GuestOnFromScratchSetsUpOnlyWhatIsMissing) {
  LayOutBoard();
  GuestChecksFail();
  ASSERT_TRUE(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"}));
  auto batches = sys->Batches();
  // The three guest checks run as their own batches, then one set-up batch follows.
  ASSERT_THAT(batches, SizeIs(4));
  EXPECT_EQ(batches[0], "uci -q get network.guest_dev.name");
  EXPECT_EQ(batches[1], "uci -q get dhcp.guest");
  EXPECT_EQ(batches[2], "uci -q get firewall.guest");
  // 9 + 7 + 24 + 1: no delete line for an entry that is not there.
  std::vector<std::string> lines = Lines(batches[3]);
  EXPECT_THAT(lines, SizeIs(41));
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("uci -q delete")) << l;
  EXPECT_EQ(lines[0], R"(uci set network.guest_dev="device")");
  EXPECT_EQ(lines[8], "service network restart");
  EXPECT_EQ(lines[9], R"(uci set dhcp.guest="dhcp")");
  EXPECT_EQ(lines[15], "service dnsmasq restart");
  EXPECT_EQ(lines[16], R"(uci set firewall.guest="zone")");
  EXPECT_EQ(lines[29], R"(uci set firewall.guest_dns.proto="tcp udp")");
  EXPECT_EQ(lines[39], "service firewall restart");
  EXPECT_EQ(lines[40], "echo guest-network-ok");
  // The family's EnableGuest runs only after the set-up batch succeeds.
  EXPECT_THAT(family->calls, ElementsAre("EnableGuest guest2g"));
  // All four locks before the first read, the set-up packages re-read for
  // the delete lines.
  auto events = sys->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "lock dhcp firewall network wireless");
  EXPECT_EQ(events[1], "load wireless");
  EXPECT_THAT(std::vector<std::string>(events.begin() + 5, events.begin() + 8),
              ElementsAre("load network", "load dhcp", "load firewall"));
  EXPECT_EQ(events.back(), "unlock");
}

TEST_F(OperationsTest, GuestOnReplacesEntriesOfTheWrongKindWhole) {
  LayOutBoard();
  GuestChecksFail();
  // The checks find a device of another name and a dhcp entry of type host, and the sections
  // exist, so each is deleted before it is rewritten.
  sys->OutputFor("uci -q get network.guest_dev.name", "br-other\n");
  sys->OutputFor("uci -q get dhcp.guest", "host\n");
  sys->AddSection("network", "guest_dev", "device");
  sys->AddSection("network", "guest", "interface");
  sys->AddSection("dhcp", "guest", "host");
  for (const char* s : {"guest", "guest_wan", "guest_dns", "guest_dhcp"}) sys->AddSection("firewall", s, "rule");
  ASSERT_TRUE(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"}));
  std::vector<std::string> lines = Lines(sys->Batches()[3]);
  // Delete lines grow each part: network 9 + 2, dhcp 7 + 1, firewall 24 + 4, plus the marker.
  EXPECT_THAT(lines, SizeIs(11 + 8 + 28 + 1));
  EXPECT_EQ(lines[0], "uci -q delete network.guest_dev");
  EXPECT_EQ(lines[4], "uci -q delete network.guest");
  // The dhcp part starts at 11 and firewall at 19, after the longer network and dhcp blocks.
  EXPECT_EQ(lines[11], "uci -q delete dhcp.guest");
  EXPECT_EQ(lines[19], "uci -q delete firewall.guest");
  EXPECT_EQ(lines[26], "uci -q delete firewall.guest_wan");
}

TEST_F(OperationsTest, GuestOnWithEverythingPresentOnlySwitchesTheSectionOn) {
  LayOutBoard();
  // All three checks report the expected kinds, so no set-up runs: the fourth batch only enables
  // the section and reloads with the family's command, and EnableGuest is not called.
  sys->OutputFor("uci -q get network.guest_dev.name", "br-guest\n");
  sys->OutputFor("uci -q get dhcp.guest", "dhcp\n");
  sys->OutputFor("uci -q get firewall.guest", "zone\n");
  sys->AddSection("wireless", "guest2g", "wifi-iface", {{"disabled", "1"}});
  ASSERT_TRUE(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"}));
  auto batches = sys->Batches();
  ASSERT_THAT(batches, SizeIs(4));
  EXPECT_EQ(batches[3], "uci set wireless.'guest2g'.disabled=0\nuci commit wireless\nwifi reload");
  EXPECT_THAT(family->calls, IsEmpty());
}

TEST_F(OperationsTest, GuestOffAndSameStateSucceedWhateverTheirBatchDoes) {
  LayOutBoard();
  sys->AddSection("wireless", "guest2g", "wifi-iface", {{"disabled", "0"}});
  // Commit and reload are made to fail, yet each call below still succeeds.
  sys->FailLine("uci commit wireless", "exit status 1");
  sys->FailLine("wifi reload", "exit status 2");
  EXPECT_TRUE(ops.EnableIface(ctx, {.enable = false, .iface_name = "guest2g"}));
  // guest2g is still on after the revert, so asking it on runs only the reload, without the guest
  // checks.
  EXPECT_TRUE(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"}));
  // A missing guest asked off only reloads.
  EXPECT_TRUE(ops.EnableIface(ctx, {.enable = false, .iface_name = "guest5g"}));
  EXPECT_THAT(sys->Batches(),
              ElementsAre("uci set wireless.'guest2g'.disabled=1\nuci commit wireless\nwifi reload",
                          "uci revert wireless", "wifi reload", "wifi reload"));
}

TEST_F(OperationsTest, FailingSetUpBatchAnswersTheRunnersErrorAndRevertsItsPackages) {
  LayOutBoard();
  GuestChecksFail();
  // Failing one line of the network part fails the whole set-up batch.
  sys->FailLine(R"(uci set network.guest_dev.name="br-guest")", "exit status 1");
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"})), "exit status 1");
  auto batches = sys->Batches();
  ASSERT_THAT(batches, SizeIs(7));
  // Each of the three set-up packages is then reverted in its own batch, and EnableGuest is
  // skipped.
  EXPECT_THAT(std::vector<std::string>(batches.begin() + 4, batches.end()),
              ElementsAre("uci revert network", "uci revert dhcp", "uci revert firewall"));
  EXPECT_THAT(family->calls, IsEmpty());
}

TEST_F(OperationsTest, SetUpBatchWithoutItsMarkerIsAnUnexpectedError) {
  LayOutBoard();
  GuestChecksFail();
  // No marker in the output means the batch did not confirm its end, which is reported as
  // unexpected error.
  sys->OutputFor("echo guest-network-ok", "");
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"})), "unexpected error");
  EXPECT_THAT(family->calls, IsEmpty());
}

TEST_F(OperationsTest, GuestKeySettingMustBeAUsableKey) {
  LayOutBoard();
  GuestChecksFail();
  // A guest key setting the operation can't use refuses the request before even the guest checks
  // run.
  sys->SetGuestKey("short");
  EXPECT_EQ(ErrText(ops.EnableIface(ctx, {.enable = true, .iface_name = "guest2g"})), "Invalid request");
  EXPECT_THAT(sys->Batches(), IsEmpty());
}

TEST_F(OperationsTest, QuickSetupChecksKeysByBytes) {
  struct Case {
    std::string key2, key5, want;
  };
  const std::string k7(7, 'k'), k8(8, 'k'), k20(20, 'k'), k21(21, 'k');
  // Keys must be 8 to 20 bytes (7 and 21 fail, 8 and 20 pass), and the 2g key is checked before
  // the 5g key.
  for (const Case& c : std::vector<Case>{{k7, k8, "Invalid 2g password"},
                                         {k21, k8, "Invalid 2g password"},
                                         {k8, k7, "Invalid 5g password"},
                                         {k20, k21, "Invalid 5g password"},
                                         {"\xc3\xa9\xc3\xa9\xc3\xa9k", k8, "Invalid 2g password"},  // 7 bytes
                                         {k8, k20, ""},
                                         {k20, k8, ""}}) {
    SCOPED_TRACE(c.key2 + " / " + c.key5);
    EXPECT_EQ(ErrText(ValidateQuickSetupRequest(Quick(c.key2, c.key5))), c.want);
  }
  // An empty network or a missing band fails as Invalid params.
  WirelessQuickSetupRequest r = Quick(k8, k8);
  r.wifi5g->network.clear();
  EXPECT_EQ(ErrText(ValidateQuickSetupRequest(r)), "Invalid params");
  r = Quick(k8, k8);
  r.wifi2g.reset();
  EXPECT_EQ(ErrText(ValidateQuickSetupRequest(r)), "Invalid params");
  r = Quick(k8, k8);
  r.wifi2g->iface_name.clear();
  // QuickSetup reports an empty interface name as Invalid params rather than Invalid request.
  EXPECT_EQ(ErrText(ops.QuickSetup(ctx, r)), "Invalid params");
}

TEST_F(OperationsTest, QuickSetupRewritesBothBandsUnlessNothingChanged) {
  family->current2g = {.key = "12345678", .ssid = "home"};
  family->current5g = {.key = "12345678", .ssid = "home5"};
  // Current ssids and keys equal the request, so nothing is written.
  ASSERT_TRUE(ops.QuickSetup(ctx, Quick("12345678", "12345678")));
  EXPECT_THAT(family->calls, IsEmpty());
  // Only the 5 GHz key differs: both are rewritten, with the fixed fields.
  ASSERT_TRUE(ops.QuickSetup(ctx, Quick("12345678", "87654321")));
  EXPECT_THAT(family->calls, ElementsAre("EditOneIface wifi2g", "EditOneIface wifi5g"));
  // Each band gets its fixed encryption, htmode and hwmode; e.g. 2g htmode is auto and 5g htmode
  // is 80.
  const WirelessIfaceInfo& w2 = family->edits[0];
  EXPECT_EQ(w2.encryption, "WPA/WPA2-PSK");
  EXPECT_EQ(w2.htmode, "auto");
  EXPECT_EQ(w2.hwmode, "11b/g/n/ax");
  EXPECT_EQ(w2.network, "lan");
  const WirelessIfaceInfo& w5 = family->edits[1];
  EXPECT_EQ(w5.htmode, "80");
  EXPECT_EQ(w5.hwmode, "11a/n/ac/ax");
  EXPECT_EQ(w5.key, "87654321");
}

TEST_F(OperationsTest, EditRefusesAnOrdinaryNetworkWithoutNetwork) {
  // An ordinary network needs a network value, while a guest edit passes without one.
  EXPECT_EQ(ErrText(ops.EditIface(ctx, {.iface_name = "wifi2g"})), "Invalid params");
  EXPECT_THAT(family->calls, IsEmpty());
  EXPECT_TRUE(ops.EditIface(ctx, {.iface_name = "guest2g"}));
  EXPECT_TRUE(ops.EditIface(ctx, {.iface_name = "wifi2g", .network = "lan"}));
  EXPECT_THAT(family->calls, ElementsAre("WirelessEditIface guest2g", "WirelessEditIface wifi2g"));
}

TEST_F(OperationsTest, PowerOutsideOneToHundredBecomesHundred) {
  // Values below 1 or above 100 become 100, while 1, 100 and 55 pass unchanged.
  for (int64_t p : {0, -5, 150, 1, 100, 55}) ASSERT_TRUE(ops.SetDevicePower(ctx, {.device = "radio0", .txpower = p}));
  EXPECT_THAT(family->calls, ElementsAre("SetPower radio0 100", "SetPower radio0 100", "SetPower radio0 100",
                                         "SetPower radio0 1", "SetPower radio0 100", "SetPower radio0 55"));
}

TEST_F(OperationsTest, ListPassesTheFamilysReplyOn) {
  ASSERT_TRUE(ops.ListIfaces(ctx));
  EXPECT_THAT(family->calls, ElementsAre("ListIfaces"));
  // Listing loads wireless without taking its lock.
  EXPECT_THAT(sys->Events(), ElementsAre("load wireless"));
}

}  // namespace
}  // namespace tl::wireless
