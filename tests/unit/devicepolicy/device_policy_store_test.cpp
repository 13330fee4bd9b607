/*
 * Exercises systemDevicePolicyStore against fakes for the inventory, LAN services, command runner
 * and device restrictions, with the restrictions rooted in a temp dir. Each test builds a store
 * through StoreTest::Store. It may pass a MacProvider wrapped by RateLimitOver as the rate-limit
 * module, then checks what Get, ListRules, Apply, Backup and Restore produce. Config files such as
 * firewall and eqos live in that temp dir, so a test changes store input by writing, corrupting or
 * removing them before the call. The fakes record what reached them (static writes, inspected and
 * applied targets, commands run), and the assertions read those records.
 */
#include "devicepolicy/device_policy_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/read_file.h"
#include "devicepolicy/device_policy.h"
#include "devicepolicy/group_batch.h"
#include "fakes.h"
#include "fakes/devices/fake_inventory.h"
#include "fakes/policystore/fake_device_restrictions.h"
#include "fakes/ports/fake_command_runner.h"
#include "policystore/device_restriction.h"

namespace tl::devicepolicy {
namespace {

using ::testing::ElementsAre;
using testing::FakeLanServices;
using testing::FakeProvider;
using testing::MacProvider;
using testing::RateLimitOver;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

// The address most fixtures use, written with colons and in upper case. Other tests write the same
// address in lower case with dashes, so that reservation matching has to normalise both spellings
// to one form.
constexpr const char* kMAC = "AA:BB:CC:DD:EE:01";

// The id is "mac:" plus the MAC exactly as given, or the fixed "duid:0001" when the MAC is empty,
// so tests can look a device up by either form. The display name is always "Laptop", which the
// inspected rate-limit target later carries.
devices::DeviceInventoryItem Device(std::string mac, std::vector<devices::DeviceInventoryAddress> current) {
  devices::DeviceInventoryItem d;
  d.device_id = mac.empty() ? "duid:0001" : "mac:" + mac;
  d.display_name = "Laptop";
  d.mac = std::move(mac);
  d.addresses.current = std::move(current);
  return d;
}
// Both address helpers leave primary false, so the store has to choose the current IPv4 itself
// rather than being told which one it is.
devices::DeviceInventoryAddress V4(std::string a) { return {.family = 4, .address = std::move(a), .primary = false}; }
devices::DeviceInventoryAddress V6(std::string a) { return {.family = 6, .address = std::move(a), .primary = false}; }

// Flattens a capability into one comparable string: the state, then "/reason" if there is a
// reason, then "+kind" for each action, then " retained" when desiredRetained is set. For example,
// not_installed with reason dependency_not_installed, an install action and desiredRetained gives
// "not_installed/dependency_not_installed+install retained".
std::string Cap(const models::Capability& c) {
  std::string s = c.state;
  if (!c.reason.empty()) s += "/" + c.reason;
  for (const auto& a : c.actions) s += "+" + a.kind;
  if (c.desiredRetained) s += " retained";
  return s;
}

class StoreTest : public ::testing::Test {
 public:
  // Seeds a firewall config that parses and has a defaults section, which is what the access
  // capability reads as available. Removing or corrupting this file drives the unsupported and
  // error cases, so the table test calls SetUp again for each case.
  void SetUp() override { dir_.Put("firewall", "config defaults\n\toption forward 'REJECT'\n"); }
  // Builds a new store over the shared fakes on every call. Whatever was set on inventory_, lan_
  // or the temp dir beforehand is what the store sees. A null module means no rate-limit provider
  // takes part.
  systemDevicePolicyStore Store(std::shared_ptr<ratelimit::RateLimitModule> rl = nullptr) {
    return systemDevicePolicyStore(inventory_, std::move(rl), lan_.Services(), runner_, restrictions_);
  }

  // Declared before restrictions_ so its path already exists when the fake restrictions are built
  // from it; reordering these members would hand the fake an unset directory.
  TempDir dir_;
  std::shared_ptr<fakes::FakeDeviceRestrictions> restrictions_ =
      std::make_shared<fakes::FakeDeviceRestrictions>(dir_.path());
  std::shared_ptr<tl::testing::FakeInventory> inventory_ = std::make_shared<tl::testing::FakeInventory>();
  std::shared_ptr<fakes::FakeCommandRunner> runner_ = std::make_shared<fakes::FakeCommandRunner>();
  // A value member. Services() is taken each time Store() runs, so a reset or an edit of lan_ only
  // takes effect for stores built afterwards.
  FakeLanServices lan_;
};

// What each source contributes to the capabilities, and what a failing
// source leaves (a read never fails for them).
TEST_F(StoreTest, CapabilityDerivation) {
  // One row per source: the device given to the inventory, a setup hook that breaks or changes one
  // source, and whether a rate-limit module is used. It then holds the expected capability string
  // for static, speed and access, and the expected network access.
  struct Case {
    const char* name;
    devices::DeviceInventoryItem device;
    std::function<void(StoreTest&, FakeProvider&)> setup;
    bool rate_limit;
    std::string static_cap, speed_cap, access_cap;
    // Defaults to allowed; only the "blocked" row expects false.
    bool network_access = true;
  } cases[] = {
      {"all available", Device(kMAC, {V4("192.168.1.20")}), nullptr, true, "available", "available", "available"},
      {"no MAC", Device("", {V4("192.168.1.20")}), nullptr, true, "disabled/需要当前 IPv4 地址和可识别的 MAC",
       "disabled/需要可识别的 MAC", "disabled/需要可识别的 MAC"},
      {"no current IPv4", Device(kMAC, {V6("fd00::2")}), nullptr, true, "disabled/需要当前 IPv4 地址和可识别的 MAC",
       "available", "available"},
      {"no firewall", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider&) { std::filesystem::remove(t.dir_.file("firewall")); }, true, "available",
       "available", "unsupported/firewall_unavailable"},
      {"speed not installed keeps the limit it reads as desired",
       Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider& p) {
         // The LAN side reports speed as not installed, with an install action, while the provider
         // still reports a 5/10 limit. The expected " retained" suffix shows the read limit is
         // kept as the desired one.
         t.lan_.speed_capability = models::Capability{
             .state = "not_installed",
             .reason = "dependency_not_installed",
             .actions = {{.kind = "install", .target = "tessalune-netpolicy", .requiresConfirmation = true}}};
         // The limit the provider's Inspect will report for this device.
         p.obs.Policy = {.enabled = true, .upload_speed = 5, .download_speed = 10};
       },
       true, "available", "not_installed/dependency_not_installed+install retained", "available"},
      {"unreadable page keeps the default", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider&) { t.lan_.speed_capability.reset(); }, true, "available",
       "not_installed/限速组件未安装", "available"},
      {"Inspect failure", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest&, FakeProvider& p) { p.inspect_err = "provider read failed"; }, true, "available",
       "error/speed_rules_unavailable", "available"},
      {"unreadable block rules", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider&) { t.dir_.Put("firewall", "config rule\n\toption name 'open\n"); }, true,
       "available", "available", "error/access_rules_unavailable"},
      {"blocked", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider&) {
         // Writes a block record for kMAC into the restrictions directory. The read then shows
         // network_access false, while the access capability stays available.
         ASSERT_THAT(policystore::writeDeviceAccessPolicyAt(t.dir_.path(), kMAC, false), IsOk());
       },
       true, "available", "available", "available", false},
      {"eqos without a module: an unreadable eqos file", Device(kMAC, {V4("192.168.1.20")}),
       [](StoreTest& t, FakeProvider&) { t.dir_.Put("eqos", "config device\n\toption ip '1\n"); }, false,
       "available", "error/speed_rules_unavailable", "available"},
  };
  // Every row starts from the same state. SetUp restores the firewall file, and lan_ is replaced
  // to drop any capability or list overrides from the previous row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lan_ = FakeLanServices{};
    auto provider = MacProvider();
    // The hook runs before the inventory is filled and the store is built, so its file and fake
    // changes are already in place when Get reads them.
    if (c.setup) c.setup(*this, *provider);
    inventory_->devices = {c.device};
    // Only the eqos row passes no module. It shows that the speed capability then comes from
    // reading the eqos file directly, and that an unparseable file turns it into an error.
    auto store = Store(c.rate_limit ? RateLimitOver(provider) : nullptr);
    Result<models::DevicePolicy> p = store.Get(Context::Background(), c.device.device_id);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(Cap(p->capabilities["static"]), c.static_cap);
    EXPECT_EQ(Cap(p->capabilities["speed"]), c.speed_cap);
    EXPECT_EQ(Cap(p->capabilities["access"]), c.access_cap);
    // Access is always filled in, even in the rows where its rules or the firewall could not be
    // read.
    ASSERT_TRUE(p->access);
    EXPECT_EQ(p->access->network_access, c.network_access);
    // The store leaves the version empty in every row.
    EXPECT_TRUE(p->version.empty());
    // SetUp does not touch eqos, so the file is emptied here to keep the corrupted copy from one
    // row out of the next.
    dir_.Put("eqos", "");
  }
}

TEST_F(StoreTest, AddressesReservationAndRateLimitTarget) {
  // The first device has two IPv4 addresses and one IPv6 address and a dash-lowercase MAC; the
  // second has no MAC and is looked up by its duid id.
  inventory_->devices = {Device("aa-bb-cc-dd-ee-01", {V4("192.168.1.20"), V6("fd00::2"), V4("192.168.1.21")}),
                         Device("", {V4("192.168.1.30")})};
  // The first reservation's MAC does not normalise. The second reservation matches the first
  // device only after its MAC is normalised, and it supplies every static field checked below.
  lan_.statics = std::vector<dhcp::LANStaticAssigned>{
      {.assignedIP = "192.168.1.40", .assignedMac = "not a mac"},
      {.assignedIP = "192.168.1.50", .assignedMac = "AA:BB:CC:DD:EE:01", .bindIP = true, .hostname = "laptop",
       .tagName = "t1", .tagTitle = "Route"},
  };
  auto provider = MacProvider();
  provider->obs.Policy = {.enabled = true, .upload_speed = 5, .download_speed = 10};
  auto store = Store(RateLimitOver(provider));

  auto p = store.Get(Context::Background(), "mac:aa-bb-cc-dd-ee-01");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->current_ipv4, "192.168.1.21");  // the later of two
  EXPECT_EQ(p->static_policy, (models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.50",
                                                          .bind_ip = true, .hostname = "laptop", .tag_name = "t1",
                                                          .tag_title = "Route"}));
  EXPECT_EQ(p->speed, (models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 5, .download_speed = 10}));
  ASSERT_TRUE(p->rate_limit);
  EXPECT_EQ(p->rate_limit->provider, "eqos");
  // Get inspects the provider exactly once. The target carries the reserved address rather than
  // the current one, HasIPv6 because the device has fd00::2, and the inventory's display name.
  ASSERT_EQ(provider->inspected.size(), 1u);
  EXPECT_EQ(provider->inspected[0].ReservedIP, "192.168.1.50");
  EXPECT_TRUE(provider->inspected[0].HasIPv6);
  EXPECT_EQ(provider->inspected[0].DisplayName, "Laptop");

  // A device without MAC matches no reservation, not even one whose MAC
  // does not normalise either.
  auto none = store.Get(Context::Background(), "duid:0001");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->static_policy, models::DeviceStaticPolicy{});

  // The store does not trim ids, so a leading space makes a lookup fail as not found.
  EXPECT_THAT(store.Get(Context::Background(), " mac:aa-bb-cc-dd-ee-01"), ErrorIs("device was not found"));
  // An inventory error is passed through with its text unchanged.
  inventory_->err = Error("inventory source down");
  EXPECT_THAT(store.Get(Context::Background(), "duid:0001"), ErrorIs("inventory source down"));
  // A store built with a null inventory refuses every lookup before it reads anything.
  EXPECT_THAT(systemDevicePolicyStore(nullptr, nullptr, {}, runner_).Get(Context::Background(), "x"),
              ErrorIs("device inventory is unavailable"));
}

// A failing speed list leaves the speed rules empty and the call still succeeds. A failing static
// list fails ListRules as a whole.
TEST_F(StoreTest, ListRulesKeepsTheStaticFailureOnly) {
  lan_.statics = std::vector<dhcp::LANStaticAssigned>{{.assignedIP = "192.168.1.50", .assignedMac = kMAC}};
  // Resetting the optional makes the fake's speed list unreadable.
  lan_.speed_items.reset();
  auto rules = Store().ListRules(Context::Background());
  ASSERT_TRUE(rules) << rules.error().text();
  EXPECT_EQ(rules->static_rules.size(), 1u);
  EXPECT_TRUE(rules->speed.empty());
  lan_.statics.reset();
  EXPECT_THAT(Store().ListRules(Context::Background()), ErrorIs("static list unavailable"));
}

// A static request is tested against the static list its policy read went
// through: one read of the list, whose failure still refuses the request.
TEST_F(StoreTest, StaticRequestReadsTheListOnce) {
  inventory_->devices = {Device("aa-bb-cc-dd-ee-01", {V4("192.168.1.20")})};
  lan_.statics = std::vector<dhcp::LANStaticAssigned>{{.assignedIP = "192.168.1.50", .assignedMac = "AA:BB:CC:DD:EE:02"}};
  // Counts calls to the static list through the wrapper below, to prove that the policy read and
  // the conflict check share one read.
  int reads = 0;
  // Each call builds a new module over a store whose static_devices wraps the fake's and counts
  // every call. The counter therefore spans both Plan calls.
  auto module = [&] {
    DevicePolicyLanServices services = lan_.Services();
    services.static_devices = [&reads, inner = services.static_devices](const Context& ctx) {
      ++reads;
      return inner(ctx);
    };
    return DevicePolicyModule(std::make_shared<systemDevicePolicyStore>(inventory_, nullptr, services, runner_));
  };
  const models::DevicePolicyApplyRequest req{
      .device_id = "mac:aa-bb-cc-dd-ee-01",
      .kind = "static",
      .static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.50"}};
  // Gives "error <text>" when Plan itself fails, "<code> <message>" when the plan carries a
  // refusal, and an empty string otherwise.
  auto refusal = [&] {
    auto plan = module().Plan(Context::Background(), req);
    if (!plan) return "error " + plan.error().text();
    return plan->result->error ? plan->result->error->code + " " + plan->result->error->message : "";
  };

  EXPECT_EQ(refusal(), std::string("conflict ") + kMsgAddressTaken);
  EXPECT_EQ(reads, 1);
  lan_.statics.reset();
  // With the list unreadable, the one read fails and the plan is refused with apply_failed instead
  // of letting the request through.
  EXPECT_EQ(refusal(), "apply_failed static list unavailable");
  EXPECT_EQ(reads, 2);
}

TEST_F(StoreTest, ApplyByKind) {
  // The current policy already reserves its own current address. A later reserve request is
  // therefore a modify, and an empty static request a delete.
  const models::DevicePolicy current{.device_id = "mac:aa",
                                     .display_name = "Laptop",
                                     .mac = kMAC,
                                     .current_ipv4 = "192.168.1.20",
                                     .static_policy = models::DeviceStaticPolicy{.enabled = true,
                                                                                 .assigned_ip = "192.168.1.20"}};
  auto provider = MacProvider();
  auto store = Store(RateLimitOver(provider));
  const Context ctx = Context::Background();

  // Inside a batch, access and speed are queued; static is written at once.
  auto acc = newGroupBatchAccumulator(1);
  Context batch = Context::WithValue<groupBatchContextKey>(ctx, acc);
  models::DevicePolicyApplyRequest speed{.device_id = "mac:aa", .kind = "speed",
                                         .speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 1,
                                                                            .download_speed = 2}};
  models::DevicePolicyApplyRequest block{.device_id = "mac:aa", .kind = "access",
                                         .access = models::DeviceAccessPolicy{.network_access = false}};
  models::DevicePolicyApplyRequest unreserve{.device_id = "mac:aa", .kind = "static",
                                             .static_policy = models::DeviceStaticPolicy{}};
  EXPECT_THAT(store.Apply(batch, speed, current), IsOk());
  EXPECT_THAT(store.Apply(batch, block, current), IsOk());
  EXPECT_THAT(store.Apply(batch, unreserve, current), IsOk());
  // Only the speed and access requests are queued, in call order. Each queued entry keeps the
  // request and the current policy it was given.
  ASSERT_EQ(acc->restrictions.size(), 2u);
  EXPECT_EQ(acc->restrictions[1].request->kind, "access");
  EXPECT_EQ(acc->restrictions[1].current->mac, kMAC);
  EXPECT_TRUE(provider->applied.empty());
  // The access include file is not written while the request only sits in the batch queue.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("tessalune-access.nft")));
  ASSERT_EQ(lan_.static_writes->size(), 1u);
  // The empty static request against an enabled reservation is written at once as a delete, even
  // inside the batch.
  EXPECT_EQ(lan_.static_writes->back().Action, "delete");

  // Outside: the rate-limit module with the current reservation, no IPv6.
  EXPECT_THAT(store.Apply(ctx, speed, current), IsOk());
  ASSERT_EQ(provider->applied.size(), 1u);
  // The target's reserved address comes from current's static assignment. HasIPv6 is false because
  // current holds no IPv6 address.
  EXPECT_EQ(provider->applied[0].first.ReservedIP, "192.168.1.20");
  EXPECT_FALSE(provider->applied[0].first.HasIPv6);
  EXPECT_TRUE(provider->applied[0].second.enabled);

  // Static: modify when both are enabled, add when the device had none.
  models::DevicePolicyApplyRequest reserve{
      .device_id = "mac:aa", .kind = "static",
      .static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.21", .hostname = "pc"}};
  EXPECT_THAT(store.Apply(ctx, reserve, current), IsOk());
  models::DevicePolicy bare = current;
  bare.static_policy = models::DeviceStaticPolicy{};
  EXPECT_THAT(store.Apply(ctx, reserve, bare), IsOk());
  // Three writes: the delete from the batch, then modify and add from the two reserve calls.
  ASSERT_EQ(lan_.static_writes->size(), 3u);
  EXPECT_EQ((*lan_.static_writes)[1].Action, "modify");
  EXPECT_EQ((*lan_.static_writes)[2].Action, "add");
  EXPECT_EQ((*lan_.static_writes)[2].AssignedMAC, kMAC);
  EXPECT_EQ((*lan_.static_writes)[2].Hostname, "pc");
  // The add carries the request's hostname and the current policy's MAC, and does not ask for an
  // automatic tag.
  EXPECT_FALSE((*lan_.static_writes)[2].MaterializeAutoTag);

  models::DevicePolicyApplyRequest odd{.device_id = "mac:aa", .kind = "other"};
  // Any kind other than speed, access or static is refused by the store.
  EXPECT_THAT(store.Apply(ctx, odd, current), ErrorIs("unsupported policy kind"));
}

// The provider-side snapshot: taken only when a provider other than eqos is
// in force and a policy is given; applied again on restore, nothing else.
TEST_F(StoreTest, ProviderSpeedSnapshot) {
  auto provider = MacProvider();
  // A provider named other than eqos is what makes Backup take a provider-side snapshot instead of
  // a file copy.
  provider->name = "bandix";
  auto store = Store(RateLimitOver(provider));
  const models::DevicePolicy p{.device_id = "mac:aa", .mac = kMAC, .current_ipv4 = "192.168.1.20",
                               .static_policy = models::DeviceStaticPolicy{.enabled = true, .assigned_ip = "192.168.1.20"},
                               .speed = models::DeviceSpeedPolicy{.enabled = true, .upload_speed = 3, .download_speed = 4}};
  // Backup is given a span of exactly one policy.
  auto b = store.Backup(Context::Background(), "speed", {&p, 1});
  ASSERT_TRUE(b) << b.error().text();
  // The concrete backup type is checked by dynamic_cast, the same way Restore tells its own
  // snapshots from foreign ones.
  const auto* sb = dynamic_cast<const systemDevicePolicyBackup*>(b->get());
  ASSERT_TRUE(sb && sb->RateLimit);
  EXPECT_TRUE(sb->Files.empty());
  EXPECT_EQ(sb->RateLimit->Target.ReservedIP, "192.168.1.20");
  // Restore hands the snapshot's target and saved limit back to the provider. The applied upload
  // speed of 3 is the one taken from the policy.
  EXPECT_THAT(store.Restore(Context::Background(), b->get()), IsOk());
  ASSERT_EQ(provider->applied.size(), 1u);
  EXPECT_EQ(provider->applied[0].second.upload_speed, 3);
  // Restoring a provider snapshot runs no service command.
  EXPECT_TRUE(runner_->Calls().empty());

  // Without a policy the eqos file is snapshotted whatever is in force.
  auto files = store.Backup(Context::Background(), "speed", {});
  ASSERT_TRUE(files);
  const auto* fb = dynamic_cast<const systemDevicePolicyBackup*>(files->get());
  ASSERT_TRUE(fb);
  EXPECT_FALSE(fb->RateLimit);
  ASSERT_EQ(fb->Files.size(), 1u);
  EXPECT_EQ(fb->Files[0].Path, dir_.file("eqos"));

  // A store built without a rate-limit module cannot restore a provider snapshot.
  EXPECT_THAT(Store().Restore(Context::Background(), b->get()), ErrorIs("rate limit rollback provider is unavailable"));
  EXPECT_THAT(store.Restore(Context::Background(), nullptr), ErrorIs("invalid rollback snapshot"));
  // A backup of another type fails the cast and is refused with the same message as null.
  struct Foreign final : devicePolicyBackup {};
  Foreign foreign;
  EXPECT_THAT(store.Restore(Context::Background(), &foreign), ErrorIs("invalid rollback snapshot"));
}

// File restores: bytes and mode back through a rename, a file that did not
// exist removed, every service step checked.
TEST_F(StoreTest, FileRestoreAndServices) {
  dir_.Put("fw", "changed\n");
  dir_.Put("inc.nft", "new include\n");
  systemDevicePolicyBackup b;
  b.Kind = "access";
  // Three entries: an existing file to put back with mode 0640, a file created since the snapshot,
  // which must be removed, and one that never existed, whose absence is not an error.
  b.Files = {{.Path = dir_.file("fw"), .Data = "old\n", .Mode = 0640, .Exists = true},
             {.Path = dir_.file("inc.nft"), .Data = "", .Mode = 0, .Exists = false},
             {.Path = dir_.file("gone"), .Data = "", .Mode = 0, .Exists = false}};
  auto store = Store();
  ASSERT_THAT(store.Restore(Context::Background(), &b), IsOk());
  EXPECT_EQ(ReadFile(dir_.file("fw")).value_or(""), "old\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("fw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("inc.nft")));
  // An access restore reloads the config and then restarts the firewall, in that order.
  EXPECT_THAT(runner_->Calls(), ElementsAre("reload_config", "/etc/init.d/firewall restart"));

  // A failing reload fails the restore although the restart succeeds.
  auto runner = std::make_shared<fakes::FakeCommandRunner>();
  // Scripts a failing exit for reload_config only; the restart still answers with success.
  runner->Answer("reload_config", {.out = "", .err = "", .status = Fail("exit status 1")});
  // A static restore restarts dnsmasq instead of the firewall.
  b.Kind = "static";
  systemDevicePolicyStore failing(inventory_, nullptr, lan_.Services(), runner);
  EXPECT_THAT(failing.Restore(Context::Background(), &b), ErrorIs("restore policy services: exit status 1"));
  // The restart still runs after the failed reload; the reload's failure alone decides the result.
  EXPECT_THAT(runner->Calls(), ElementsAre("reload_config", "/etc/init.d/dnsmasq restart"));

  // A file that cannot be written (its directory is a file) stops the
  // restore at once: the later files stay, no service runs.
  auto quiet = std::make_shared<fakes::FakeCommandRunner>();
  dir_.Put("later", "later\n");
  // fw is a regular file, so fw/x cannot be created beneath it.
  b.Files = {{.Path = dir_.file("fw/x"), .Data = "z", .Mode = 0600, .Exists = true},
             {.Path = dir_.file("later"), .Data = "", .Mode = 0, .Exists = false}};
  systemDevicePolicyStore blocked(inventory_, nullptr, lan_.Services(), quiet);
  EXPECT_FALSE(blocked.Restore(Context::Background(), &b));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("later")));
  EXPECT_TRUE(quiet->Calls().empty());
}

}  // namespace
}  // namespace tl::devicepolicy
