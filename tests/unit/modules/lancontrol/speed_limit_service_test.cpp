/*
 * Tests the LAN speed-limit write service, its request facade, the eqos module command builder and
 * the limited-device list service. WriteTest points the uci config directory at a fresh temporary
 * directory seeded with an eqos file and a firewall file holding one hand-made block rule. The
 * default store runs against that directory, while the apply step only records the package names
 * it is given. Input that fails validation must leave both files byte-identical and trigger no
 * apply. The remaining tests swap the stores and readers for small fakes declared inside each
 * test.
 */
#include "modules/lancontrol/speed_limit_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "json/json.h"
#include "json/record.h"
#include "uci/uci.h"

namespace tl::lancontrol {
namespace {

using ::testing::ElementsAre;

// Keeps every package list passed to Apply, in call order, and always succeeds, so tests can check
// what would be reloaded without reloading anything.
struct RecordingApply final : LanPackageApply {
  Status Apply(const Context&, const std::vector<std::string>& packages) override {
    calls.push_back(packages);
    return Ok();
  }
  std::vector<std::vector<std::string>> calls;
};

// The default store on a directory of the test's own, with the apply step
// recorded instead of run.
struct WriteTest : ::testing::Test {
  void SetUp() override {
    dir.Put("eqos", "config eqos\n\toption enabled '0'\n\n");
    dir.Put("firewall",
            "config rule\n\toption name 'BL_x'\n\toption src_mac 'aa.bb.cc.dd.ee.ff'\n\toption target 'REJECT'\n\n");
    uci::SetConfigDir(dir.path());
  }
  // Restores the default config directory so later tests do not keep reading or writing this
  // test's temporary directory after it is gone.
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  Status Upsert(SpeedLimitWriteInput in) { return svc.UpsertSpeedLimitRule(Context::Background(), std::move(in)); }

  testing::TempDir dir;
  std::shared_ptr<RecordingApply> apply = std::make_shared<RecordingApply>();
  // Declared after apply because members are initialised in declaration order and the service is
  // handed that pointer.
  LanSpeedLimitWriteService svc{NewDefaultLanSpeedLimitWriteStore(), apply};
};

// Each case must fail with exactly its message. The files are compared only after all cases have
// run, so a partial write by any one case fails the test. The cases include a MAC carrying a quote
// and extra text, a five-group MAC, an IP with a trailing newline, an IPv6 address, and network
// access with no IP.
TEST_F(WriteTest, ChecksRefuseHostileTextWithNothingWritten) {
  const std::string eqos = dir.Read("eqos");
  const std::string firewall = dir.Read("firewall");
  struct Case {
    SpeedLimitWriteInput in;
    std::string want;
  } cases[] = {
      {{.Action = "", .MAC = "AA:BB:CC:DD:EE:FF"}, "action is required"},
      {{.Action = "add", .MAC = "  "}, "mac is required"},
      {{.Action = "add", .MAC = "AA:BB:CC:DD:EE:FF' -j ACCEPT"}, "a valid MAC address is required"},
      {{.Action = "modify", .MAC = "aa:bb:cc:dd:ee"}, "a valid MAC address is required"},
      {{.Action = "add", .IP = "192.168.1.2\n", .MAC = "AA:BB:CC:DD:EE:FF"}, "a valid IPv4 address is required"},
      {{.Action = "add", .IP = "fd00::2", .MAC = "AA:BB:CC:DD:EE:FF", .NetworkAccess = true},
       "a valid IPv4 address is required"},
      {{.Action = "add", .MAC = "AA:BB:CC:DD:EE:FF", .NetworkAccess = true}, "a valid IPv4 address is required"},
  };
  for (const Case& c : cases) {
    Status s = Upsert(c.in);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().text(), c.want);
  }
  EXPECT_EQ(dir.Read("eqos"), eqos);
  EXPECT_EQ(dir.Read("firewall"), firewall);
  EXPECT_TRUE(apply->calls.empty());
}

// These steps run in order on the same files, so each assertion depends on the state the previous
// step left behind.
TEST_F(WriteTest, DeletesCompareStoredFormsAndEmptyPlansApplyNothing) {
  // A delete with no MAC and nothing matched: success, nothing applied.
  ASSERT_TRUE(Upsert({.Action = "delete"}));
  EXPECT_TRUE(apply->calls.empty());
  // A hand-made block with a dotted MAC is deleted by that MAC.
  ASSERT_TRUE(Upsert({.Action = "delete", .MAC = "aa.bb.cc.dd.ee.ff"}));
  // Only the access include's section is left; its file lists nobody.
  EXPECT_EQ(dir.Read("firewall"), "\nconfig include 'tessalune_access_prepend'\n\toption type 'nftables'\n\toption path '" +
                                      dir.file("tessalune-access.nft") +
                                      "'\n\toption position 'chain-prepend'\n\toption chain 'forward'\n\n");
  EXPECT_EQ(dir.Read("tessalune-access.nft"), "");
  // The one real delete reloads eqos and then firewall in a single call; the earlier no-op delete
  // added nothing.
  EXPECT_THAT(apply->calls, ElementsAre(ElementsAre("eqos", "firewall")));
  // A dash MAC is kept as typed.
  ASSERT_TRUE(Upsert({.Action = "add", .MAC = "aa-bb-cc-dd-ee-ff"}));
  // The dash separators are kept while the letters are upper-cased.
  EXPECT_THAT(dir.Read("firewall"), ::testing::HasSubstr("option src_mac 'AA-BB-CC-DD-EE-FF'"));
}

// The facade requires an action, and a MAC only when the action is not delete. It upper-cases the
// MAC but does not trim it, so a blank MAC gets past this step.
TEST(SpeedLimitRequest, FacadeChecksAndUpperCase) {
  auto in = [](LANCtrlSpeedLimitItem req) {
    Result<SpeedLimitWriteInput> r = SpeedLimitWriteInputFromRequest(req);
    return r ? r->MAC : "error: " + r.error().text();
  };
  EXPECT_EQ(in({.action = "delete"}), "");
  EXPECT_EQ(in({.action = "add"}), "error: mac is required");
  EXPECT_EQ(in({.mac = "aa:bb:cc:dd:ee:ff"}), "error: action is required");
  EXPECT_EQ(in({.action = "delete", .mac = "aa:bb:cc:dd:ee:ff"}), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(in({.action = "add", .mac = "  "}), "  ");  // blanks pass here, the write refuses them
}

TEST(SpeedLimitModule, CommandsAndDefaults) {
  // Each field becomes its own uci set with the value passed through unchanged, including -1,
  // followed by a single commit.
  EXPECT_THAT(buildSpeedLimitModuleCommands({.Enabled = true, .UploadSpeed = -1, .DownloadSpeed = 3}),
              ElementsAre("uci set eqos.@eqos[0].enabled='1'", "uci set eqos.@eqos[0].upload='-1'",
                          "uci set eqos.@eqos[0].download='3'", "uci commit eqos"));

  // A store fake that records the module input and the packages it was asked to lock, and can be
  // made to fail the batch.
  struct Store final : LanSpeedLimitWriteStore {
    Status ApplyModuleConfig(const Context&, const SpeedLimitModuleInput& in) override {
      got = in;
      return fail ? Fail("exit status 1") : Ok();
    }
    Status ApplyPlan(const Context&, const SpeedLimitWritePlan&) override { return Ok(); }
    Result<policystore::SpeedLimitRuleMatches> ReadRuleMatches(const Context&) override {
      return policystore::SpeedLimitRuleMatches{};
    }
    // Returns a default-constructed lock; only the requested names matter here.
    ports::PackageLock Lock(std::vector<std::string_view> p) override {
      locked.assign(p.begin(), p.end());
      return {};
    }
    SpeedLimitModuleInput got;
    std::vector<std::string> locked;
    bool fail = false;
  };
  auto store = std::make_shared<Store>();
  auto apply = std::make_shared<RecordingApply>();
  LanSpeedLimitWriteService svc(store, apply);
  // Only Enabled is given, so the 200 and 2000 checked below are the service's defaults for unset
  // speeds.
  ASSERT_TRUE(svc.SetSpeedLimitModule(Context::Background(), {.Enabled = true}));
  EXPECT_EQ(store->got.UploadSpeed, 200);
  EXPECT_EQ(store->got.DownloadSpeed, 2000);
  EXPECT_THAT(store->locked, ElementsAre("eqos"));
  EXPECT_THAT(apply->calls, ElementsAre(ElementsAre("eqos")));
  // A failed batch is returned and nothing is applied.
  store->fail = true;
  EXPECT_FALSE(svc.SetSpeedLimitModule(Context::Background(), {}));
  EXPECT_EQ(apply->calls.size(), 1u);
}

// The inventory reader always fails and the third dependency is null, yet the listing still
// succeeds. A failure of the rule reader, by contrast, is returned with its text.
TEST(SpeedLimitedDeviceList, ReadersMayFailOrBeAbsent) {
  struct Rules final : LanSpeedLimitRuleStore {
    Result<policystore::SpeedLimitRuleLists> ReadRuleLists(const Context&) override {
      if (fail) return Fail("eqos device section not found");
      return policystore::SpeedLimitRuleLists{.blocks = {{.enabled = true, .mac = "AA:AA:AA:AA:AA:01"}},
                                              .limits = {policystore::buildSpeedLimitRule("10.0.0.9", "1", "2", "")}};
    }
    bool fail = false;
  };
  struct Inventory final : LanSpeedLimitedDeviceInventoryReader {
    Result<policystore::LanSpeedLimitedDeviceInventorySnapshot> ReadInventory(const Context&) override {
      return Fail("no LAN device");
    }
  };
  auto rules = std::make_shared<Rules>();
  LanSpeedLimitedDeviceListService svc(rules, std::make_shared<Inventory>(), nullptr);
  Result<LANCtrlSpeedLimitResponse> r = svc.GetListSpeedLimitedDevices(Context::Background());
  ASSERT_TRUE(r);
  // Without neighbours every block drops out; the limit stays, without "mac".
  EXPECT_EQ(json::Encode(json::ToValue(*r)).value(),
            R"({"result":[{"downloadSpeed":2,"ip":"10.0.0.9","networkAccess":true,"uploadSpeed":1}]})");
  rules->fail = true;
  EXPECT_EQ(svc.GetListSpeedLimitedDevices(Context::Background()).error().text(), "eqos device section not found");

  LANCtrlSpeedLimitResponse empty;
  EXPECT_EQ(json::Encode(json::ToValue(empty)).value(), R"({"result":[]})");
}

}  // namespace
}  // namespace tl::lancontrol
