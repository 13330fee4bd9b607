#include "gateway/floating_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "json/json.h"
#include "net/address.h"

namespace tl::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using models::DevicePolicyError;
using tl::testing::ErrorIs;

// Both parses are dereferenced unchecked, so callers pass only valid literals.
devices::IPPrefix Prefix(const char* ip, int bits) { return *devices::MakeIPPrefix(*net::ParseIPAddress(ip), bits); }

// Installed, nothing stored, the LAN 192.168.1.0/24 (and an IPv6 prefix).
floatingGatewaySnapshot FloatingSnap() {
  floatingGatewaySnapshot s;
  s.Installed = true;
  s.Config = defaultFloatingGatewayConfig();
  s.Prefixes = {Prefix("fd00::1", 64), Prefix("192.168.1.1", 24)};
  // "v1" is the version that Apply's expectedVersion is compared against in the module tests.
  s.Version = "v1";
  return s;
}

// The default is a valid takeover: an IPv4 virtual IP inside the LAN, one LAN peer, no URL and a
// time-out of 5. Tests change one field away from it.
FloatingGatewayConfig Enabled(std::string role = "takeover", std::string vip = "192.168.1.20",
                              std::vector<std::string> peers = {"192.168.1.2"}) {
  return {.enabled = true, .role = std::move(role), .virtualIP = std::move(vip), .peerIPs = std::move(peers),
          .healthURL = "", .healthTimeoutSec = 5};
}

// Read counts its calls. From the second call on, reread_err and then after take precedence;
// otherwise read_err and then snap apply. A test can therefore give Apply's read after the write a
// different snapshot from the plan's read.
class FakeFloatingStore : public floatingGatewayStore {
 public:
  Result<floatingGatewaySnapshot> Read(const Context&) override {
    ++reads;
    if (reads > 1) {
      if (reread_err) return Fail(*reread_err);
      if (after) return *after;
    }
    if (read_err) return Fail(*read_err);
    return snap;
  }
  // Each config is recorded before apply_err is checked, so applied also holds writes that failed.
  Status Apply(const Context&, const FloatingGatewayConfig& c) override {
    applied.push_back(c);
    if (apply_err) return Fail(*apply_err);
    return Ok();
  }
  floatingGatewaySnapshot snap = FloatingSnap();
  std::optional<floatingGatewaySnapshot> after;
  std::optional<Error> read_err, reread_err, apply_err;
  std::vector<FloatingGatewayConfig> applied;
  // Tests reset this to 0 before each Apply so that the next call's first Read again returns snap.
  int reads = 0;
};

// ListTargets returns targets or list_err. References records every id asked and fails for any id
// missing from refs, which lets a test make one matching target's lookup fail.
class FakeTargets : public floatingGatewayTargets {
 public:
  Result<GatewayTargetListResponse> ListTargets(const Context&) override {
    if (list_err) return Fail(*list_err);
    GatewayTargetListResponse out;
    out.result.emplace().targets = targets;
    return out;
  }
  Result<GatewayReferencesResponse> References(const Context&, std::string_view id) override {
    asked.emplace_back(id);
    auto it = refs.find(std::string(id));
    if (it == refs.end()) return Fail("references unavailable");
    GatewayReferencesResponse out;
    out.result.emplace(GatewayReferencesResult{.targetId = std::string(id), .references = it->second});
    return out;
  }
  std::vector<GatewayTarget> targets;
  std::map<std::string, std::vector<policystore::GatewayReference>> refs;
  std::optional<Error> list_err;
  std::vector<std::string> asked;
};

// A target of kind "floating" whose gateway is gw; the module matches targets against the stored
// virtual IP through this field.
GatewayTarget Floating(std::string id, std::string gw) {
  GatewayTarget t;
  t.id = std::move(id);
  t.kind = "floating";
  t.gateway = std::move(gw);
  return t;
}

// A single device-scoped reference: the device that blocks disabling or moving the address.
const policystore::GatewayReference kUser{.device_id = "mac:AA:BB:CC:00:00:05", .group_id = "", .scope = "device"};

// Normalization trims the address, peers and URL and drops empty peers. Duplicates left after
// trimming are removed and peers are sorted as text, so .10 comes before .9. A valid prefix length
// is stripped, a time-out of 0 becomes 5 while -3 is kept, and role is never trimmed, so
// validation can still reject it.
TEST(FloatingGatewayRules, NormalisationAndEquality) {
  FloatingGatewayConfig in{.enabled = true, .role = " preferred", .virtualIP = " 192.168.1.20/24\n",
                           .peerIPs = {" 192.168.1.9", "", "192.168.1.10", "192.168.1.9 "},
                           .healthURL = " http://x/ ", .healthTimeoutSec = 0};
  FloatingGatewayConfig n = normalizedFloatingConfig(in);
  EXPECT_EQ(n.role, " preferred");  // never trimmed
  EXPECT_EQ(n.virtualIP, "192.168.1.20");
  EXPECT_THAT(n.peerIPs, ElementsAre("192.168.1.10", "192.168.1.9"));
  EXPECT_EQ(n.healthURL, "http://x/");
  EXPECT_EQ(n.healthTimeoutSec, 5);
  EXPECT_EQ(normalizedFloatingConfig({.healthTimeoutSec = -3}).healthTimeoutSec, -3);
  // Only an address prefix keeps its address part; anything else stays.
  for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"10.0.0.7/8", "10.0.0.7"}, {"192.168.1.20/33", "192.168.1.20/33"}, {"fd00::1/64", "fd00::1"},
           {"host/24", "host/24"}, {" x ", "x"}}) {
    EXPECT_EQ(normalizeFloatingAddress(text), want) << text;
  }

  FloatingGatewayConfig a = Enabled("takeover", "192.168.1.20", {"192.168.1.2", "192.168.1.3"});
  FloatingGatewayConfig b = a;
  // Takes pointers: two nulls are equal, and a null against a set config is not.
  EXPECT_TRUE(floatingGatewayConfigsEqual(&a, &b));
  EXPECT_TRUE(floatingGatewayConfigsEqual(nullptr, nullptr));
  EXPECT_FALSE(floatingGatewayConfigsEqual(&a, nullptr));
  // Because peers are compared joined with commas, the single entry "a,b" equals the two entries a
  // and b.
  b.peerIPs = {"192.168.1.2,192.168.1.3"};  // compared joined with commas
  EXPECT_TRUE(floatingGatewayConfigsEqual(&a, &b));
  b = a;
  b.healthTimeoutSec = 6;
  EXPECT_FALSE(floatingGatewayConfigsEqual(&a, &b));
}

// Validation returns only the first rule that fails. For a disabled config only control characters
// are rejected, in role, address, peer and URL, each with that field's error. For an enabled
// config the pairs show the order: role before address, and URL before time-out.
TEST(FloatingGatewayRules, ValidationFirstFailureWins) {
  const DevicePolicyError kRole{"validation_failed", "choose preferred service node or failover takeover node"};
  const DevicePolicyError kVip{"validation_failed", "virtual gateway must be a valid IPv4 address"};
  const DevicePolicyError kSubnet{"validation_failed", "virtual gateway must be in a LAN subnet"};
  const DevicePolicyError kInUse{"conflict", "virtual gateway address is already in use"};
  const DevicePolicyError kNoPeer{"validation_failed", "failover takeover node requires the preferred node address"};
  const DevicePolicyError kPeer{"validation_failed", "peer node address is invalid"};
  const DevicePolicyError kPeerSubnet{"validation_failed", "peer node must be in a LAN subnet"};
  const DevicePolicyError kURL{"validation_failed", "health URL must be an absolute HTTP or HTTPS URL"};
  const DevicePolicyError kTimeout{"validation_failed", "health timeout must be between 1 and 30 seconds"};
  // Copies Enabled() and applies one change, so each case differs from a valid config in the field
  // it names.
  auto with = [](auto f) {
    FloatingGatewayConfig c = Enabled();
    f(c);
    return c;
  };
  FloatingGatewayConfig bad_disabled{.enabled = false, .role = "x", .virtualIP = "nope", .peerIPs = {"?"},
                                     .healthURL = "ftp://x", .healthTimeoutSec = 99};
  struct Case {
    const char* name;
    FloatingGatewayConfig config;
    std::optional<DevicePolicyError> want;
  };
  // Each case is normalized first, as the module does. "role blank" still fails because the role
  // is never trimmed, and a time-out of -1 reaches the range check because only 0 is turned into
  // 5.
  const std::vector<Case> cases = {
      {"valid takeover", Enabled(), std::nullopt},
      {"preferred without peers", Enabled("preferred", "192.168.1.20", {}), std::nullopt},
      {"disabled with bad values", bad_disabled, std::nullopt},
      {"disabled, role with a line feed", with([](auto& c) { c.enabled = false, c.role = "preferred\n"; }), kRole},
      {"disabled, DEL in the address", with([](auto& c) { c.enabled = false, c.virtualIP = "1.2.3.4\x7f"; }), kVip},
      {"disabled, control in a peer", with([](auto& c) { c.enabled = false, c.peerIPs = {"a\tb"}; }), kPeer},
      {"disabled, control in the URL", with([](auto& c) { c.enabled = false, c.healthURL = "http://a/\x01"; }), kURL},
      {"role case", with([](auto& c) { c.role = "Preferred"; }), kRole},
      {"role blank", with([](auto& c) { c.role = " preferred"; }), kRole},
      {"role before address", with([](auto& c) { c.role = "main", c.virtualIP = "x"; }), kRole},
      {"address text", with([](auto& c) { c.virtualIP = "192.168.1"; }), kVip},
      {"mapped address", with([](auto& c) { c.virtualIP = "::ffff:192.168.1.20"; }), kVip},
      {"IPv6 address", with([](auto& c) { c.virtualIP = "fd00::20"; }), kVip},
      {"outside the LAN", with([](auto& c) { c.virtualIP = "10.0.0.1"; }), kSubnet},
      {"takeover without peers", with([](auto& c) { c.peerIPs.clear(); }), kNoPeer},
      {"peer is the address", with([](auto& c) { c.peerIPs = {"192.168.1.20"}; }), kPeer},
      {"peer IPv6", with([](auto& c) { c.peerIPs = {"fd00::2"}; }), kPeer},
      {"peer outside", with([](auto& c) { c.peerIPs = {"10.0.0.2"}; }), kPeerSubnet},
      {"URL scheme", with([](auto& c) { c.healthURL = "ftp://example.com/"; }), kURL},
      {"URL relative", with([](auto& c) { c.healthURL = "/status"; }), kURL},
      {"URL apostrophe", with([](auto& c) { c.healthURL = "http://example.com/'x"; }), kURL},
      {"URL too long", with([](auto& c) { c.healthURL = "http://example.com/" + std::string(2040, 'a'); }), kURL},
      {"URL upper-case scheme", with([](auto& c) { c.healthURL = "HTTPS://example.com:8443/up"; }), std::nullopt},
      {"URL before time-out", with([](auto& c) { c.healthURL = "gopher://x", c.healthTimeoutSec = 31; }), kURL},
      {"time-out 31", with([](auto& c) { c.healthTimeoutSec = 31; }), kTimeout},
      {"time-out negative", with([](auto& c) { c.healthTimeoutSec = -1; }), kTimeout},
      {"time-out 30", with([](auto& c) { c.healthTimeoutSec = 30; }), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateFloatingGatewayConfig(normalizedFloatingConfig(c.config), FloatingSnap()), c.want) << c.name;
  }

  // In use: a device shows the address.
  floatingGatewaySnapshot s = FloatingSnap();
  s.UsedIPs = {"192.168.1.20"};
  EXPECT_EQ(validateFloatingGatewayConfig(Enabled(), s), kInUse);
  // The enabled floating gateway's own address is no conflict ...
  s.Config = Enabled();
  EXPECT_EQ(validateFloatingGatewayConfig(Enabled(), s), std::nullopt);
  // ... but another address a device holds is, and a disabled stored
  // configuration's old address counts as in use.
  s.UsedIPs.insert("192.168.1.30");
  EXPECT_EQ(validateFloatingGatewayConfig(Enabled("takeover", "192.168.1.30"), s), kInUse);
  s.Config.enabled = false;
  EXPECT_EQ(validateFloatingGatewayConfig(Enabled(), s), kInUse);
  // Unreadable prefixes: every enabled configuration is outside the LAN.
  s = FloatingSnap();
  s.Prefixes.clear();
  EXPECT_EQ(validateFloatingGatewayConfig(Enabled(), s), kSubnet);
}

// Each row sets installed, enabled, running, local holder and peer holder. Not installed overrides
// everything else, and disabled reports "disabled". Enabled but not running gives "error" with
// service_not_running. When running, a local holder gives "local" and otherwise a peer holder
// gives "peer" with a "healthy" peer. With neither holder the status is "starting" and "unknown".
TEST(FloatingGatewayRules, StatusRows) {
  struct Row {
    bool installed, enabled, running, local, peer;
    FloatingGatewayStatus want;
  };
  const std::vector<Row> rows = {
      {false, true, true, true, true,
       {"not_installed", "disabled", "none", true, "unverifiable", "unverifiable", "dependency_not_installed"}},
      {true, false, true, true, true, {"available", "disabled", "none", true, "unverifiable", "unverifiable", ""}},
      {true, true, false, true, true,
       {"available", "error", "none", false, "unverifiable", "unverifiable", "service_not_running"}},
      {true, true, true, true, true, {"available", "healthy", "local", true, "unverifiable", "unverifiable", ""}},
      {true, true, true, false, true, {"available", "healthy", "peer", true, "healthy", "unverifiable", ""}},
      {true, true, true, false, false, {"available", "starting", "unknown", true, "unverifiable", "unverifiable", ""}},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    floatingGatewaySnapshot s = FloatingSnap();
    s.Installed = rows[i].installed;
    s.Config.enabled = rows[i].enabled;
    s.Running = rows[i].running;
    s.LocalHolder = rows[i].local;
    s.PeerHolder = rows[i].peer;
    // Failures are labelled with a 1-based row number.
    EXPECT_EQ(floatingGatewayStatus(s), rows[i].want) << "row " << i + 1;
  }
}

// The module shares the fakes with the fixture, so a test can change store_ or targets_ between
// calls; Plan always passes an empty expectedVersion.
class FloatingGatewayModuleTest : public ::testing::Test {
 protected:
  Result<FloatingGatewayResponse> Plan(std::optional<FloatingGatewayConfig> c) {
    return module_.Plan(Context::Background(), {.config = std::move(c), .expectedVersion = ""});
  }
  // Dereferences the response's result and plan, so it is for calls expected to succeed.
  FloatingGatewayPlan PlanOf(std::optional<FloatingGatewayConfig> c) {
    auto r = Plan(std::move(c));
    EXPECT_TRUE(r.has_value());
    return *r->result->plan;
  }
  Result<FloatingGatewayResponse> Apply(FloatingGatewayConfig c, std::string version = "") {
    return module_.Apply(Context::Background(), {.config = std::move(c), .expectedVersion = std::move(version)});
  }

  std::shared_ptr<FakeFloatingStore> store_ = std::make_shared<FakeFloatingStore>();
  std::shared_ptr<FakeTargets> targets_ = std::make_shared<FakeTargets>();
  FloatingGatewayModule module_{store_, targets_};
};

// A missing config is reported before the installation check. Enabling from the defaults with a
// time-out of 0 lists four changes but no health-check change: normalization turns 0 into 5, which
// equals the stored default.
TEST_F(FloatingGatewayModuleTest, PlanOrderAndChanges) {
  // "config is required" comes first, even with the component missing.
  store_->snap.Installed = false;
  EXPECT_EQ(PlanOf(std::nullopt).error, (DevicePolicyError{"validation_failed", "config is required"}));
  const DevicePolicyError missing{"dependency_not_installed", "floating gateway component is not installed"};
  EXPECT_EQ(PlanOf(FloatingGatewayConfig{}).error, missing);
  store_->snap.Installed = true;

  // Enabling from the defaults: every field but the omitted time-out (5).
  FloatingGatewayConfig want = Enabled();
  want.healthTimeoutSec = 0;
  auto r = Plan(want);
  ASSERT_TRUE(r.has_value());
  const FloatingGatewayPlan& p = *r->result->plan;
  EXPECT_TRUE(p.canApply);
  EXPECT_TRUE(p.changed);
  EXPECT_THAT(p.changes, ElementsAre("change_enabled_state", "change_node_responsibility", "change_virtual_ip",
                                     "change_peer_nodes"));
  EXPECT_TRUE(p.requiresDrill);
  EXPECT_THAT(p.warnings, ElementsAre("run_a_controlled_failover_drill_after_pairing"));
  EXPECT_EQ(p.version, "v1");
  // Plan writes nothing, so the response's changed stays false while the plan's own changed is
  // true.
  EXPECT_FALSE(r->result->changed);
  EXPECT_EQ(*r->result->status, floatingGatewayStatus(store_->snap));

  // The same configuration stored, peers given in another order: no change.
  store_->snap.Config = Enabled("takeover", "192.168.1.20", {"192.168.1.2", "192.168.1.3"});
  // After normalization the request matches what is stored: /24 stripped, " .3" trimmed, the empty
  // peer dropped and the peers sorted.
  FloatingGatewayPlan same = PlanOf(Enabled("takeover", "192.168.1.20/24", {"192.168.1.3 ", "192.168.1.2", ""}));
  EXPECT_FALSE(same.changed);
  EXPECT_THAT(same.changes, IsEmpty());
  EXPECT_FALSE(same.requiresDrill);
  EXPECT_TRUE(same.canApply);
  FloatingGatewayConfig url = store_->snap.Config;
  url.healthURL = "http://example.com/";
  EXPECT_THAT(PlanOf(url).changes, ElementsAre("change_health_check"));

  // Only disabling: applicable, no drill, no warning.
  FloatingGatewayConfig off = store_->snap.Config;
  off.enabled = false;
  FloatingGatewayPlan p_off = PlanOf(off);
  EXPECT_TRUE(p_off.canApply);
  EXPECT_THAT(p_off.changes, ElementsAre("change_enabled_state"));
  EXPECT_FALSE(p_off.requiresDrill);
  EXPECT_THAT(p_off.warnings, IsEmpty());
  EXPECT_THAT(p_off.affectedDevices, IsEmpty());
  // The decoded empty plan still writes its three lists.
  EXPECT_EQ(*json::Encode(json::ToValue(FloatingGatewayPlan{})),
            R"({"canApply":false,"changed":false,"changes":[],"warnings":[],"affectedDevices":[],"version":"",)"
            R"("requiresDrill":false})");
}

// To disable, the module lists targets and asks references only for floating targets whose gateway
// is the stored virtual IP, in list order. The lookup for aaaa fails and is passed over, then bbbb
// yields kUser, which blocks the plan.
TEST_F(FloatingGatewayModuleTest, DisablingAUsedAddressIsAConflict) {
  store_->snap.Config = Enabled();
  // A failing first match moves on; an unrelated target is never asked.
  targets_->targets = {Floating("floating:aaaaaaaaaaaa", "192.168.1.20"), Floating("floating:other", "192.168.1.99"),
                       Floating("floating:bbbbbbbbbbbb", "192.168.1.20")};
  targets_->refs["floating:bbbbbbbbbbbb"] = {kUser};
  FloatingGatewayConfig off = store_->snap.Config;
  off.enabled = false;
  FloatingGatewayPlan p = PlanOf(off);
  EXPECT_EQ(p.error, (DevicePolicyError{"conflict", "migrate devices that use this floating gateway before disabling "
                                                    "or changing its address"}));
  EXPECT_THAT(p.affectedDevices, ElementsAre(kUser));
  EXPECT_FALSE(p.canApply);
  EXPECT_TRUE(p.changed);  // set before the check
  EXPECT_THAT(targets_->asked, ElementsAre("floating:aaaaaaaaaaaa", "floating:bbbbbbbbbbbb"));
  // Moving the address is the same conflict; keeping it is not checked.
  EXPECT_TRUE(PlanOf(Enabled("takeover", "192.168.1.21")).error);
  EXPECT_FALSE(PlanOf(Enabled("preferred")).error);
  // A target list that cannot be read finds no user.
  targets_->list_err = Error("dhcp unreadable");
  EXPECT_TRUE(PlanOf(off).canApply);
  // Nor does a module without gateway module.
  FloatingGatewayModule alone(store_, nullptr);
  auto r = alone.Plan(Context::Background(), {.config = off, .expectedVersion = ""});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->result->plan->canApply);
}

// The default snapshot is disabled, so canRun is false with the dependency error even though it is
// installed. The steps, stop conditions and recovery are fixed text. Enabling gives the
// pair-verification error instead, and a failing store read becomes the call's own error.
TEST_F(FloatingGatewayModuleTest, DrillPlan) {
  auto d = module_.DrillPlan(Context::Background());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*json::Encode(json::ToValue(*d)),
            R"({"result":{"canRun":false,"steps":["记录当前持有者与配置快照","显式停止优先服务节点",)"
            R"("观察接管节点获得虚拟 IP","恢复优先服务节点并观察回切策略"],"stopConditions":["管理连接中断",)"
            R"("两台节点同时持有虚拟 IP","外网检测连续失败"],"recovery":["恢复配置快照","启动两端 skavel 服务",)"
            R"("确认虚拟 IP 只有一个持有者"],"error":{"code":"dependency_not_installed","message":)"
            R"("install and enable floating gateway on both nodes before a drill"}}})");
  store_->snap.Config.enabled = true;
  d = module_.DrillPlan(Context::Background());
  EXPECT_EQ(d->result->error, (DevicePolicyError{"validation_failed",
                                                 "pair verification is required before running a disruptive drill"}));
  EXPECT_FALSE(d->result->canRun);
  store_->read_err = Error("open /etc/config/skavel: Permission denied");
  EXPECT_THAT(module_.DrillPlan(Context::Background()), ErrorIs("open /etc/config/skavel: Permission denied"));
}

// A version mismatch ("v0" against "v1") is a conflict inside the plan, not a call error, and
// nothing is written. An unchanged config writes nothing. A store failure becomes "apply_failed"
// with the store's text, and the reported config is the first read's, which is disabled. On
// success the response carries the re-read config while the plan keeps the old version.
TEST_F(FloatingGatewayModuleTest, ApplyAgainstTheStore) {
  // A stale version is refused inside the plan; nothing written.
  auto r = Apply(Enabled(), "v0");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result->plan->error,
            (DevicePolicyError{"conflict", "floating gateway configuration changed; review the plan again"}));
  EXPECT_FALSE(r->result->plan->canApply);
  EXPECT_FALSE(r->result->changed);
  EXPECT_FALSE(r->result->error);
  EXPECT_THAT(store_->applied, IsEmpty());

  // No change: nothing written.
  store_->reads = 0;
  r = Apply(FloatingGatewayConfig{.enabled = false}, "v1");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->result->changed);
  EXPECT_TRUE(r->result->plan->canApply);
  EXPECT_THAT(store_->applied, IsEmpty());

  // A store failure: "apply_failed" with its text, the snapshot read before.
  store_->reads = 0;
  store_->apply_err = Error("reload floating gateway: boom: exit status 1");
  store_->after = FloatingSnap();
  store_->after->Version = "v2";
  r = Apply(Enabled(), "v1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result->plan->error,
            (DevicePolicyError{"apply_failed", "reload floating gateway: boom: exit status 1"}));
  EXPECT_TRUE(r->result->plan->canApply);
  EXPECT_FALSE(r->result->changed);
  EXPECT_FALSE(r->result->config->enabled);
  // A failed write is followed by no second read, so after is never served here.
  EXPECT_EQ(store_->reads, 1);
  ASSERT_EQ(store_->applied.size(), 1u);
  // The store receives the normalized config, with a time-out of 5.
  EXPECT_EQ(store_->applied[0].healthTimeoutSec, 5);

  // Written: the re-read snapshot, "changed", the plan with its old version.
  store_->reads = 0;
  store_->apply_err.reset();
  store_->after->Config = Enabled();
  // An empty expectedVersion skips the version check, and the address is normalized before it
  // reaches the store.
  r = Apply(Enabled("takeover", " 192.168.1.20/24"), "");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->result->changed);
  EXPECT_TRUE(r->result->config->enabled);
  EXPECT_EQ(r->result->plan->version, "v1");
  EXPECT_EQ(store_->applied.back().virtualIP, "192.168.1.20");

  // A failed re-read is the call's error, the file already written.
  store_->reads = 0;
  store_->reread_err = Error("open /etc/config/skavel: Input/output error");
  EXPECT_THAT(Apply(Enabled()), ErrorIs("open /etc/config/skavel: Input/output error"));
  // Three writes in all: the failed one, the successful one and this one, which succeeded before
  // its re-read failed.
  EXPECT_EQ(store_->applied.size(), 3u);
}

}  // namespace
}  // namespace tl::gateway
