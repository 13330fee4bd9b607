// Group batches against changes made while they run, on the real device
// policy module and store and the real traffic insights module over
// temporary directories. A batch is held inside its reload step (after its
// snapshots and writes, before its restore) while another thread changes a
// device; the other change must wait for the batch, then land, whether the
// batch commits or rolls back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "common/temp_dir.h"
#include "devicepolicy/device_policy.h"
#include "devicepolicy/device_policy_store.h"
#include "devicepolicy/group_applier.h"
#include "fakes.h"
#include "fakes/devices/fake_inventory.h"
#include "fakes/dhcp/fake_dhcp_write_port.h"
#include "fakes/policystore/fake_device_restrictions.h"
#include "fakes/ports/fake_command_runner.h"
#include "policystore/device_restriction.h"
#include "traffic/traffic_insights.h"

namespace tl::devicepolicy {
namespace {

using namespace std::chrono_literals;
using tl::testing::TempDir;

// Far longer than any step takes; only a lock cycle reaches it.
constexpr auto kStuck = 30s;
// How long a change that must wait is watched not to finish.
constexpr auto kWatch = 200ms;

constexpr const char* kMacA = "AA:BB:CC:DD:EE:01";
constexpr const char* kMacB = "AA:BB:CC:DD:EE:02";
constexpr const char* kMacC = "AA:BB:CC:DD:EE:03";
std::string IdOf(const char* mac) { return std::string("mac:") + mac; }

// Stops a batch in its reload step until released, then answers ok or the
// failure given. The wait is bounded so that a failed test cannot hang.
class ReloadGate {
 public:
  explicit ReloadGate(bool fails) : fails_(fails) {}
  Status Hold() {
    std::unique_lock lk(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lk, kStuck, [&] { return released_; });
    return fails_ ? Status(Fail("firewall restart failed")) : Ok();
  }
  bool WaitEntered() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kStuck, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const bool fails_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// The result of work on another thread; a thread that never finishes is in
// a lock cycle and cannot be joined, so the run ends there.
template <class T>
T Settled(std::future<T>& f, const char* what) {
  if (f.wait_for(kStuck) != std::future_status::ready) {
    ADD_FAILURE() << what << " never finished: the locks form a cycle";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return f.get();
}

// The store the batch snapshots through, counting its snapshots.
class SnapshotCounter final : public devicePolicyStore {
 public:
  explicit SnapshotCounter(std::shared_ptr<devicePolicyStore> real) : real_(std::move(real)) {}
  Status Apply(const Context& ctx, const models::DevicePolicyApplyRequest& req,
               const models::DevicePolicy& current) override {
    return real_->Apply(ctx, req, current);
  }
  Result<std::shared_ptr<const devicePolicyBackup>> Backup(const Context& ctx, std::string_view kind,
                                                           std::span<const models::DevicePolicy> p) override {
    ++taken;
    return real_->Backup(ctx, kind, p);
  }
  Result<models::DevicePolicy> Get(const Context& ctx, std::string_view id) override { return real_->Get(ctx, id); }
  Result<DevicePolicyRulesResult> ListRules(const Context& ctx) override { return real_->ListRules(ctx); }
  Status Restore(const Context& ctx, const devicePolicyBackup* b) override { return real_->Restore(ctx, b); }
  std::atomic<int> taken = 0;

 private:
  const std::shared_ptr<devicePolicyStore> real_;
};

devices::DeviceInventoryItem Device(const char* mac, std::string ip) {
  devices::DeviceInventoryItem d;
  d.device_id = IdOf(mac);
  d.display_name = "Laptop";
  d.mac = mac;
  d.addresses.current = {{.family = 4, .address = std::move(ip), .primary = true}};
  return d;
}

// Three known devices, the firewall in a temporary configuration directory,
// the device policy module over the system store, the insights (which block
// through that module) and the applier over all three. The firewall
// restarts of single changes are counted, nothing runs.
struct Rig {
  static constexpr const char* kFirewall = "config defaults\n\toption forward 'REJECT'\n";
  Rig() {
    config.Put("firewall", kFirewall);
    inventory->devices = {Device(kMacA, "192.168.1.20"), Device(kMacB, "192.168.1.21"), Device(kMacC, "192.168.1.22")};
  }
  // Whether the firewall configuration holds the device's block rule.
  bool Blocked(const char* mac) const {
    Result<bool> access = policystore::readDeviceAccessPolicyAt(config.path(), mac);
    EXPECT_TRUE(access) << access.error().text();
    return access && !*access;
  }

  TempDir config{"group-batch-config"};
  TempDir state{"group-batch-state"};
  // The single changes' firewall restarts are counted here; the batch's
  // reload is the batch steps' own.
  std::shared_ptr<fakes::FakeDeviceRestrictions> restrictions =
      std::make_shared<fakes::FakeDeviceRestrictions>(config.path());
  std::shared_ptr<testing::FakeGroupBatchSystem> batch_steps =
      std::make_shared<testing::FakeGroupBatchSystem>(restrictions);
  std::shared_ptr<tl::testing::FakeInventory> inventory = std::make_shared<tl::testing::FakeInventory>();
  testing::FakeLanServices lan;
  std::shared_ptr<systemDevicePolicyStore> store = std::make_shared<systemDevicePolicyStore>(
      inventory, nullptr, lan.Services(), std::make_shared<fakes::FakeCommandRunner>(), restrictions);
  std::shared_ptr<DevicePolicyModule> policy = std::make_shared<DevicePolicyModule>(store);
  std::shared_ptr<traffic::TrafficInsightsModule> insights = std::make_shared<traffic::TrafficInsightsModule>(
      traffic::TrafficInsightsFileStore(state.file("insights.json")), traffic::TrafficInsightsOptions{.policy = policy});
  std::shared_ptr<SnapshotCounter> snapshots = std::make_shared<SnapshotCounter>(store);
  defaultGroupPolicyApplier applier{
      policy, nullptr, insights, snapshots,
      groupBatchPorts{.system = batch_steps, .dhcp_write = std::make_shared<fakes::FakeDhcpWritePort>()}};
};

EffectiveGroupPolicy Blocking(const char* mac) {
  EffectiveGroupPolicy p;
  p.device_id = IdOf(mac);
  p.network_access = false;
  p.managed = {"access"};
  p.sources = {"group:kids"};
  return p;
}

traffic::DeviceTrafficResponse Report(const char* mac, int64_t up, int64_t down) {
  traffic::DeviceTrafficResponse r;
  r.result.emplace().items.push_back(
      {.device_id = IdOf(mac), .upload_bytes = up, .download_bytes = down, .state = "ready"});
  return r;
}

// A single-device block started while a batch blocking another device holds
// the firewall waits for the batch, then is written: after a commit both
// blocks stand; after a rollback the single change survives the restore.
TEST(GroupBatchLocks, ASingleApplyWaitsForTheBatchAndSurvivesIt) {
  for (bool reload_fails : {false, true}) {
    SCOPED_TRACE(reload_fails ? "the batch rolls back" : "the batch commits");
    const Context ctx = Context::Background();
    Rig rig;
    ReloadGate gate(reload_fails);
    rig.batch_steps->on_reload = [&](const Context&, const std::vector<std::string>&) { return gate.Hold(); };

    auto batch = std::async(std::launch::async, [&] {
      return rig.applier.ApplyBatch(ctx, {Blocking(kMacA)}, std::chrono::system_clock::now());
    });
    ASSERT_TRUE(gate.WaitEntered()) << "the batch never reached its reload";
    auto single = std::async(std::launch::async, [&] {
      return rig.policy->Apply(ctx, {.device_id = IdOf(kMacB), .kind = "access",
                                      .access = models::DeviceAccessPolicy{.network_access = false}});
    });
    EXPECT_TRUE(single.wait_for(kWatch) == std::future_status::timeout) << "written while the batch held the firewall";
    gate.Release();

    DeviceGroupBatchResult r = Settled(batch, "the batch");
    Result<models::DevicePolicyResponse> applied = Settled(single, "the single apply");
    EXPECT_EQ(r.status, reload_fails ? "failed" : "all_success");
    ASSERT_TRUE(applied && applied->result) << (applied ? "no result" : applied.error().text());
    EXPECT_FALSE(applied->result->error) << applied->result->error->message;
    EXPECT_EQ(rig.Blocked(kMacA), !reload_fails);
    EXPECT_TRUE(rig.Blocked(kMacB));
    EXPECT_EQ(rig.restrictions->Restarts(), 1) << "the single change restarts the firewall itself";
  }
}

// A quota block enforced while a batch that sets quotas (and blocks another
// device) is held: the enforcement waits, does not deadlock with the batch's
// quota restore, and its block stands in the firewall and the quota runtime
// whether the batch commits or rolls back.
TEST(GroupBatchLocks, AQuotaBlockDuringAQuotaBatchIsNeitherStuckNorLost) {
  for (bool reload_fails : {false, true}) {
    SCOPED_TRACE(reload_fails ? "the batch rolls back" : "the batch commits");
    const Context ctx = Context::Background();
    Rig rig;
    auto set = rig.insights->SetQuota(
        ctx, {.device_id = IdOf(kMacC), .enabled = true, .period = "daily", .limit_bytes = 1000, .action = "block"});
    ASSERT_TRUE(set && set->result && !set->result->error);
    ASSERT_TRUE(rig.insights->Record(ctx, Report(kMacC, 100, 100)));  // the counters' baseline
    ReloadGate gate(reload_fails);
    rig.batch_steps->on_reload = [&](const Context&, const std::vector<std::string>&) { return gate.Hold(); };

    EffectiveGroupPolicy a = Blocking(kMacA);
    a.managed = {"access", "quota"};
    a.quota = {.enabled = true, .period = "daily", .limit_bytes = 1 << 30, .action = "notify"};
    auto batch = std::async(std::launch::async,
                            [&] { return rig.applier.ApplyBatch(ctx, {a}, std::chrono::system_clock::now()); });
    ASSERT_TRUE(gate.WaitEntered()) << "the batch never reached its reload";
    auto over = std::async(std::launch::async, [&] { return rig.insights->Record(ctx, Report(kMacC, 5000, 5000)); });
    EXPECT_TRUE(over.wait_for(kWatch) == std::future_status::timeout) << "enforced while the batch held the firewall";
    gate.Release();

    DeviceGroupBatchResult r = Settled(batch, "the batch");
    Status recorded = Settled(over, "the quota enforcement");
    EXPECT_EQ(r.status, reload_fails ? "failed" : "all_success");
    EXPECT_TRUE(recorded) << recorded.error().text();
    EXPECT_EQ(rig.Blocked(kMacA), !reload_fails);
    EXPECT_TRUE(rig.Blocked(kMacC));
    Result<traffic::TrafficInsightsDocument> doc = rig.insights->DocumentCopy();
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_TRUE(doc->quota_runtime[IdOf(kMacC)].blocked);
    EXPECT_EQ(doc->quotas.count(IdOf(kMacA)), reload_fails ? 0u : 1u) << "the batch's quota kept or restored";
  }
}

// The quotas of a quota-only batch are counted together against the
// insights' capacity: one above it refuses the whole batch before anything
// is snapshotted or written.
TEST(GroupBatchLocks, AQuotaOnlyBatchAboveTheQuotaCapacity) {
  for (size_t n : {traffic::kTrafficQuotaLimit, traffic::kTrafficQuotaLimit + 1}) {
    SCOPED_TRACE(n);
    Rig rig;
    std::vector<EffectiveGroupPolicy> policies(n);
    for (size_t i = 0; i < n; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "mac:02:00:00:00:%02x:%02x", static_cast<unsigned>(i / 256 % 256),
                    static_cast<unsigned>(i % 256));
      policies[i].device_id = id;
      policies[i].managed = {"quota"};
      policies[i].quota = {.enabled = true, .period = "monthly", .limit_bytes = 1000, .action = "block"};
    }
    DeviceGroupBatchResult r = rig.applier.ApplyBatch(Context::Background(), policies, std::chrono::system_clock::now());
    EXPECT_EQ(rig.snapshots->taken, 0) << "a quota-only batch snapshots no file";
    EXPECT_EQ(rig.config.Read("firewall"), Rig::kFirewall);
    EXPECT_THAT(rig.config.List(), ::testing::ElementsAre("firewall"));
    EXPECT_EQ(rig.restrictions->Restarts(), 0);
    EXPECT_TRUE(r.reloads.empty());
    ASSERT_EQ(r.items.size(), n);
    if (n > traffic::kTrafficQuotaLimit) {
      EXPECT_EQ(r.status, "failed");
      EXPECT_EQ(r.failed, static_cast<int64_t>(n));
      for (const DeviceGroupBatchItem& item : r.items) {
        ASSERT_EQ(item.status + " " + item.reason, "failed quota_batch_failed: traffic quota limit reached");
      }
      EXPECT_FALSE(rig.state.Exists("insights.json"));
    } else {
      EXPECT_EQ(r.status, "all_success");
      Result<std::map<std::string, traffic::TrafficQuota>> quotas = rig.insights->Quotas();
      ASSERT_TRUE(quotas);
      EXPECT_EQ(quotas->size(), n);
    }
  }
}

}  // namespace
}  // namespace tl::devicepolicy
