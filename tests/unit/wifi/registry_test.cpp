/*
 * Tests how WifiRegistry picks a wifi family from registered selectors, and how DisableOfWireless
 * reads the "disabled" option. The fixture registers two flag-driven selectors, "high" before
 * "low", and each test flips the flags between calls. SelectWifi sticks with the family it last
 * returned while that selector still matches, and keeps the same object. SelectAll scans the
 * selectors in registration order. The registry's callback only counts calls, so the second test
 * can check how many reloads selection caused.
 */
#include "wifi/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/wifi/fake_wifi_system.h"

namespace tl::wifi {
namespace {

// A family object whose only use here is its identity.
class Family final : public BaseWifi {
 public:
  explicit Family(std::string kind) : kind(std::move(kind)) {}
  std::string kind;
  Result<std::set<std::string>> AssocMacList(const Context&) override { return std::set<std::string>{}; }
  Status EditOneIface(const Context&, const WirelessIfaceInfo&) override { return Ok(); }
  Status EnableGuest(const Context&, const WirelessEnableIfaceRequest&) override { return Ok(); }
  // Selection results are told apart only by this kind; every other override is an inert stub.
  std::string GetDriveType() const override { return kind; }
  Result<WirelessListIfaceResponse> ListIfaces(const Context&) override { return WirelessListIfaceResponse{}; }
  const WifiInfoParam& ParamFor2G() const override { return p_; }
  const WifiInfoParam& ParamFor5G() const override { return p_; }
  const WifiInfoParam& ParamForGuest2G() const override { return p_; }
  const WifiInfoParam& ParamForGuest5G() const override { return p_; }
  std::string ReloadCommand() const override { return "wifi"; }
  Status SetPower(const Context&, const WirelessSetDevicePowerRequest&) override { return Ok(); }
  Status WirelessEditIface(const Context&, const WirelessIfaceInfo&) override { return Ok(); }
  Result<WirelessIfaceInfo> WirelessInfo(const WifiInfoParam&) override { return WirelessIfaceInfo{}; }

 private:
  WifiInfoParam p_;
};

// Selectors that match while their flag is set, as the real ones match
// while their UCI option holds.
struct RegistryTest : ::testing::Test {
  bool high = false, low = false;
  int reloads = 0;
  WifiRegistry reg{[this] { ++reloads; }};
  void SetUp() override {
    reg.Register(Selector("high", &high));
    reg.Register(Selector("low", &low));
  }
  static WifiSelectFunc Selector(std::string kind, const bool* matches) {
    // A clear flag means no match, so null is returned. When a family is passed in, it is returned
    // unchanged so identity checks hold; otherwise a fresh one is built.
    return [kind, matches](std::shared_ptr<BaseWifi> have) -> std::shared_ptr<BaseWifi> {
      if (!*matches) return nullptr;
      if (have) return have;
      return std::make_shared<Family>(kind);
    };
  }
  std::string Kind() {
    auto f = reg.SelectWifi();
    return f ? f->GetDriveType() : "none";
  }
};

TEST_F(RegistryTest, RegistrationOrderIsThePriorityOfAFullScanOnly) {
  EXPECT_EQ(Kind(), "none");
  low = true;
  EXPECT_EQ(Kind(), "low");
  // The cached lower-priority family keeps winning while it matches.
  high = true;
  // Both flags are set now, but "low" is still the cached match, so it wins.
  EXPECT_EQ(Kind(), "low");
  // The full scan tries "high" first because it was registered first, giving index 0.
  auto [scan, index] = reg.SelectAll();
  EXPECT_EQ(scan->GetDriveType(), "high");
  EXPECT_EQ(index, 0);
  low = false;
  EXPECT_EQ(Kind(), "high");
}

TEST_F(RegistryTest, SameObjectWhileTheBoardMatchesAndAMissKeepsTheCache) {
  low = true;
  auto first = reg.SelectWifi();
  EXPECT_EQ(reg.SelectWifi(), first);
  low = false;
  // A miss returns null, but the next test step shows the earlier family is still kept.
  EXPECT_EQ(reg.SelectWifi(), nullptr);
  // The old selector is tried first again, with the old family.
  low = true;
  high = true;
  // Although "high" also matches, the cached "low" selector is tried first and hands back the very
  // same object.
  EXPECT_EQ(reg.SelectWifi(), first);
  EXPECT_TRUE(reg.CheckHasWireless());
  EXPECT_EQ(reloads, 1);
}

TEST(DisableOfWireless, OnlyAPositiveIntegerSwitchesOff) {
  fakes::FakeWifiSystem sys;
  sys.AddSection("wireless", "zero", "wifi-iface", {{"disabled", "0"}});
  sys.AddSection("wireless", "one", "wifi-iface", {{"disabled", "1"}});
  sys.AddSection("wireless", "two", "wifi-iface", {{"disabled", "2"}});
  sys.AddSection("wireless", "yes", "wifi-iface", {{"disabled", "yes"}});
  sys.AddSection("wireless", "none", "wifi-iface");
  // "2" counts as disabled like "1"; "yes", "0", an absent option and an absent section do not.
  for (auto [name, want] : std::vector<std::pair<std::string, bool>>{
           {"missing", false}, {"zero", false}, {"one", true}, {"two", true}, {"yes", false}, {"none", false}}) {
    EXPECT_EQ(DisableOfWireless(sys, name), want) << name;
  }
}

}  // namespace
}  // namespace tl::wifi
