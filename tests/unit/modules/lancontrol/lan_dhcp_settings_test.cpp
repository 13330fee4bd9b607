/*
 * Checks the LAN DHCP settings feature in four layers. First come the pure address rules: a prefix
 * from address and mask, the pool from stored offsets, lease counting, editability and the current
 * default target. Then LanDHCPSettingsModule runs over a store double, a fake UCI writer and a
 * file journal in a temp directory. Its Plan checks a request against the store's snapshot, and
 * its Apply also checks the expected version, records the task under an idempotency key and holds
 * the "dhcp" lock around the write. After that comes the default store over a config directory, a
 * fake gateway port and a fake dnsmasq write port, and finally the port built on the gateway
 * policy module.
 */
#include "modules/lancontrol/lan_dhcp_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/patterns.h"
#include "core/sha256.h"
#include "fakes/dhcp/fake_dhcp_write_port.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "gateway/gateway_policy.h"
#include "journal/task_journal.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tl::testing::ErrorIs;
using tl::testing::TempDir;

// Encodes a response the way it would be sent, for comparing whole replies.
std::string Encode(const LanDHCPSettingsResponse& r) { return *json::Encode(json::ToValue(r)); }

// ---- address rules ----

TEST(LanDhcpRules, PrefixFromAddressAndMask) {
  struct Case {
    const char* address;
    const char* mask;
    const char* error;  // nullptr: accepted
    uint32_t network;
    int bits;
  } cases[] = {
      {"192.168.1.1", "255.255.255.0", nullptr, 0xc0a80100, 24},
      {"192.168.0.1", "255.255.254.0", nullptr, 0xc0a80000, 23},
      {"::ffff:192.168.1.1", "255.255.255.0", nullptr, 0xc0a80100, 24},  // the mapped form counts here
      {"10.1.2.3", "255.255.255.255", nullptr, 0x0a010203, 32},
      {"10.1.2.3", "128.0.0.0", nullptr, 0, 1},
      {"192.168.1.1/24", "255.255.255.0", "LAN IPv4 address or netmask is invalid", 0, 0},
      {"192.168.1.1", "", "LAN IPv4 address or netmask is invalid", 0, 0},
      {"", "255.255.255.0", "LAN IPv4 address or netmask is invalid", 0, 0},
      {"fd00::1", "255.255.255.0", "LAN IPv4 address or netmask is invalid", 0, 0},
      {"192.168.1.1", "0.0.0.0", "LAN IPv4 netmask is invalid", 0, 0},
      {"192.168.1.1", "255.0.255.0", "LAN IPv4 netmask is invalid", 0, 0},
      {"192.168.1.1", "255.255.255.1", "LAN IPv4 netmask is invalid", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.mask);
    Result<LanIPv4Prefix> p = prefixFromAddressAndMask(c.address, c.mask);
    if (c.error) {
      EXPECT_THAT(p, ErrorIs(c.error));
      continue;
    }
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->network, c.network);
    EXPECT_EQ(p->bits, c.bits);
  }
}

TEST(LanDhcpRules, PoolFromStoredOffsets) {
  const LanIPv4Prefix lan = *prefixFromAddressAndMask("192.168.1.1", "255.255.255.0");
  struct Case {
    const char* start;
    const char* limit;
    const char* first;
    const char* last;
  } cases[] = {
      {"", "", "192.168.1.100", "192.168.1.249"},
      {"0", "0", "192.168.1.100", "192.168.1.249"},
      {"x1", "-5", "192.168.1.100", "192.168.1.249"},
      {" 10", "+5", "192.168.1.100", "192.168.1.249"},
      {"10", "1", "192.168.1.10", "192.168.1.10"},
      // The arithmetic crosses the subnet, and wraps at 2^32.
      {"250", "10", "192.168.1.250", "192.168.2.3"},
      {"99999999999999999999", "1", "192.168.0.255", "192.168.0.255"},
      {"4294967295", "2", "192.168.0.255", "192.168.1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.limit);
    LanPool pool = poolFromOffsets(lan, c.start, c.limit);
    EXPECT_EQ(pool.start, c.first);
    EXPECT_EQ(pool.end, c.last);
  }
  EXPECT_TRUE(addressInRange("192.168.1.5", "192.168.1.5", "192.168.1.9"));
  // A range check takes plain IPv4 text only, so the mapped form of an in-range address is
  // outside, unlike in the prefix parser.
  EXPECT_FALSE(addressInRange("::ffff:192.168.1.6", "192.168.1.5", "192.168.1.9"));
  EXPECT_FALSE(addressInRange("192.168.1.10", "192.168.1.5", "192.168.1.9"));
  EXPECT_FALSE(addressInRange("fd00::6", "192.168.1.5", "192.168.1.9"));
}

TEST(LanDhcpRules, LeaseCountIsDistinctClientsByTheSecondField) {
  TempDir dir;
  EXPECT_EQ(countDHCPLeases(dir.file("missing")), 0);
  // Clients are counted by the second field, case-insensitively, with no check on the first field
  // or on the MAC's form. Lines with fewer than three fields and blank lines are skipped, which
  // gives 2 here.
  dir.Put("leases",
          "1700000000 aa:bb:cc:00:00:01 192.168.1.10 pc *\n"
          "1700000000 AA:BB:CC:00:00:01 192.168.1.11 pc *\n"  // the same client in upper case
          "0 not-a-mac 192.168.1.12\n"                        // no expiry or MAC check
          "1700000000 aa:bb:cc:00:00:02\n"                    // two fields: skipped
          "\n");
  EXPECT_EQ(countDHCPLeases(dir.file("leases")), 2);
  // A line over 64 KiB ends the count with what came before it.
  dir.Put("long", "1 a 1\n2 b 2 " + std::string(70000, 'x') + "\n3 c 3\n");
  // Only "1 a 1" is counted; the third line, after the oversized one, is never reached.
  EXPECT_EQ(countDHCPLeases(dir.file("long")), 1);
}

TEST(LanDhcpRules, EditableAndCurrentDefaultTarget) {
  struct Case {
    const char* authority;
    const char* topology;
    bool editable;
  } cases[] = {
      {"local", "", true},
      {"local", "downstream_router", true},
      {"none_detected", "lan_gateway_candidate", true},
      {"none_detected", "", true},
      {"none_detected", "downstream_router", false},
      {"external", "lan_gateway_candidate", false},
      {"error", "unknown", false},
      {"conflict", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lanDHCPSettingsEditable(c.authority, c.topology), c.editable) << c.authority << " " << c.topology;
  }
  // "default" follows the detected gateway, so it matches whenever another
  // target does: the other one names the path.
  const std::map<std::string, std::string> targets = {{"custom:aa", "192.168.1.2"},
                                                      {"default", "192.168.1.2"},
                                                      {"self", "192.168.1.1"},
                                                      {"upstream", "192.168.1.2"}};
  // Both custom:aa and upstream match the gateway, and custom:aa is the one returned. "default" is
  // returned only when no other target matches, and no match or an empty gateway gives "self".
  EXPECT_EQ(currentDefaultTarget(targets, "192.168.1.2"), "custom:aa");
  EXPECT_EQ(currentDefaultTarget({{"default", "10.0.0.1"}, {"self", "192.168.1.1"}}, "10.0.0.1"), "default");
  EXPECT_EQ(currentDefaultTarget(targets, "192.168.1.9"), "self");
  EXPECT_EQ(currentDefaultTarget(targets, ""), "self");
}

// ---- the module over a store double ----

class FakeSettingsStore final : public LanDHCPSettingsStore {
 public:
  explicit FakeSettingsStore(fakes::FakeUciWriter* uci) : uci_(uci) {}
  // The UCI events are saved at the moment of the store write, so the test can prove the lock is
  // already held then.
  Status Apply(const Context&, const lanDHCPSettingsExecutionPlan& plan) override {
    applied.push_back(plan);
    events_at_apply = uci_->Events();
    return apply_result;
  }
  Result<lanDHCPSettingsSnapshot> Read(const Context&) override {
    if (read_error) return Fail(*read_error);
    return snap;
  }
  // A test sets snap and read_error to script Read, and apply_result to script Apply; applied and
  // events_at_apply record every write.
  lanDHCPSettingsSnapshot snap;
  std::optional<std::string> read_error;
  Status apply_result = Ok();
  std::vector<lanDHCPSettingsExecutionPlan> applied;
  std::vector<std::string> events_at_apply;

 private:
  fakes::FakeUciWriter* uci_;
};

// A LAN with its router's own targets and DHCP serving on the default pool.
lanDHCPSettingsSnapshot Snap(const std::string& address = "192.168.1.1", const std::string& mask = "255.255.255.0") {
  // The prefix parse is dereferenced, so callers must pass an address and mask it accepts.
  lanDHCPSettingsSnapshot s;
  s.Prefix = *prefixFromAddressAndMask(address, mask);
  s.RouterAddress = address;
  s.Authority = "local";
  // A fixed 64-character version that Apply requests must echo back to pass the staleness check.
  s.Version = std::string(64, 'a');
  s.AffectedDevices = 3;
  s.Settings = {.enabled = true,
                .pool_start = "192.168.1.100",
                .pool_end = "192.168.1.249",
                .lease_time = "12h",
                .default_target_id = "self"};
  // "self" and "default" are the router itself, "far" lies outside the LAN, "v6" is IPv6, and
  // "side" is inside the LAN but outside Want's 150 to 199 pool.
  s.Targets = {{"self", address}, {"default", address}, {"far", "10.0.0.1"}, {"v6", "fd00::1"},
               {"side", "192.168.1.120"}};
  s.ProtectedAddresses = {{address, "router"}, {"192.168.1.120", "gateway_target"}, {"10.0.0.1", "gateway_target"}};
  return s;
}

// Differs from Snap's settings in its pool and lease time (6h against 12h), so an apply of it is a
// real change.
LanDHCPSettings Want(std::string first = "192.168.1.150", std::string last = "192.168.1.199") {
  return {.enabled = true,
          .pool_start = std::move(first),
          .pool_end = std::move(last),
          .lease_time = "6h",
          .default_target_id = "self"};
}

// The journal writes to a file in the temp directory, so a missing file means no task was
// recorded.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitPatterns());
    store->snap = Snap();
  }
  // A failed call is flagged, and an empty result is returned so the caller's checks still run.
  LanDHCPSettingsResult PlanOf(const LanDHCPSettingsApplyRequest& req) {
    Result<LanDHCPSettingsResponse> r = module.Plan(Context::Background(), req);
    EXPECT_TRUE(r) << r.error().text();
    return r && r->result ? *r->result : LanDHCPSettingsResult{};
  }
  LanDHCPSettingsResult ApplyOf(const LanDHCPSettingsApplyRequest& req) {
    Result<LanDHCPSettingsResponse> r = module.Apply(Context::Background(), req);
    EXPECT_TRUE(r) << r.error().text();
    return r && r->result ? *r->result : LanDHCPSettingsResult{};
  }

  TempDir dir;
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  std::shared_ptr<FakeSettingsStore> store = std::make_shared<FakeSettingsStore>(uci.get());
  std::shared_ptr<journal::TaskTransactionJournal> journal =
      journal::TaskTransactionJournal::NewFile({.path = dir.file("journal.json")});
  LanDHCPSettingsModule module{store, uci, journal};
};

// Each check stops the plan, in order; the ones before the shutdown apply
// when switching off too.
TEST_F(ModuleTest, PlanChecksInOrder) {
  struct Case {
    const char* name;
    LanDHCPSettings settings;
    const char* code;  // "": can apply
    const char* message;
    std::string address = "192.168.1.1";
    std::string mask = "255.255.255.0";
    bool confirm = false;
  };
  // The four messages shared by the cases below, in the order their checks run.
  const char* kPool = "address pool must be an ordered IPv4 range inside the LAN subnet";
  const char* kEdge = "address pool cannot include the network or broadcast address";
  const char* kLease = "lease time must use minutes or hours, for example 30m or 12h";
  const char* kPath = "default Internet Path is unavailable";
  // Copies the settings, applies one change and returns the copy, keeping each case a single
  // expression.
  auto with = [](LanDHCPSettings s, auto change) {
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"baseline", Want(), "", ""},
      {"one address", Want("192.168.1.150", "192.168.1.150"), "", ""},
      {"mapped start", Want("::ffff:192.168.1.150"), "validation_failed", kPool},
      {"prefix length", Want("192.168.1.150/24"), "validation_failed", kPool},
      {"leading zero", Want("192.168.1.050"), "validation_failed", kPool},
      {"outside", Want("192.168.1.250", "192.168.2.3"), "validation_failed", kPool},
      {"reversed", Want("192.168.1.199", "192.168.1.150"), "validation_failed", kPool},
      {"network", Want("192.168.1.0", "192.168.1.99"), "validation_failed", kEdge},
      {"broadcast", Want("192.168.1.150", "192.168.1.255"), "validation_failed", kEdge},
      {"/23 whole", Want("192.168.0.2", "192.168.1.254"), "", "", "192.168.0.1", "255.255.254.0"},
      {"/23 broadcast", Want("192.168.0.2", "192.168.1.255"), "validation_failed", kEdge, "192.168.0.1",
       "255.255.254.0"},
      {"/31", Want("192.168.1.1", "192.168.1.1"), "validation_failed", kEdge, "192.168.1.0", "255.255.255.254"},
      {"/32", Want("192.168.1.1", "192.168.1.1"), "validation_failed", kEdge, "192.168.1.1", "255.255.255.255"},
      {"0h", with(Want(), [](auto& s) { s.lease_time = "0h"; }), "validation_failed", kLease},
      {"12", with(Want(), [](auto& s) { s.lease_time = "12"; }), "validation_failed", kLease},
      {"1d", with(Want(), [](auto& s) { s.lease_time = "1d"; }), "validation_failed", kLease},
      {"30M", with(Want(), [](auto& s) { s.lease_time = "30M"; }), "validation_failed", kLease},
      {"90m", with(Want(), [](auto& s) { s.lease_time = "90m"; }), "", ""},
      {"unknown target", with(Want(), [](auto& s) { s.default_target_id = "nope"; }), "validation_failed", kPath},
      {"target off the LAN", with(Want(), [](auto& s) { s.default_target_id = "far"; }), "validation_failed",
       kPath},
      {"IPv6 target", with(Want(), [](auto& s) { s.default_target_id = "v6"; }), "validation_failed", kPath},
      {"another target", with(Want(), [](auto& s) { s.default_target_id = "side"; }), "", ""},
      {"off, bad lease first", with(Want(), [](auto& s) { s.enabled = false, s.lease_time = "1d"; }),
       "validation_failed", kLease},
      {"off unconfirmed", with(Want(), [](auto& s) { s.enabled = false; }), "confirmation_required",
       "confirm DHCP shutdown after reviewing affected devices and recovery guidance"},
      {"off confirmed", with(Want(), [](auto& s) { s.enabled = false; }), "", "", "192.168.1.1", "255.255.255.0",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->snap = Snap(c.address, c.mask);
    // Other LANs keep only their router protected.
    if (c.address != "192.168.1.1") store->snap.ProtectedAddresses = {{c.address, "router"}};
    LanDHCPSettingsResult r = PlanOf({.settings = c.settings, .confirm_disable = c.confirm});
    // The reply echoes the requested settings whether or not the plan can apply.
    EXPECT_EQ(r.settings, c.settings);
    EXPECT_THAT(r.reload_services, ElementsAre("dnsmasq"));
    EXPECT_FALSE(r.changed);
    EXPECT_THAT(r.conflicts, IsEmpty());
    if (*c.code == '\0') {
      EXPECT_TRUE(r.can_apply);
      EXPECT_FALSE(r.error) << r.error->message;
    } else {
      EXPECT_FALSE(r.can_apply);
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->code, c.code);
      EXPECT_EQ(r.error->message, c.message);
    }
    // Recovery guidance comes only with a request to switch off that got past validation, so "off,
    // bad lease first" has none.
    EXPECT_EQ(r.recovery_guidance.empty(), c.settings.enabled || c.code == std::string("validation_failed"));
  }
  // Planning alone leaves no lock event, no store write and no journal file behind.
  EXPECT_THAT(uci->Events(), IsEmpty()) << "a plan takes no lock";
  EXPECT_THAT(store->applied, IsEmpty());
  EXPECT_FALSE(dir.Exists("journal.json"));

  // Trimmed, and from then on the reply shows the desired settings.
  LanDHCPSettings padded = Want(" 192.168.1.150\t", "192.168.1.199 ");
  padded.lease_time = " 90m ";
  padded.default_target_id = " side ";
  store->snap = Snap();
  LanDHCPSettingsResult r = PlanOf({.settings = padded});
  EXPECT_TRUE(r.can_apply);
  EXPECT_EQ(r.settings, (LanDHCPSettings{true, "192.168.1.150", "192.168.1.199", "90m", "side"}));

  // No settings: the current ones, the exact reply.
  EXPECT_EQ(Encode({.envelope = {}, .result = PlanOf({})}),
            R"({"result":{"settings":{"enabled":true,"poolStart":"192.168.1.100","poolEnd":"192.168.1.249",)"
            R"("leaseTime":"12h","defaultTargetId":"self"},"version":")" + std::string(64, 'a') +
                R"(","editable":true,"affectedDevices":3,"conflicts":[],"reloadServices":["dnsmasq"],)"
                R"("canApply":false,"changed":false,)"
                R"("error":{"code":"validation_failed","message":"DHCP settings are required"}}})");
  LanDHCPSettings off = Want();
  off.enabled = false;
  EXPECT_EQ(PlanOf({.settings = off}).recovery_guidance,
            "Reconnect to the router by static LAN address and re-enable DHCP, or enable the intended external DHCP "
            "server.");
}

// The router first whatever else claims its address, then every other
// protected address in the pool, in text order; IPv6 never conflicts.
TEST_F(ModuleTest, ConflictsInAddressTextOrder) {
  store->snap.ProtectedAddresses = {{"192.168.1.1", "address_reservation"},  // a later entry replaced "router"
                                    {"192.168.1.9", "gateway_node"},
                                    {"192.168.1.10", "floating_gateway"},
                                    {"192.168.1.100", "address_reservation"},
                                    {"192.168.1.120", "gateway_target"},
                                    {"192.168.1.230", "address_reservation"},
                                    {"fd00::64", "address_reservation"},
                                    {"::ffff:192.168.1.50", "address_reservation"}};
  LanDHCPSettingsResult r = PlanOf({.settings = Want("192.168.1.1", "192.168.1.200")});
  EXPECT_THAT(r.conflicts, ElementsAre(LanDHCPConflict{"192.168.1.1", "router"},
                                       LanDHCPConflict{"192.168.1.10", "floating_gateway"},
                                       LanDHCPConflict{"192.168.1.100", "address_reservation"},
                                       LanDHCPConflict{"192.168.1.120", "gateway_target"},
                                       LanDHCPConflict{"192.168.1.9", "gateway_node"}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "address_conflict");
  EXPECT_EQ(r.error->message, "address pool overlaps router or protected infrastructure addresses");
  EXPECT_FALSE(r.can_apply);
  // The pool as the defaults read it holds the reservation and the target.
  store->snap.ProtectedAddresses = {{"192.168.1.1", "router"},
                                    {"192.168.1.100", "address_reservation"},
                                    {"192.168.1.120", "gateway_target"}};
  EXPECT_THAT(PlanOf({.settings = Want("192.168.1.100", "192.168.1.249")}).conflicts,
              ElementsAre(LanDHCPConflict{"192.168.1.100", "address_reservation"},
                          LanDHCPConflict{"192.168.1.120", "gateway_target"}));
}

// Only a local (or undetected, unless downstream) authority may change the
// settings; the read and the plan word it differently.
TEST_F(ModuleTest, ReadOnlyAuthority) {
  // An external authority makes Get read-only, with its own reason, an empty reloadServices list
  // and no error.
  store->snap.Authority = "external";
  Result<LanDHCPSettingsResponse> got = module.Get(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(Encode(*got),
            R"({"result":{"settings":{"enabled":true,"poolStart":"192.168.1.100","poolEnd":"192.168.1.249",)"
            R"("leaseTime":"12h","defaultTargetId":"self"},"version":")" + std::string(64, 'a') +
                R"(","editable":false,"readOnlyReason":"DHCP settings are read-only because another or uncertain )"
                R"(server owns address allocation","affectedDevices":3,"conflicts":[],"reloadServices":[],)"
                R"("canApply":false,"changed":false}})");
  LanDHCPSettingsResult r = PlanOf({.settings = Want()});
  EXPECT_EQ(r.read_only_reason, "address allocation is owned by another or uncertain DHCP server");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "dhcp_authority_unavailable");
  EXPECT_EQ(r.error->message, "address allocation is owned by another or uncertain DHCP server");
  // A read-only plan answers with the stored settings, since the request is never checked.
  EXPECT_EQ(r.settings, store->snap.Settings) << "refused before the request is looked at";

  store->snap.Authority = "none_detected";
  store->snap.TopologyPosition = "lan_gateway_candidate";
  EXPECT_TRUE(module.Get(Context::Background())->result->editable);
  EXPECT_TRUE(PlanOf({.settings = Want()}).can_apply);

  // A failed read fails Get, Plan and Apply outright instead of giving a result with an error.
  store->read_error = "LAN IPv4 netmask is invalid";
  EXPECT_THAT(module.Get(Context::Background()), ErrorIs("LAN IPv4 netmask is invalid"));
  EXPECT_THAT(module.Plan(Context::Background(), {.settings = Want()}), ErrorIs("LAN IPv4 netmask is invalid"));
  EXPECT_THAT(module.Apply(Context::Background(), {.settings = Want()}), ErrorIs("LAN IPv4 netmask is invalid"));
  // Only Apply locks, and its lock is released even though the read failed; Plan and Get leave no
  // events.
  EXPECT_THAT(uci->Events(), ElementsAre("lock dhcp", "unlock dhcp"));
}

// The stored outcome of a task: a replay under the same key shows it.
models::TaskTransaction Stored(journal::TaskTransactionJournal& j, const std::string& key) {
  // Beginning again under a stored key reports a conflict that carries the stored transaction.
  // replayed is cleared so it compares equal to what the first Apply returned.
  auto begun = j.Begin(Context::Background(), "lan_dhcp", key, "probe");
  EXPECT_TRUE(begun && begun->conflict);
  models::TaskTransaction tx = begun ? begun->transaction : models::TaskTransaction{};
  tx.replayed = false;
  return tx;
}

TEST_F(ModuleTest, ApplyCommitsReplaysAndRefusesReusedKeys) {
  LanDHCPSettingsApplyRequest req{.settings = Want(), .expected_version = store->snap.Version, .idempotency_key = "k1"};
  LanDHCPSettingsResult r = ApplyOf(req);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(r.can_apply);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "k1", "verify", "committed", false, ""}));
  ASSERT_EQ(store->applied.size(), 1u);
  EXPECT_EQ(store->applied[0].Desired, Want());
  // Target "self" resolves to the router's address, which is handed to the store as the gateway.
  EXPECT_EQ(store->applied[0].DefaultGateway, "192.168.1.1");
  // The store writes under the "dhcp" lock, held until the last journal step.
  EXPECT_THAT(store->events_at_apply, ElementsAre("lock dhcp"));
  EXPECT_THAT(uci->Events(), ElementsAre("lock dhcp", "unlock dhcp"));
  EXPECT_EQ(Stored(*journal, "k1"), (models::TaskTransaction{"lan_dhcp", "k1", "verify", "committed", false, ""}));

  // The same body again: white space, key order and unknown keys do not
  // count, the version is still current (the double's file never moved).
  LanDHCPSettingsApplyRequest again;
  // The same request as JSON, reordered, with an extra key and spacing, is recognised as the same
  // change and replayed without a second write.
  ASSERT_TRUE(json::Decode(R"({"idempotencyKey":"k1", "extra":1, "expectedVersion":")" + store->snap.Version +
                               R"(","settings":{"defaultTargetId":"self","leaseTime":"6h","poolEnd":"192.168.1.199",)"
                               R"("poolStart":"192.168.1.150","enabled":true}})",
                           again));
  r = ApplyOf(again);
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "k1", "verify", "committed", true, ""}));
  EXPECT_EQ(store->applied.size(), 1u);

  // Another change under the key, even one that trims to the same settings.
  req.settings->pool_start = " 192.168.1.150";
  r = ApplyOf(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "conflict");
  EXPECT_EQ(r.error->message, "idempotency key was already used for another DHCP change");
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "k1", "verify", "committed", true, ""}));
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(store->applied.size(), 1u);

  // A key over 128 bytes cannot be recorded.
  r = ApplyOf({.settings = Want(), .idempotency_key = std::string(129, 'k')});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "transaction_unavailable");
  EXPECT_EQ(r.error->message, "could not create transaction record");
  EXPECT_FALSE(r.transaction);
  EXPECT_EQ(store->applied.size(), 1u);
}

// A stale version is refused before the journal: nothing written, no record.
TEST_F(ModuleTest, StaleVersionWritesNothingAndRecordsNothing) {
  LanDHCPSettingsResult r =
      ApplyOf({.settings = Want(), .expected_version = std::string(64, 'b'), .idempotency_key = "k1"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "conflict");
  EXPECT_EQ(r.error->message, "DHCP settings changed; plan again");
  EXPECT_FALSE(r.can_apply);
  EXPECT_FALSE(r.transaction);
  EXPECT_THAT(store->applied, IsEmpty());
  EXPECT_FALSE(dir.Exists("journal.json"));
  // A refused plan neither.
  r = ApplyOf({.settings = Want("192.168.1.0"), .idempotency_key = "k1"});
  EXPECT_EQ(r.error->code, "validation_failed");
  EXPECT_FALSE(r.transaction);
  EXPECT_FALSE(dir.Exists("journal.json"));
}

TEST_F(ModuleTest, UnchangedAndFailedApplies) {
  // Equal to the current settings: "unchanged", nothing written; without a
  // key the task is not stored.
  store->snap.Settings = Want();
  LanDHCPSettingsResult r = ApplyOf({.settings = store->snap.Settings});
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(r.error);
  // An unchanged apply still reports a transaction, with status "unchanged" and an empty key.
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "", "verify", "unchanged", false, ""}));
  EXPECT_THAT(store->applied, IsEmpty());
  EXPECT_FALSE(dir.Exists("journal.json"));
  // With a key, the unchanged outcome is stored in the journal.
  r = ApplyOf({.settings = store->snap.Settings, .idempotency_key = "same"});
  EXPECT_EQ(Stored(*journal, "same"), (models::TaskTransaction{"lan_dhcp", "same", "verify", "unchanged", false, ""}));

  store->snap.Settings.lease_time = "12h";  // now the request changes something
  // A plain store failure maps to "rolled_back", in the rollback phase with the recovery action
  // "retry", and its text is passed on unchanged.
  store->apply_result = Fail("DHCP settings apply failed and original configuration was restored: boom");
  r = ApplyOf({.settings = Want(), .idempotency_key = "back"});
  EXPECT_FALSE(r.changed);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "rolled_back");
  EXPECT_EQ(r.error->message, "DHCP settings apply failed and original configuration was restored: boom");
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "back", "rollback", "rolled_back", false, "retry"}));
  EXPECT_EQ(Stored(*journal, "back"), *r.transaction);

  // The recovery-required detail sits on the inner error only, yet the module still finds it and
  // maps the failure to "recovery_required" with "restore_task_snapshot".
  store->apply_result = Fail(Error("DHCP settings recovery required: x; restore failed: y",
                                   Error(std::string(kLanDhcpRecoveryRequired))
                                       .With(std::make_shared<LanDhcpRecoveryRequiredDetail>())));
  r = ApplyOf({.settings = Want(), .idempotency_key = "stuck"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "recovery_required");
  EXPECT_EQ(r.error->message, "DHCP settings recovery required: x; restore failed: y");
  EXPECT_EQ(r.transaction, (models::TaskTransaction{"lan_dhcp", "stuck", "rollback", "recovery_required", false,
                                                    "restore_task_snapshot"}));
  EXPECT_EQ(Stored(*journal, "stuck"), *r.transaction);
}

// ---- the default store on a configuration directory ----

constexpr const char* kNetwork =
    "config interface 'lan'\n\toption device 'br-lan'\n\toption ipaddr '192.168.1.1'\n"
    "\toption netmask '255.255.255.0'\n";
// The LAN section serves start 100 and limit 150 with a gateway option and an option 42. The three
// host entries hold an IPv4, an IPv6 and a non-address ip.
constexpr const char* kDhcp =
    "config dhcp 'lan'\n\toption interface 'lan'\n\toption start '100'\n\toption limit '150'\n"
    "\toption dhcpv4 'server'\n\tlist dhcp_option '3,192.168.1.2'\n\tlist dhcp_option '42,192.168.1.5'\n"
    "\nconfig host\n\toption mac 'aa:bb:cc:00:00:01'\n\toption ip '192.168.1.100'\n"
    "\nconfig host\n\toption ip 'fd00::64'\n\nconfig host\n\toption ip 'printer'\n";

class FakeGateway final : public LanDHCPGatewayPort {
 public:
  Result<LanDHCPGatewayState> ReadState(const Context&) override {
    if (error) return Fail("ubus: no LAN status");
    return state;
  }
  LanDHCPGatewayState state;
  bool error = false;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitPatterns());
    dir.Put("config/network", kNetwork);
    dir.Put("config/dhcp", kDhcp);
    dir.Put("leases", "1 aa:bb:cc:00:00:01 192.168.1.100 a *\n1 aa:bb:cc:00:00:02 192.168.1.101 b *\n");
    gw->state = {.targets = {{"bypass:side", "192.168.1.2"}, {"default", "192.168.1.2"}, {"self", "192.168.1.1"}},
                 .lan_addr = "192.168.1.1",
                 .nexthop = "",
                 .is_default_gateway = false,
                 .dhcp_options = {"3,192.168.1.2", "42,192.168.1.5"},
                 .floating = dhcp::SkavelSnapshot{.Enabled = true, .SetIP = "192.168.1.3", .CheckIP = "192.168.1.4"}};
  }
  // With no router context, the store takes the router as the DHCP authority.
  std::shared_ptr<LanDHCPSettingsStore> Store() {
    return NewLanDHCPSettingsStore({.gateway = gw,
                                    .router_context = nullptr,
                                    .dhcp_write = dhcp_write,
                                    .config_dir = dir.file("config"),
                                    .lease_file = dir.file("leases")});
  }

  TempDir dir;
  std::shared_ptr<FakeGateway> gw = std::make_shared<FakeGateway>();
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  // dnsmasq's running state is checked twice after each reload, with no wait between attempts.
  std::shared_ptr<fakes::FakeDhcpWritePort> dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>(
      runner, dhcp::DnsmasqCheckOptions{.attempts = 2, .interval = std::chrono::milliseconds(0)});
};

TEST_F(StoreTest, ReadGathersTheConstraints) {
  Result<lanDHCPSettingsSnapshot> snap = Store()->Read(Context::Background());
  ASSERT_TRUE(snap) << snap.error().text();
  // No router context: the router is the authority.
  EXPECT_EQ(snap->Authority, "local");
  EXPECT_EQ(snap->Settings, (LanDHCPSettings{true, "192.168.1.100", "192.168.1.249", "12h", "bypass:side"}));
  EXPECT_EQ(snap->RouterAddress, "192.168.1.1");
  // The version is the SHA-256 of the dhcp file's bytes, so any edit to that file makes earlier
  // versions stale.
  EXPECT_EQ(snap->Version, Sha256Hex(kDhcp));
  // Two distinct clients in the lease file.
  EXPECT_EQ(snap->AffectedDevices, 2);
  EXPECT_EQ(snap->Targets, (std::map<std::string, std::string>{
                               {"bypass:side", "192.168.1.2"}, {"default", "192.168.1.2"}, {"self", "192.168.1.1"}}));
  // The router, the target address, the floating set and check IPs and the IPv4 and IPv6
  // reservations are protected. The "printer" host and option 42's .5 are not.
  EXPECT_EQ(snap->ProtectedAddresses, (std::map<std::string, std::string>{{"192.168.1.1", "router"},
                                                                          {"192.168.1.2", "gateway_target"},
                                                                          {"192.168.1.3", "floating_gateway"},
                                                                          {"192.168.1.4", "gateway_node"},
                                                                          {"192.168.1.100", "address_reservation"},
                                                                          {"fd00::64", "address_reservation"}}));

  // Without the gateway side only the router's own target is known; the
  // serving switch and the pool arithmetic come from the file.
  gw->error = true;
  dir.Put("config/dhcp",
          "config dhcp 'lan'\n\toption start '250'\n\toption limit '10'\n\toption ignore '1'\n"
          "\toption leasetime ''\n");
  snap = Store()->Read(Context::Background());
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_EQ(snap->Settings, (LanDHCPSettings{false, "192.168.1.250", "192.168.2.3", "12h", "self"}));
  EXPECT_EQ(snap->Targets, (std::map<std::string, std::string>{{"self", "192.168.1.1"}}));
  EXPECT_EQ(snap->ProtectedAddresses, (std::map<std::string, std::string>{{"192.168.1.1", "router"}}));
  // That pool, planned as read, is outside the subnet.
  auto uci = std::make_shared<fakes::FakeUciWriter>();
  // The store reads a pool that Plan then refuses, as the next assertion shows.
  LanDHCPSettingsModule module(Store(), uci, journal::NewMemoryTaskTransactionJournal());
  Result<LanDHCPSettingsResponse> plan = module.Plan(Context::Background(), {.settings = snap->Settings});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->result->error->message, "address pool must be an ordered IPv4 range inside the LAN subnet");

  // An address with a prefix in the network file fails the read; a missing dhcp file fails it as
  // well.
  dir.Put("config/network", "config interface 'lan'\n\toption ipaddr '192.168.1.1/24'\n");
  EXPECT_THAT(Store()->Read(Context::Background()), ErrorIs("LAN IPv4 address or netmask is invalid"));
  std::filesystem::remove(dir.file("config/dhcp"));
  EXPECT_FALSE(Store()->Read(Context::Background()));
}

// The state is always Snap(); only the desired settings and the resolved gateway vary.
lanDHCPSettingsExecutionPlan WritePlan(LanDHCPSettings want, std::string gateway) {
  lanDHCPSettingsExecutionPlan plan;
  plan.State = Snap();
  plan.Desired = std::move(want);
  plan.DefaultGateway = std::move(gateway);
  return plan;
}

TEST_F(StoreTest, MutationWritesPoolSwitchAndPath) {
  const std::string dhcp = dir.file("config");
  LanDHCPSettings on = Want("192.168.1.150", "192.168.1.150");
  on.lease_time = "90m";
  // The one-address pool .150 is stored as start 150 and limit 1. A path other than the router
  // replaces the whole dhcp_option list with option 3 and option 6 for it, so option 42 is gone,
  // and "dhcpv4" is removed when serving.
  ASSERT_TRUE(mutateLanDHCPSettingsAt(dhcp, WritePlan(on, "192.168.1.120")));
  EXPECT_EQ(dir.Read("config/dhcp"),
            "\nconfig dhcp 'lan'\n\toption interface 'lan'\n\toption start '150'\n\toption limit '1'\n"
            "\toption leasetime '90m'\n"
            "\tlist dhcp_option '3,192.168.1.120'\n\tlist dhcp_option '6,192.168.1.120'\n"
            "\nconfig host\n\toption mac 'aa:bb:cc:00:00:01'\n\toption ip '192.168.1.100'\n"
            "\nconfig host\n\toption ip 'fd00::64'\n\nconfig host\n\toption ip 'printer'\n\n");

  // Off: "ignore" set, "dhcpv4" left; the router as path writes no option.
  dir.Put("config/dhcp", kDhcp);
  LanDHCPSettings off = Want();
  off.enabled = false;
  ASSERT_TRUE(mutateLanDHCPSettingsAt(dhcp, WritePlan(off, "192.168.1.1")));
  std::string file = dir.Read("config/dhcp");
  EXPECT_THAT(file, HasSubstr("\toption start '150'\n\toption limit '50'\n\toption dhcpv4 'server'\n"
                              "\toption leasetime '6h'\n\toption ignore '1'\n"));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("dhcp_option")));
  // On again: both switches go.
  ASSERT_TRUE(mutateLanDHCPSettingsAt(dhcp, WritePlan(Want(), "192.168.1.1")));
  file = dir.Read("config/dhcp");
  EXPECT_THAT(file, ::testing::Not(HasSubstr("ignore")));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("dhcpv4")));

  // An empty plan is refused before the file is touched.
  EXPECT_THAT(mutateLanDHCPSettingsAt(dhcp, lanDHCPSettingsExecutionPlan{}), ErrorIs("DHCP settings are required"));
  dir.Put("config/dhcp", "config dhcp 'wan'\n");
  // Without a 'lan' dhcp section the pool cannot be set, and the file keeps its bytes.
  EXPECT_THAT(mutateLanDHCPSettingsAt(dhcp, WritePlan(Want(), "")), ErrorIs("set DHCP address pool"));
  EXPECT_EQ(dir.Read("config/dhcp"), "config dhcp 'wan'\n");
}

// A failed reload puts the saved bytes back; a restore whose own check fails
// too is "recovery required". A failed snapshot writes nothing.
TEST_F(StoreTest, ApplyRestoresOnFailure) {
  const lanDHCPSettingsExecutionPlan plan = WritePlan(Want(), "192.168.1.1");
  // The mode is kept so the restore can be shown to preserve it, not just the content.
  const mode_t mode = dir.Mode("config/dhcp");
  // Each "running" check fails. The apply's reload and two checks fail, and so do the restore's
  // reload and two checks, which is the six calls listed.
  runner->Answer("/etc/init.d/dnsmasq running", {.out = "stopped\n", .status = Fail("exit status 1")});
  Status s = Store()->Apply(Context::Background(), plan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "DHCP settings recovery required: dnsmasq is not running: stopped: exit status 1; restore failed: "
            "dnsmasq is not running: stopped: exit status 1");
  // Only the recovery-required outcome carries this detail, which is what the module maps to
  // "recovery_required".
  EXPECT_TRUE(s.error().Find<LanDhcpRecoveryRequiredDetail>());
  EXPECT_EQ(dir.Read("config/dhcp"), kDhcp);
  EXPECT_EQ(dir.Mode("config/dhcp"), mode);
  EXPECT_THAT(runner->Calls(),
              ElementsAre("/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq running",
                          "/etc/init.d/dnsmasq reload", "/etc/init.d/dnsmasq running", "/etc/init.d/dnsmasq running"));

  // The restore's check passes: rolled back, the cause kept.
  int reloads = 0;
  // The reload fails once through the hook, and the restore rewrites the saved bytes without
  // reloading, so the restore's check passes.
  dhcp_write->on_reload = [&](const Context&) -> Status {
    ++reloads;
    return Fail("dnsmasq is not running");
  };
  dhcp_write->on_restore = [&](const Context&, const std::string& d, const dhcp::DhcpSnapshot& snap) -> Status {
    std::filesystem::remove(d + "/dhcp");
    std::ofstream(d + "/dhcp") << snap.bytes;
    return Ok();
  };
  s = Store()->Apply(Context::Background(), plan);
  EXPECT_THAT(s, ErrorIs("DHCP settings apply failed and original configuration was restored: dnsmasq is not "
                         "running"));
  EXPECT_FALSE(s.error().Find<LanDhcpRecoveryRequiredDetail>());
  EXPECT_EQ(dir.Read("config/dhcp"), kDhcp);
  // A single reload shows the restore path did not reload again.
  EXPECT_EQ(reloads, 1);

  int writes = 0;
  dhcp_write->on_write = [&](const std::string&, const dhcp::DhcpWritePort::Change&) {
    ++writes;
    return Status(Ok());
  };
  // With the dhcp file gone the snapshot's stat fails, and the apply stops before any write.
  std::filesystem::remove(dir.file("config/dhcp"));
  s = Store()->Apply(Context::Background(), plan);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().text(), ::testing::StartsWith("snapshot DHCP settings: stat "));
  EXPECT_EQ(writes, 0);
}

// ---- the gateway module as the port ----

class OneGatewayStore final : public gateway::gatewayPolicyStore {
 public:
  // Writes are refused, so the port can only read state through the module.
  Status Apply(const Context&, const gateway::gatewayPolicyExecutionPlan&) override { return Fail("read only"); }
  Status ApplyTargetMutation(const Context&, const gateway::gatewayTargetMutationExecutionPlan&) override {
    return Fail("read only");
  }
  Result<gateway::gatewayPolicySnapshot> ReadState(const Context&) override { return snap; }
  gateway::gatewayPolicySnapshot snap;
};

// Every supported target with the address it hands out; "default" follows
// the LAN's gateway option, so the user's own target names the current path.
TEST(LanDhcpGatewayPort, TargetsAndGatewayStateFromTheGatewayModule) {
  auto store = std::make_shared<OneGatewayStore>();
  store->snap.LAN = {.LanAddr = "192.168.1.1", .Nexthop = "192.168.1.254", .IsDefaultGateway = true};
  // Tag "side" carries options 3 and 6 for .2 and is supported. Tag "odd" pairs option 3 with
  // "42,x", so its .4 gateway is not a target. The floating gateway has set IP .3 and check IP .5.
  store->snap.DHCP = dhcp::LanDhcpState{
      .DhcpOptions = {"3,192.168.1.2", "6,192.168.1.2"},
      .DhcpIgnore = false,
      .Tags = {{.TagName = "side", .TagTitle = "bypass", .AutoCreated = true, .Gateway = "192.168.1.2",
                .DhcpOption = {"3,192.168.1.2", "6,192.168.1.2"}, .TargetID = "", .TargetKind = ""},
               {.TagName = "odd", .TagTitle = "Odd", .AutoCreated = true, .Gateway = "192.168.1.4",
                .DhcpOption = {"3,192.168.1.4", "42,x"}, .TargetID = "", .TargetKind = ""}},
      .Skavel = dhcp::SkavelSnapshot{.Enabled = true, .SetIP = "192.168.1.3", .CheckIP = "192.168.1.5"}};
  // Only the store and the journal are given; the port needs nothing else from the module.
  auto module = std::make_shared<gateway::GatewayPolicyModule>(nullptr, store, nullptr,
                                                               journal::NewMemoryTaskTransactionJournal());
  Result<LanDHCPGatewayState> state = NewGatewayModuleDHCPPort(module)->ReadState(Context::Background());
  ASSERT_TRUE(state) << state.error().text();
  // The floating gateway's own targets are there too; the odd-optioned one
  // is not supported.
  const std::string bypass = gateway::gatewayOpaqueID("bypass", "192.168.1.2");
  // The floating gateway appears as a "floating" target at its set IP and a "bypass" target at its
  // check IP. "default" is the DHCP gateway option's .2, "self" the LAN address and "upstream" the
  // next hop.
  EXPECT_EQ(state->targets, (std::map<std::string, std::string>{{bypass, "192.168.1.2"},
                                                                {gateway::gatewayOpaqueID("bypass", "192.168.1.5"),
                                                                 "192.168.1.5"},
                                                                {"default", "192.168.1.2"},
                                                                {gateway::gatewayOpaqueID("floating", "192.168.1.3"),
                                                                 "192.168.1.3"},
                                                                {"self", "192.168.1.1"},
                                                                {"upstream", "192.168.1.254"}}));
  EXPECT_EQ(state->lan_addr, "192.168.1.1");
  EXPECT_EQ(state->nexthop, "192.168.1.254");
  EXPECT_TRUE(state->is_default_gateway);
  EXPECT_THAT(state->dhcp_options, ElementsAre("3,192.168.1.2", "6,192.168.1.2"));
  ASSERT_TRUE(state->floating);
  EXPECT_EQ(state->floating->CheckIP, "192.168.1.5");
  // Both "default" and the bypass target match the detected .2, and the bypass target is the one
  // named as the current path.
  EXPECT_EQ(currentDefaultTarget(state->targets, dhcp::detectDhcpGateway(state->lan_addr, state->dhcp_options)),
            bypass);
  // A null module yields a null port.
  EXPECT_EQ(NewGatewayModuleDHCPPort(nullptr), nullptr);
}

}  // namespace
}  // namespace tl::lancontrol
