#include "service/service_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/no_destroy.h"
#include "core/no_wait.h"
#include "devicepolicy/rate_limit_settings.h"
#include "devicepolicy/device_policy.h"
#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "devices/network_audit.h"
#include "devicepolicy/device_groups.h"
#include "devicepolicy/network_policy.h"
#include "dhns/server.h"
#include "gateway/floating_gateway.h"
#include "gateway/gateway_policy.h"
#include "journal/task_journal.h"
#include "ratelimit/migration.h"
#include "modules/dhns/backend.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/backend.h"
#include "modules/lancontrol/lan_dhcp_settings.h"
#include "dhcp/router_context.h"
#include "net/http_client.h"
#include "logger/logger.h"
#include "service/startup.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"
#include "traffic/traffic_insights.h"
#include "uci/uci.h"
#include "common/temp_dir.h"

namespace tl::service {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TempDir = tl::testing::TempDir;

// Debug lines of the process logger (only "service" debugs in this program).
class DebugLines {
 public:
  static DebugLines& Get() {
    // The logger keeps its handler for the life of the process.
    static NoDestroy<DebugLines> d;
    static const bool added = [] {
      logger::Default().AddHandler(logger::LogLevel::kDebug, [](logger::LogLevel, std::string_view text) {
        std::lock_guard lock(d.value.mu_);
        d.value.lines_.emplace_back(text);
      });
      return true;
    }();
    (void)added;
    return d.value;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A source with one device, so the inventory never reads the router.
class OneDevice : public devices::DeviceInventorySource {
 public:
  devices::DeviceInventorySourceSnapshot Read(const Context&) override {
    devices::DeviceInventorySourceSnapshot s;
    s.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
    return s;
  }
};

// An inventory over that source, its files in dir.
std::shared_ptr<devices::DeviceInventoryModule> OneDeviceInventory(const TempDir& dir) {
  devices::DeviceInventoryOptions o;
  o.source = std::make_shared<OneDevice>();
  o.history_path = dir.file("history.json");
  o.manual_path = dir.file("manual.json");
  return std::make_shared<devices::DeviceInventoryModule>(o);
}

// Insights on a file in dir, over the given device policy module.
std::shared_ptr<traffic::TrafficInsightsModule> InsightsIn(const TempDir& dir,
                                                          std::shared_ptr<ports::DevicePolicyPort> policy) {
  return std::make_shared<traffic::TrafficInsightsModule>(traffic::TrafficInsightsFileStore(dir.file("insights.json")),
                                                          traffic::TrafficInsightsOptions{.policy = std::move(policy)});
}

struct BatchCall {
  std::vector<std::string> commands;
  unsigned timeout;
  bool operator==(const BatchCall&) const = default;
};

// A back end over a temporary root: /sys, the configuration directory and the
// probe's pid file all live there; commands are recorded, not run.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_config_dir_ = uci::ConfigDir();
    uci::SetConfigDir(dir_.file("etc/config"));
    fs::create_directories(dir_.file("etc/config"));
    logger::Default().SetDebug("service", true);
    Log();
    DebugLines::Get().Take();
  }
  void TearDown() override {
    uci::SetConfigDir(saved_config_dir_);
    logger::Default().SetDebug("service", false);
  }

  BackendEnv Env() {
    BackendEnv env = DefaultBackendEnv();
    env.root = dir_.path();
    env.shell = [](const std::string&) -> Result<std::string> { return Fail("no platform tool here"); };
    env.batch_run = [this](const Context&, const std::vector<std::string>& commands, unsigned timeout) -> Status {
      calls_.push_back({commands, timeout});
      return Fail("exit status 1");  // failures of these commands are ignored
    };
    env.pid_exists = [this](int64_t pid) -> Result<bool> {
      if (pid == 666) return Fail("cannot tell");
      return live_pids_.contains(pid);
    };
    env.probe_pid_file = dir_.file("tmp/run/udhns.pid");
    env.on_step = [this](std::string_view step) { steps_.emplace_back(step); };
    // No radio family registered: the inventory's selector finds none.
    env.wifi_registry = std::make_shared<wifi::WifiRegistry>(nullptr);
    env.new_device_inventory = [this](devices::WifiSelector select_wifi) {
      built_.push_back("deviceInventory");
      EXPECT_FALSE(select_wifi()) << "an empty registry knows no radio family";
      devices::DeviceInventoryOptions o;
      o.source = std::make_shared<OneDevice>();
      o.history_path = dir_.file("tmp/history.json");
      o.manual_path = dir_.file("etc/tessalune/manual-devices.json");
      o.persist_history = [](const std::string&, std::string_view) { return Ok(); };
      return std::make_shared<devices::DeviceInventoryModule>(o);
    };
    env.new_task_journal = [this] {
      built_.push_back("taskTransactions");
      return journal::TaskTransactionJournal::NewFile({.path = dir_.file("etc/tessalune/task-transactions-v1.json")});
    };
    env.new_device_policy = [this](std::shared_ptr<devices::DeviceInventoryModule> inv,
                                   std::shared_ptr<gateway::GatewayPolicyModule> gw,
                                   std::shared_ptr<journal::TaskTransactionJournal> j) {
      built_.push_back("devicePolicy");
      EXPECT_TRUE(inv && gw && j);
      return devicepolicy::NewDevicePolicyModuleWithRateLimit(std::move(inv), gw.get(), {}, std::move(j));
    };
    env.new_traffic_insights = [this](std::shared_ptr<ports::DevicePolicyPort> policy) {
      insights_policy_ = policy;
      return std::make_shared<traffic::TrafficInsightsModule>(
          traffic::TrafficInsightsFileStore(dir_.file("etc/tessalune/traffic-insights.json")),
          traffic::TrafficInsightsOptions{.policy = std::move(policy)});
    };
    env.new_network_audit = [this] {
      return std::make_shared<devices::NetworkAuditModule>(
          devices::NetworkAuditOptions{.path = dir_.file("etc/tessalune/network-audit.json")});
    };
    env.new_floating_gateway = [this](std::shared_ptr<gateway::GatewayPolicyModule> gw) {
      built_.push_back("floatingGateway");
      EXPECT_TRUE(gw) << "over the back end's gateway module";
      return gateway::NewDefaultFloatingGatewayModule(std::move(gw));
    };
    // No sampler task in unit tests: device traffic reports it unavailable.
    env.new_lan_stats = [this] {
      built_.push_back("lstats");
      return std::shared_ptr<traffic::LanStats>();
    };
    // Nor a ticking bus.
    env.new_dhns_server = [this] {
      ++dhns_servers_;
      return dhns::NewDhnsServer(dhns::DhnsServerOptions{.ticker = false});
    };
    return env;
  }

  void SetSwitch(const std::string& option_lines) {
    dir_.Put("etc/config/tessalune", "config tessalune 'main'\n" + option_lines);
  }

  TempDir dir_;
  std::string saved_config_dir_;
  std::vector<std::string> built_;  // modules made by the factories, in order
  std::shared_ptr<ports::DevicePolicyPort> insights_policy_;  // what the insights were handed
  int dhns_servers_ = 0;
  std::vector<BatchCall> calls_;
  std::set<int64_t> live_pids_;
  std::vector<std::string> steps_;
};

const BatchCall kStopNamespace{{"killall startdhns", "ip netns exec dhns ip addr flush dev dheth1"}, 5};

// The pointer a factory handed out, kept under a name.
template <class F>
void Capture(F& factory, std::map<std::string, const void*>& made, std::string name) {
  factory = [inner = factory, &made, name](auto&&... args) {
    auto m = inner(std::forward<decltype(args)>(args)...);
    made[name] = m.get();
    return m;
  };
}

// On a back end NewServiceBackend made, every accessor hands out the very
// object the construction made, and a second call the same one: nothing is
// built after construction.
TEST_F(BackendTest, AccessorsBuildNothingAfterConstruction) {
  BackendEnv env = Env();
  std::map<std::string, const void*> made;
  Capture(env.new_device_inventory, made, "deviceInventory");
  Capture(env.new_task_journal, made, "taskTransactions");
  Capture(env.new_device_classification, made, "deviceClassification");
  Capture(env.new_device_profile, made, "deviceProfile");
  Capture(env.new_gateway_policy, made, "gatewayPolicy");
  Capture(env.new_device_policy, made, "devicePolicy");
  Capture(env.new_rate_limit_settings, made, "rateLimitSettings");
  Capture(env.new_rate_limit_migration, made, "rateLimitMigration");
  Capture(env.new_floating_gateway, made, "floatingGateway");
  Capture(env.new_network_rules, made, "networkRules");
  Capture(env.new_lan_device_migration, made, "lanDeviceMigration");
  Capture(env.new_capability_actions, made, "capabilityActions");
  Capture(env.new_lan_dhcp_settings, made, "lanDHCPSettings");
  Capture(env.new_traffic_insights, made, "trafficInsights");
  Capture(env.new_device_groups, made, "deviceGroups");
  Capture(env.new_network_audit, made, "networkAudit");
  Capture(env.new_advanced_network, made, "advancedNetwork");
  auto b = NewServiceBackend(env);
  const std::map<std::string, const void*> constructed = made;
  SharedModules& m = b->modules();
  auto same = [&](const char* name, auto get) {
    SCOPED_TRACE(name);
    const void* first = get().get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get().get(), first);
    ASSERT_TRUE(constructed.contains(name));
    EXPECT_EQ(first, constructed.at(name));
  };
  same("deviceInventory", [&] { return m.deviceInventory(); });
  same("taskTransactions", [&] { return m.taskTransactionJournal(); });
  same("deviceClassification", [&] { return m.deviceClassificationModule(); });
  same("deviceProfile", [&] { return m.deviceProfileModule(); });
  same("gatewayPolicy", [&] { return m.gatewayPolicyModule(); });
  same("devicePolicy", [&] { return m.devicePolicyModule(); });
  same("rateLimitSettings", [&] { return m.rateLimitSettingsModule(); });
  same("rateLimitMigration", [&] { return m.rateLimitMigrationModule(); });
  same("floatingGateway", [&] { return m.floatingGatewayModule(); });
  same("networkRules", [&] { return m.networkRulesModule(); });
  same("lanDeviceMigration", [&] { return m.lanDeviceMigrationModule(); });
  same("capabilityActions", [&] { return m.capabilityActionModule(); });
  same("lanDHCPSettings", [&] { return m.lanDHCPSettingsModule(); });
  same("trafficInsights", [&] { return m.trafficInsightsModule(); });
  same("trafficInsights", [&] { return m.trafficInsightsForDeviceTraffic(); });
  same("deviceGroups", [&] { return m.deviceGroupsModule(); });
  same("networkAudit", [&] { return m.auditModule(); });
  same("advancedNetwork", [&] { return m.advancedNetworkModule(); });
  EXPECT_EQ(made, constructed) << "no factory ran after construction";
}

TEST_F(BackendTest, ConstructionOrderAndRecord) {
  auto b = NewServiceBackend(Env());
  // The temperature source first, the namespace link last.
  EXPECT_THAT(steps_, ElementsAre("thermalZone", "deviceInventory", "taskTransactions", "lstats", "st", "onlineCheckers", "record",
                                  "dhnsState", "deviceTraffic", "deviceClassification", "deviceProfile",
                                  "gatewayPolicy", "devicePolicy", "rateLimitSettings", "rateLimitMigration",
                                  "deviceNetworkPolicy", "floatingGateway", "networkRules", "lanDeviceMigration",
                                  "capabilityActions", "routerContext", "lanDHCPSettings", "trafficInsights",
                                  "deviceGroups", "networkAudit", "insightsAudit",
                                  "attachCollector", "advancedNetwork", "setupDhns"));
  ASSERT_TRUE(b->dhnsState());
  ASSERT_TRUE(b->modules().st());
  ASSERT_TRUE(b->modules().routerContext());
  // The device policy module with the one journal and its rate-limit
  // module; the insights block through it and collect from device traffic.
  auto policy = b->modules().devicePolicyModule();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy, b->modules().devicePolicyModule());
  EXPECT_EQ(policy->transactions(), b->modules().taskTransactionJournal());
  auto* store = dynamic_cast<devicepolicy::systemDevicePolicyStore*>(policy->store().get());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->HasRateLimit());
  EXPECT_EQ(insights_policy_, std::static_pointer_cast<ports::DevicePolicyPort>(policy));
  // The device network policy module over the same inventory, with the
  // one journal.
  auto network = b->modules().deviceNetworkPolicyModule();
  ASSERT_TRUE(network);
  EXPECT_EQ(network, b->modules().deviceNetworkPolicyModule());
  EXPECT_EQ(network->transactions(), b->modules().taskTransactionJournal());
  EXPECT_EQ(network->inventory(), std::static_pointer_cast<devices::DeviceInventorySnapshotter>(
                                      b->modules().deviceInventory()));
  ASSERT_TRUE(b->modules().trafficInsightsModule());
  EXPECT_EQ(b->modules().trafficInsightsModule(), b->modules().trafficInsightsForDeviceTraffic());
  // One journal object: the profile module keeps the back end's.
  ASSERT_TRUE(b->modules().deviceProfileModule()->journal());
  EXPECT_EQ(b->modules().deviceProfileModule()->journal(), b->modules().taskTransactionJournal());
  EXPECT_FALSE(b->modules().taskTransactionJournal()->in_memory());
  // The gateway module too, and it holds the one group store object.
  ASSERT_TRUE(b->modules().gatewayPolicyModule());
  EXPECT_EQ(b->modules().gatewayPolicyModule()->journal(), b->modules().taskTransactionJournal());
  ASSERT_TRUE(b->modules().groupStore());
  EXPECT_EQ(b->modules().gatewayPolicyModule()->groups(), b->modules().groupStore());
  // The rate-limit settings journal into the one journal; both rate-limit
  // modules are built here, never again by their accessors.
  auto settings = std::dynamic_pointer_cast<devicepolicy::RateLimitSettingsModule>(b->modules().rateLimitSettingsModule());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->journal(), b->modules().taskTransactionJournal());
  EXPECT_EQ(b->modules().rateLimitSettingsModule(), b->modules().rateLimitSettingsModule());
  ASSERT_TRUE(b->modules().rateLimitMigrationModule());
  EXPECT_EQ(b->modules().rateLimitMigrationModule(), b->modules().rateLimitMigrationModule());
  // The groups module is built here over that same store object.
  ASSERT_TRUE(b->modules().deviceGroupsModule());
  EXPECT_EQ(b->modules().deviceGroupsModule(), b->modules().deviceGroupsModule());
  EXPECT_EQ(b->modules().deviceGroupsModule()->fileStore(), b->modules().groupStore());
  // The floating gateway module is built here, never again by its accessor.
  ASSERT_TRUE(b->modules().floatingGatewayModule());
  EXPECT_EQ(b->modules().floatingGatewayModule(), b->modules().floatingGatewayModule());
  // So is the network rules module.
  ASSERT_TRUE(b->modules().networkRulesModule());
  EXPECT_EQ(b->modules().networkRulesModule(), b->modules().networkRulesModule());
  ASSERT_TRUE(b->modules().lanDeviceMigrationModule());
  EXPECT_EQ(b->modules().lanDeviceMigrationModule(), b->modules().lanDeviceMigrationModule());
  // The LAN DHCP settings journal into the same object.
  ASSERT_TRUE(b->modules().lanDHCPSettingsModule());
  EXPECT_EQ(b->modules().lanDHCPSettingsModule()->journal(), b->modules().taskTransactionJournal());
  // Built at construction; the accessor hands out that one.
  ASSERT_TRUE(b->modules().capabilityActionModule());
  EXPECT_EQ(b->modules().capabilityActionModule(), b->modules().capabilityActionModule());
  EXPECT_EQ(b->platform(), "amd64");
  EXPECT_EQ(b->httpClient().options().timeout, std::chrono::seconds(20));
  EXPECT_FALSE(b->httpClient().options().follow_redirects);
}

TEST_F(BackendTest, TemperatureChoiceIsLoggedOnTheServiceFacility) {
  dir_.Put("sys/class/hwmon/hwmon0/name", "it87\n");
  dir_.Put("sys/class/hwmon/hwmon0/temp1_input", "30000\n");
  dir_.Put("sys/class/hwmon/hwmon1/name", "\ncoretemp\n");
  dir_.Put("sys/class/hwmon/hwmon1/temp2_input", "51000\n");
  auto b = NewServiceBackend(Env());
  EXPECT_EQ(b->thermalZone().Describe(), "hwmon 1 2");
  EXPECT_EQ(*b->thermalZone().CPUTemperature(), 51);
  EXPECT_THAT(DebugLines::Get().Take(), ElementsAre("arch x86_64", "hwmonTemperature candidate it87 0 1",
                                                    "hwmonTemperature coretemp 1 2"));

  // Chosen once: a source that later fails reports the error when asked.
  fs::remove(dir_.file("sys/class/hwmon/hwmon1/temp2_input"));
  EXPECT_FALSE(b->thermalZone().CPUTemperature());
}

TEST_F(BackendTest, DhnsSwitchOnlyExactlyOne) {
  struct Case {
    const char* config;  // nullptr: no configuration file at all
    bool off;
  } cases[] = {
      {"\toption disable_dhns '1'\n", true},
      {"\tlist disable_dhns '0'\n\tlist disable_dhns '1'\n", true},  // its last value
      {"\toption disable_dhns 'true'\n", false},
      {"\toption disable_dhns 'yes'\n", false},
      {"\toption disable_dhns ''\n", false},
      {"\toption disable_dhns ' 1'\n", false},
      {"\tlist disable_dhns '1'\n\tlist disable_dhns '0'\n", false},
      {"\toption other '1'\n", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(no file)");
    if (c.config) {
      SetSwitch(c.config);
    } else {
      fs::remove(dir_.file("etc/config/tessalune"));
    }
    calls_.clear();
    dhns_servers_ = 0;
    auto b = NewServiceBackend(Env());
    EXPECT_EQ(b->DhnsDisabled(), c.off);
    // The link server exists exactly when the link is on, and the link
    // area's routes agree.
    EXPECT_EQ(b->dhnsServer() == nullptr, c.off);
    EXPECT_EQ(b->dhns().DhnsDisabled(), c.off);
    EXPECT_EQ(dhns_servers_, c.off ? 0 : 1);
    std::vector<std::string> lines = DebugLines::Get().Take();
    if (c.off) {
      // No pid file: exactly the two lines, in one batch, 5 s at most.
      EXPECT_THAT(calls_, ElementsAre(kStopNamespace));
      EXPECT_EQ(lines.back(), "disable DHNS");
    } else {
      EXPECT_THAT(calls_, IsEmpty());
      EXPECT_THAT(lines, ::testing::Not(::testing::Contains("disable DHNS")));
    }
  }
}

TEST_F(BackendTest, SwitchedOffStopsTheProbeNamedByThePidFile) {
  SetSwitch("\toption disable_dhns '1'\n");
  // 4242 is the probe; the other live pids were taken by something else
  // after the probe ended, or are a probe that died unreaped.
  live_pids_ = {4242, 4244, 4245};
  dir_.Put("proc/4242/stat", "4242 (udhcpc) S 1 4242 4242 0 -1\n");
  dir_.Put("proc/4244/stat", "4244 (sshd) S 1 4244 4244 0 -1\n");
  dir_.Put("proc/4245/stat", "4245 (udhcpc) Z 1 4245 4245 0 -1\n");
  struct Case {
    const char* pid_file;  // nullptr: no pid file
    std::vector<BatchCall> calls;
    bool file_left;
  } cases[] = {
      {"4242\n", {{{"kill 4242"}, 5}, kStopNamespace}, false},
      {"\n4243\n", {kStopNamespace}, false},  // gone: the stale file is removed, nothing killed
      {"4244", {kStopNamespace}, false},       // another program's pid now: left alone
      {"4245", {kStopNamespace}, false},       // a zombie is not signalled
      {"666", {kStopNamespace}, false},        // liveness unknown counts as not running
      {"0", {kStopNamespace}, true},
      {"-4242", {kStopNamespace}, true},
      {"4242 ; reboot", {kStopNamespace}, true},  // not a number: no pid, nothing run
      {nullptr, {kStopNamespace}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid_file ? c.pid_file : "(no pid file)");
    if (c.pid_file) dir_.Put("tmp/run/udhns.pid", c.pid_file);
    calls_.clear();
    auto b = NewServiceBackend(Env());
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(dir_.Exists("tmp/run/udhns.pid"), c.file_left);
    fs::remove(dir_.file("tmp/run/udhns.pid"));
  }
}

}  // namespace
}  // namespace tl::service

namespace tl::service {
namespace {

TEST_F(BackendTest, OneInventoryServedByTheAccessorAndTheRoutes) {
  auto b = NewServiceBackend(Env());
  EXPECT_EQ(built_, (std::vector<std::string>{"deviceInventory", "taskTransactions", "lstats", "devicePolicy",
                                              "floatingGateway"}));
  EXPECT_EQ(b->modules().deviceInventory(), b->modules().deviceInventory());
  b->modules().deviceClassificationModule();
  b->modules().deviceProfileModule();
  b->modules().taskTransactionJournal();
  b->modules().floatingGatewayModule();
  b->modules().devicePolicyModule();
  b->modules().advancedNetworkModule();
  EXPECT_EQ(built_.size(), 5u) << "accessors never rebuild a module built at construction";
  ASSERT_TRUE(b->modules().deviceTraffic());

  // A cached list whose sightings were not recorded yet is not answered
  // where waiting is not allowed (an I/O thread): recording may wait.
  ASSERT_TRUE(b->modules().deviceInventory()->Snapshot(Context::Background()));
  auto ready = b->lanControl().GetDeviceInventoryV2(NoWaitContext(Context::Background()));
  ASSERT_FALSE(ready);
  EXPECT_TRUE(IsWouldWait(ready.error())) << ready.error().text();

  auto list = b->lanControl().GetDeviceInventoryV2(Context::Background());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list.value()->result->devices.size(), 1u);
  EXPECT_EQ(list.value()->result->devices[0].device_id, "mac:aa:bb:cc:dd:ee:01");
  // The list went through the audit log: one first sighting, seen once.
  (void)b->lanControl().GetDeviceInventoryV2(Context::Background());
  auto events = b->modules().auditModule()->List("", 0);
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->result->events.size(), 1u);
  EXPECT_EQ(events->result->events[0].action, "new_device");
  EXPECT_EQ(events->result->events[0].device_id, "mac:aa:bb:cc:dd:ee:01");
  // Once recorded, the same list is answered without waiting.
  ready = b->lanControl().GetDeviceInventoryV2(NoWaitContext(Context::Background()));
  ASSERT_TRUE(ready) << ready.error().text();
  EXPECT_EQ(ready->get(), list->get());

  auto reply = b->lanControl().PostDeviceInventoryV2(Context::Background(), {.mac = "01:00:5e:00:00:01", .alias = ""});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "a valid unicast MAC address is required");
}

}  // namespace
}  // namespace tl::service

namespace tl::service {
namespace {

// The accessors on a SharedModules whose members are all missing: each builds
// what its module needs, in order, exactly once even when the first calls
// race, and links a new profile module to the one journal.
TEST(SharedModulesAccessors, BuildMissingMembersOnceInOrder) {
  TempDir dir;
  std::mutex mu;
  std::vector<std::string> built;
  auto note = [&](const char* what) {
    std::lock_guard lk(mu);
    built.emplace_back(what);
  };
  SharedModules m(SharedModules::Factories{
      .device_inventory =
          [&] {
            note("deviceInventory");
            return OneDeviceInventory(dir);
          },
      .task_journal =
          [&] {
            note("taskTransactions");
            return journal::TaskTransactionJournal::NewFile({.path = dir.file("journal.json")});
          },
      .device_classification =
          [&](std::shared_ptr<devices::DeviceInventoryModule> inv) {
            note("deviceClassification");
            return devices::NewDeviceClassificationModule(std::move(inv));
          },
      .device_profile =
          [&](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<journal::TaskTransactionJournal> j) {
            note("deviceProfile");
            return devices::NewDeviceProfileModule(std::move(inv), std::move(j));
          },
  });
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<devices::DeviceProfileModule>> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = m.deviceProfileModule(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "taskTransactions", "deviceProfile"}));
  for (const auto& p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->journal(), m.taskTransactionJournal());

  m.deviceClassificationModule();
  m.deviceClassificationModule();
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "taskTransactions", "deviceProfile",
                                             "deviceClassification"}));
}

}  // namespace
}  // namespace tl::service

namespace tl::service {
namespace {

// The inventory, the journal on dir and the gateway module over them, each
// noting its build in `built`.
SharedModules::Factories GatewayFactories(const TempDir& dir, std::vector<std::string>& built) {
  return {
      .device_inventory =
          [&dir, &built] {
            built.emplace_back("deviceInventory");
            return OneDeviceInventory(dir);
          },
      .task_journal =
          [&dir, &built] {
            built.emplace_back("taskTransactions");
            return journal::TaskTransactionJournal::NewFile({.path = dir.file("journal.json")});
          },
      .gateway_policy =
          [&dir, &built](std::shared_ptr<devices::DeviceInventoryModule> inv, policystore::JsonDeviceGroupStore* groups,
              std::shared_ptr<journal::TaskTransactionJournal> j) {
            built.emplace_back("gatewayPolicy");
            return gateway::NewDefaultGatewayPolicyModule(std::move(inv), groups, std::move(j));
          },
  };
}

// On a back end without members the settings' accessor builds the inventory,
// the gateway module with the one journal, the router context, then the
// settings over them, once.
TEST(SharedModulesAccessors, LanDhcpSettingsBuildWhatTheyReadFirst) {
  TempDir dir;
  std::vector<std::string> built;
  SharedModules::Factories f = GatewayFactories(dir, built);
  f.router_context =
[&] {
    built.emplace_back("routerContext");
    return dhcp::NewDefaultRouterContextModule();
  };
  f.lan_dhcp_settings = [&](std::shared_ptr<gateway::GatewayPolicyModule> gw,
                            std::shared_ptr<dhcp::RouterContextModule> rc,
                            std::shared_ptr<journal::TaskTransactionJournal> j) {
    built.emplace_back("lanDHCPSettings");
    EXPECT_TRUE(gw && rc && j);
    return lancontrol::NewDefaultLanDHCPSettingsModule(std::move(gw), std::move(rc), std::move(j));
  };
  SharedModules m(std::move(f));
  auto settings = m.lanDHCPSettingsModule();
  EXPECT_EQ(settings, m.lanDHCPSettingsModule());
  EXPECT_EQ(settings->journal(), m.taskTransactionJournal());
  EXPECT_TRUE(m.routerContext());
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "taskTransactions", "gatewayPolicy", "routerContext",
                                             "lanDHCPSettings"}));
}

}  // namespace
}  // namespace tl::service

namespace tl::service {
namespace {

// The device policy accessor builds what the module reads first, and gives a
// system store found without a rate-limit module one, once.
TEST(SharedModulesAccessors, DevicePolicyGetsItsRateLimitModuleOnce) {
  TempDir dir;
  std::vector<std::string> built;
  SharedModules::Factories f = GatewayFactories(dir, built);
  f.device_policy = [&](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<gateway::GatewayPolicyModule>,
                        std::shared_ptr<journal::TaskTransactionJournal> j) {
    built.emplace_back("devicePolicy");
    auto store = std::make_shared<devicepolicy::systemDevicePolicyStore>(std::move(inv), nullptr,
                                                                         devicepolicy::DevicePolicyLanServices{});
    return std::make_shared<devicepolicy::DevicePolicyModule>(std::move(store), std::move(j));
  };
  SharedModules m(std::move(f));
  auto policy = m.devicePolicyModule();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->transactions(), m.taskTransactionJournal());
  auto* store = dynamic_cast<devicepolicy::systemDevicePolicyStore*>(policy->store().get());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->HasRateLimit());
  EXPECT_EQ(m.devicePolicyModule(), policy);
  EXPECT_TRUE(store->HasRateLimit());
  EXPECT_EQ(m.devicePolicyModule(), policy);
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "taskTransactions", "gatewayPolicy", "devicePolicy"}));
}

// Records what the groups module hands its applier.
class AttachRecorder : public devicepolicy::groupPolicyApplier {
 public:
  Status Apply(const Context&, const devicepolicy::EffectiveGroupPolicy&) override { return Ok(); }
  void AttachTrafficInsights(std::shared_ptr<traffic::TrafficInsightsModule> m) override { attached.push_back(m); }
  std::vector<std::shared_ptr<traffic::TrafficInsightsModule>> attached;
};

// On a back end without members the groups accessor builds the inventory,
// the gateway module with the one journal and the device policy module, then
// the groups module over the one group store object and that policy module,
// without insights; insights built later are handed to it.
TEST(SharedModulesAccessors, DeviceGroupsShareTheStoreAndGetLaterInsights) {
  TempDir dir;
  std::vector<std::string> built;
  auto applier = std::make_shared<AttachRecorder>();
  std::shared_ptr<devicepolicy::DevicePolicyModule> policy_built;
  SharedModules::Factories f = GatewayFactories(dir, built);
  f.device_policy = [&](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<gateway::GatewayPolicyModule>,
                        std::shared_ptr<journal::TaskTransactionJournal> j) {
    built.emplace_back("devicePolicy");
    auto store = std::make_shared<devicepolicy::systemDevicePolicyStore>(std::move(inv), nullptr,
                                                                         devicepolicy::DevicePolicyLanServices{});
    policy_built = std::make_shared<devicepolicy::DevicePolicyModule>(std::move(store), std::move(j));
    return policy_built;
  };
  f.traffic_insights = [&](std::shared_ptr<ports::DevicePolicyPort> policy) {
    built.emplace_back("trafficInsights");
    return InsightsIn(dir, std::move(policy));
  };
  f.device_groups = [&](policystore::JsonDeviceGroupStore* store, std::shared_ptr<devices::DeviceInventoryModule> inv,
                        std::shared_ptr<ports::DevicePolicyPort> policy,
                        std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>,
                        std::shared_ptr<traffic::TrafficInsightsModule> insights) {
    built.emplace_back("deviceGroups");
    EXPECT_TRUE(inv);
    EXPECT_EQ(policy, policy_built);
    EXPECT_FALSE(insights);
    return std::make_shared<devicepolicy::DeviceGroupModule>(store, applier,
                                                              devicepolicy::DeviceGroupModuleOptions{.inventory = inv});
  };
  SharedModules m(std::move(f));
  auto groups = m.deviceGroupsModule();
  EXPECT_EQ(groups, m.deviceGroupsModule());
  EXPECT_EQ(groups->fileStore(), m.groupStore());
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "taskTransactions", "gatewayPolicy", "devicePolicy",
                                             "deviceGroups"}));
  auto insights = m.trafficInsightsModule();
  EXPECT_THAT(applier->attached, ElementsAre(insights));
  m.trafficInsightsModule();
  EXPECT_EQ(applier->attached.size(), 1u) << "handed over once, when built";
}

// The advanced view's accessor builds what it sits over, in order, once:
// the groups module first (without insights), then the insights, handed to
// it, the audit log, the view; the audit accessor then hands out the same log.
TEST(SharedModulesAccessors, AdvancedNetworkBuildsGroupsInsightsAndAuditFirst) {
  TempDir dir;
  std::vector<std::string> built;
  std::shared_ptr<devices::NetworkAuditModule> audit_built;
  std::shared_ptr<devicepolicy::DeviceGroupModule> groups_seen;
  auto applier = std::make_shared<AttachRecorder>();
  SharedModules m(SharedModules::Factories{
      .device_inventory =
          [&] {
            built.emplace_back("deviceInventory");
            return OneDeviceInventory(dir);
          },
      .traffic_insights =
          [&](std::shared_ptr<ports::DevicePolicyPort> policy) {
            built.emplace_back("trafficInsights");
            return InsightsIn(dir, std::move(policy));
          },
      .network_audit =
          [&] {
            built.emplace_back("networkAudit");
            audit_built = std::make_shared<devices::NetworkAuditModule>(
                devices::NetworkAuditOptions{.path = dir.file("network-audit.json")});
            return audit_built;
          },
      .advanced_network =
          [&](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<devicepolicy::DeviceGroupModule> groups,
              std::shared_ptr<traffic::TrafficInsightsModule> ins, std::shared_ptr<devices::NetworkAuditModule> audit) {
            built.emplace_back("advancedNetwork");
            EXPECT_TRUE(inv && groups && ins && audit);
            groups_seen = groups;
            return std::make_shared<lancontrol::AdvancedNetworkModule>(inv, groups, ins, audit);
          },
      .device_groups =
          [&](policystore::JsonDeviceGroupStore* store, std::shared_ptr<devices::DeviceInventoryModule> inv,
              std::shared_ptr<ports::DevicePolicyPort>, std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule>,
              std::shared_ptr<traffic::TrafficInsightsModule> insights) {
            built.emplace_back("deviceGroups");
            EXPECT_FALSE(insights);
            return std::make_shared<devicepolicy::DeviceGroupModule>(
                store, applier, devicepolicy::DeviceGroupModuleOptions{.inventory = inv});
          },
  });
  auto view = m.advancedNetworkModule();
  EXPECT_EQ(view, m.advancedNetworkModule());
  EXPECT_EQ(m.auditModule(), audit_built);
  EXPECT_EQ(groups_seen, m.deviceGroupsModule());
  EXPECT_THAT(applier->attached, ElementsAre(m.trafficInsightsModule()));
  EXPECT_EQ(built, (std::vector<std::string>{"deviceInventory", "deviceGroups", "trafficInsights", "networkAudit",
                                             "advancedNetwork"}));
}

}  // namespace
}  // namespace tl::service
