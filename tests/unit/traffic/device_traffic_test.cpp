/*
 * Tests DeviceTrafficModule, which joins the device inventory with a sampler's per-address
 * snapshot into one report item per device. FakeSampler returns a snapshot the test fills in and
 * can run a hook mid-sample. The DeviceTraffic fixture wires it, a fake inventory and a fake clock
 * into one module. Across Snapshot calls the module keeps per-address baselines and per-device
 * totals, so byte counts grow only by increases seen while an address belongs to a device. Those
 * states expire after ten minutes unseen and are limited to 2,048. Health and every item's state
 * follow from the snapshot's error, sample count and age.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "json/record.h"
#include "traffic/device_traffic.h"

namespace tl::traffic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Sample counts calls, runs during (if set) and then returns snap as it stands, so a test shapes
// the next report by editing snap.
class FakeSampler : public DeviceTrafficSampler {
 public:
  LanStatsSnapshot Sample(const Context&) override {
    ++calls;
    if (during) during();
    return snap;
  }
  // A host with sampler counters and one finished slot (newest speeds).
  void Host(const std::string& ip, int64_t tx_bytes, int64_t rx_bytes, int64_t conns = 1, int64_t tx_avg = 0,
            int64_t rx_avg = 0) {
    // The host's byte counters and connection count come from the arguments; its time is the
    // snapshot's and its slot list starts empty.
    LanHostRet h{ip, {}, tx_bytes, rx_bytes, conns, snap.sampled_at};
    // A slot is added only when an average is given. It spans the 3 s before the sample time, and
    // its last two figures are the tx and rx averages the module reports as upload and download
    // speeds.
    if (tx_avg || rx_avg) {
      h.items.push_back(std::make_shared<const NetworkStatisticsItem>(
          NetworkStatisticsItem{snap.sampled_at - 3s, snap.sampled_at, 0, 0, tx_avg, rx_avg, {}}));
    }
    snap.hosts.push_back(std::move(h));
  }
  LanStatsSnapshot snap;
  std::function<void()> during;
  int calls = 0;
};

class DeviceTraffic : public ::testing::Test {
 protected:
  // Every test starts with a sample time of now and 5 samples; ReportShape lowers samples to 1 to
  // see warming_up.
  void SetUp() override {
    sampler_->snap.sampled_at = clock_.Now();
    sampler_->snap.samples = 5;
  }
  // The sampler's counters for the next snapshot (replacing the hosts).
  void Counters(std::vector<std::tuple<std::string, int64_t, int64_t>> hosts) {
    // The previous hosts are dropped, and each new one gets the current clock time, one connection
    // and no slot.
    sampler_->snap.hosts.clear();
    sampler_->snap.sampled_at = clock_.Now();
    for (auto& [ip, tx, rx] : hosts) sampler_->Host(ip, tx, rx);
  }
  // A missing id fails the test but returns an empty item, so the caller's remaining checks still
  // run.
  DeviceTrafficItem Item(const DeviceTrafficResponse& r, const std::string& id) {
    for (const auto& i : r.result->items) {
      if (i.device_id == id) return i;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  // Snap requires success. On failure it records the error and returns an empty response.
  DeviceTrafficResponse Snap() {
    auto r = module_.Snapshot(Context::Background());
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : DeviceTrafficResponse{};
  }

  FakeClock clock_;
  std::shared_ptr<FakeInventory> inventory_ = std::make_shared<FakeInventory>();
  std::shared_ptr<FakeSampler> sampler_ = std::make_shared<FakeSampler>();
  // module_ is declared after the fakes, so members are built in order and they exist when it is
  // constructed.
  DeviceTrafficModule module_{inventory_, sampler_, clock_.clock()};
};

TEST_F(DeviceTraffic, ReportShape) {
  // Devices are listed out of order to show the report sorts by id. mac:cc has no addresses and
  // still gets an item of zeros.
  inventory_->devices = {Device("mac:bb", {"192.168.1.20"}), Device("mac:aa", {"192.168.1.10", "fd00::10"}),
                         Device("mac:cc", {})};
  sampler_->snap.samples = 1;
  sampler_->Host("192.168.1.10", 5000, 100, 2, 300, 400);
  sampler_->Host("fd00:0000:0000:0000:0000:0000:0000:0010", 0, 0, 3, 30, 40);
  // mac:aa sums both of its addresses: upload 300 + 30 = 330, download 400 + 40 = 440, connections
  // 2 + 3 = 5. The full-width IPv6 text still matches fd00::10. Both byte fields stay 0.
  auto text = json::Encode(json::ToValue(Snap()));
  ASSERT_TRUE(text);
  // Sorted by device id; the first look at an address only sets its baseline.
  EXPECT_EQ(*text,
            R"({"result":{"items":[)"
            R"({"deviceId":"mac:aa","uploadSpeed":330,"downloadSpeed":440,"uploadBytes":0,"downloadBytes":0,"connectionCount":5,"state":"warming_up","sampledAt":"2026-01-01T00:00:00Z"},)"
            R"({"deviceId":"mac:bb","uploadSpeed":0,"downloadSpeed":0,"uploadBytes":0,"downloadBytes":0,"connectionCount":0,"state":"warming_up","sampledAt":"2026-01-01T00:00:00Z"},)"
            R"({"deviceId":"mac:cc","uploadSpeed":0,"downloadSpeed":0,"uploadBytes":0,"downloadBytes":0,"connectionCount":0,"state":"warming_up","sampledAt":"2026-01-01T00:00:00Z"}],)"
            R"("health":{"state":"warming_up"}}})");

  sampler_->snap.sampled_at = SysTime{};  // no sample time: "sampledAt" left out
  auto r = Snap();
  json::Value v = json::ToValue(r.result->items.at(0));
  EXPECT_FALSE(v.contains("sampledAt"));
  // With no sample time and one sample, health stays warming_up.
  EXPECT_EQ(r.result->health.state, "warming_up");
}

TEST_F(DeviceTraffic, Health) {
  struct Case {
    const char* name;
    std::optional<Error> err;
    int64_t samples;
    std::optional<std::chrono::seconds> age;  // none: no sample time
    const char* state;
    std::vector<std::string> reasons;
  };
  // Ages are measured against the fake clock. At 10 s the sample is still ready; at 11 s it is
  // stale with sample_stale. No sample time or a single sample gives warming_up. A sample error
  // gives partial with conntrack_unavailable whatever the samples or age. Every item copies the
  // health state.
  const Case cases[] = {
      {"sample error wins", Error("open /proc/net/nf_conntrack: No such file or directory"), 9, 1s, "partial",
       {"conntrack_unavailable"}},
      {"one sample", std::nullopt, 1, 1s, "warming_up", {}},
      {"no sample time", std::nullopt, 3, std::nullopt, "warming_up", {}},
      {"exactly 10 s", std::nullopt, 2, 10s, "ready", {}},
      {"11 s", std::nullopt, 2, 11s, "stale", {"sample_stale"}},
  };
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sampler_->snap.err = c.err;
    sampler_->snap.samples = c.samples;
    sampler_->snap.sampled_at = c.age ? clock_.Now() - *c.age : SysTime{};
    sampler_->snap.hosts.clear();
    sampler_->Host("192.168.1.10", 0, 0, 4, 10, 20);
    auto r = Snap();
    EXPECT_EQ(r.result->health.state, c.state);
    EXPECT_EQ(r.result->health.reasons, c.reasons);
    ASSERT_EQ(r.result->items.size(), 1u);
    EXPECT_EQ(r.result->items[0].state, c.state);
    EXPECT_EQ(r.result->items[0].connection_count, 4);  // figures from whatever hosts came
  }
}

TEST_F(DeviceTraffic, CountsOnlyGrowthOfTheOwnedAddress) {
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"}), Device("mac:bb", {})};
  struct Step {
    const char* what;
    int64_t tx;
    std::vector<devices::DeviceInventoryItem> devices;  // empty: unchanged
    int64_t want_a, want_b;
  };
  // tx goes 5,000 to 8,000 (+3,000), falls to 1,000 (adds nothing, but becomes the new base), then
  // rises to 1,500 (+500, total 3,500). At the move to mac:bb neither device gains. mac:bb then
  // counts 9,600 - 9,000 = 600 while mac:aa keeps 3,500.
  const Step steps[] = {
      {"first look sets the baseline", 5'000, {}, 0, 0},
      {"growth is added", 8'000, {}, 3'000, 0},
      {"a fall adds nothing", 1'000, {}, 3'000, 0},
      {"growth from the lower value", 1'500, {}, 3'500, 0},
      {"moved to B: nothing for B", 9'000, {Device("mac:aa", {}), Device("mac:bb", {"192.168.1.10"})}, 3'500, 0},
      {"B counts from its baseline", 9'600, {}, 3'500, 600},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (!s.devices.empty()) inventory_->devices = s.devices;
    clock_.Advance(3s);
    // rx is tx / 10, so download totals must equal upload totals over ten, e.g. 3,500 to 350.
    Counters({{"192.168.1.10", s.tx, s.tx / 10}});
    auto r = Snap();
    EXPECT_EQ(Item(r, "mac:aa").upload_bytes, s.want_a);
    EXPECT_EQ(Item(r, "mac:bb").upload_bytes, s.want_b);
    EXPECT_EQ(Item(r, "mac:aa").download_bytes, s.want_a / 10);
  }
}

TEST_F(DeviceTraffic, AnAddressClaimedByTwoDevices) {
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"}), Device("mac:bb", {"192.168.1.10"})};
  // Both claimants still show the address's speed and connections, but neither builds up bytes
  // over three growing samples.
  for (int64_t tx : {1'000, 2'000, 3'000}) {
    clock_.Advance(3s);
    sampler_->snap.hosts.clear();
    sampler_->Host("192.168.1.10", tx, 0, 2, 50, 60);
    auto r = Snap();
    for (const char* id : {"mac:aa", "mac:bb"}) {
      auto item = Item(r, id);
      EXPECT_EQ(item.upload_bytes, 0) << id;  // the owner flips twice per report
      EXPECT_EQ(item.upload_speed, 50) << id;
      EXPECT_EQ(item.connection_count, 2) << id;
    }
  }
}

TEST_F(DeviceTraffic, StateExpiresAfterTenMinutesUnseen) {
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"})};
  Counters({{"192.168.1.10", 1'000, 0}});
  Snap();
  clock_.Advance(3s);
  Counters({{"192.168.1.10", 2'000, 0}});
  // 2,000 minus the 1,000 baseline.
  EXPECT_EQ(Item(Snap(), "mac:aa").upload_bytes, 1'000);

  // mac:aa leaves the inventory, so neither its total nor its address's state is touched from here
  // on; mac:zz adds a total of its own.
  inventory_->devices = {Device("mac:zz", {})};
  clock_.Advance(10min);  // exactly ten minutes: kept
  Snap();
  // At exactly ten minutes, two totals (mac:aa and mac:zz) and the one address state remain. One
  // second later mac:aa and the address are dropped, leaving mac:zz.
  EXPECT_EQ(module_.Diagnostics().total_states, 2);
  EXPECT_EQ(module_.Diagnostics().address_states, 1);
  clock_.Advance(1s);
  Snap();
  auto d = module_.Diagnostics();
  EXPECT_EQ(d.total_states, 1);
  EXPECT_EQ(d.address_states, 0);

  // Back again: its totals restart, and the address's counters are a new baseline.
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"})};
  Counters({{"192.168.1.10", 5'000, 0}});
  EXPECT_EQ(Item(Snap(), "mac:aa").upload_bytes, 0);
}

TEST_F(DeviceTraffic, LimitsDropTheLeastRecentlyTouchedThenTheSmallerKey) {
  char id[16];
  inventory_->devices = {Device("dev-0000", {"192.168.1.10"}), Device("dev-0001", {"192.168.1.11"})};
  // The first snapshot sets both baselines and the second adds 100 to each device.
  Counters({{"192.168.1.10", 0, 0}, {"192.168.1.11", 0, 0}});
  Snap();
  clock_.Advance(3s);
  Counters({{"192.168.1.10", 100, 0}, {"192.168.1.11", 100, 0}});
  Snap();

  std::vector<devices::DeviceInventoryItem> many;
  // 2,049 address-less devices, dev-0000 to dev-2048, push the totals past the 2,048 limit. Every
  // device still gets an item, but one total is dropped.
  for (int i = 0; i < 2049; ++i) {
    std::snprintf(id, sizeof id, "dev-%04d", i);
    many.push_back(Device(id, {}));
  }
  inventory_->devices = many;
  clock_.Advance(3s);
  auto r = Snap();
  EXPECT_EQ(r.result->items.size(), 2049u);
  EXPECT_EQ(module_.Diagnostics().total_states, 2048);

  // All were touched at the same time: the smallest key went.
  inventory_->devices = {Device("dev-0000", {"192.168.1.10"}), Device("dev-0001", {"192.168.1.11"})};
  clock_.Advance(3s);
  r = Snap();
  // dev-0000's total was the one dropped, so it restarts at 0, while dev-0001 keeps its 100.
  EXPECT_EQ(Item(r, "dev-0000").upload_bytes, 0);
  EXPECT_EQ(Item(r, "dev-0001").upload_bytes, 100);
}

TEST_F(DeviceTraffic, ExpiryQueuesStayBounded) {
  std::vector<devices::DeviceInventoryItem> devs;
  for (int i = 0; i < 100; ++i) devs.push_back(Device("dev-" + std::to_string(i), {"192.168.1." + std::to_string(i)}));
  inventory_->devices = devs;
  // Each of the 200 snapshots touches 100 device and 100 address states. After every snapshot both
  // expiry queues must stay within kDeviceTrafficQueueRebuild, while all states survive.
  for (int i = 0; i < 200; ++i) {  // 20,000 touches of each map
    clock_.Advance(3s);
    Snap();
    auto [addresses, totals] = module_.ExpiryQueueLengths();
    ASSERT_LE(addresses, kDeviceTrafficQueueRebuild);
    ASSERT_LE(totals, kDeviceTrafficQueueRebuild);
  }
  EXPECT_EQ(module_.Diagnostics().total_states, 100);
  EXPECT_EQ(module_.Diagnostics().address_states, 100);
}

TEST_F(DeviceTraffic, FailuresLeaveTheStateAlone) {
  inventory_->devices = {Device("mac:aa", {"192.168.1.10"})};

  // An inventory error is returned as is, before the sampler is ever called.
  inventory_->err = Error("device inventory source is unavailable");
  auto r = module_.Snapshot(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "device inventory source is unavailable");
  EXPECT_EQ(sampler_->calls, 0);
  inventory_->err.reset();

  Context ctx = Context::WithCancel(Context::Background());
  // during cancels the context inside Sample. The module reports the cancellation after sampling
  // and records no state.
  sampler_->during = [&] { ctx.Cancel(); };
  r = module_.Snapshot(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "context canceled");
  auto d = module_.Diagnostics();
  EXPECT_EQ(d.total_states, 0);
  EXPECT_EQ(d.address_states, 0);

  // A module with no sampler, and the free functions given a null module, return the unavailable
  // error. Diagnostics of a null module are zeros with both limits at 2,048.
  DeviceTrafficModule blind(inventory_, nullptr);
  EXPECT_EQ(blind.Snapshot(Context::Background()).error().text(), "device traffic module is unavailable");
  EXPECT_EQ(DeviceTrafficSnapshot(nullptr, Context::Background()).error().text(),
            "device traffic module is unavailable");
  auto none = json::Encode(json::ToValue(DeviceTrafficDiagnostics(nullptr)));
  EXPECT_EQ(*none, R"({"addressStates":0,"totalStates":0,"addressLimit":2048,"totalLimit":2048})");
}

TEST(LanStatsDeviceTrafficSampler, OverTheSampler) {
  LanStatsDeviceTrafficSampler missing(nullptr);
  EXPECT_EQ(missing.Sample(Context::Background()).err->text(), "LAN traffic sampler is unavailable");

  FakeClock clock;
  auto ct = std::make_shared<FakeConntrack>();
  ct->SetFlows({Flow("192.168.1.10", "8.8.8.8", 100, 0)});
  LanStatsOptions o;
  o.clock = clock.clock();
  o.tick = 1h;
  o.prefix_reader = [](const Context&) -> Result<std::vector<devices::IPPrefix>> {
    return std::vector{Prefix("192.168.1.0", 24)};
  };
  o.dial = ct->Dialer();
  LanStatsDeviceTrafficSampler adapter(std::make_shared<LanStats>(o));
  Context done = Context::WithCancel(Context::Background());
  done.Cancel();
  EXPECT_EQ(adapter.Sample(done).err->text(), "context canceled");
  auto snap = adapter.Sample(Context::Background());
  ASSERT_EQ(snap.hosts.size(), 1u);
  EXPECT_EQ(snap.hosts[0].ip, "192.168.1.10");
  // samples is 1 after this call, so the call with a canceled context took no sample.
  EXPECT_EQ(snap.samples, 1);
}

}  // namespace
}  // namespace tl::traffic
