/*
 * Drives DeviceInventoryModule through a scripted source and a fake clock, and checks what each
 * snapshot lists. It covers how neighbour tables, leases, host hints and DHCPv6 bindings merge
 * into devices, and how the capacity cut and the boot-scoped history file keep offline devices. It
 * also covers how profiles and manual entries change items, and how the cache shares, refreshes
 * ahead and answers concurrent or non-waiting callers. Each test fills ScriptedSource's snapshot,
 * builds a module from the fixture's options with Make, then reads snapshots. Invalidate is called
 * whenever the source changes between reads, since otherwise the cached list would be served.
 */
#include "devices/device_inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/temp_dir.h"
#include "core/no_wait.h"
#include "fakes/core/fake_clock.h"
#include "json/record.h"

namespace tl::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Obs = DeviceInventoryObservation;

// A source that returns a script; optionally holds each read until released.
class ScriptedSource : public DeviceInventorySource {
 public:
  // Returned on every Read, so a test can replace or edit it; tests change it before the module is
  // made or before an Invalidate.
  DeviceInventorySourceSnapshot snap;
  // Counts Read calls atomically because refreshes can run on another thread; tests use it to
  // prove how many refreshes reached the source.
  std::atomic<int> reads{0};
  // When set, a read signals entered and then blocks on release; a promise can be set only once,
  // so while hold is set a test lets only one read through.
  bool hold = false;
  std::promise<void> entered;
  std::shared_future<void> release;

  // Counts before holding, so a blocked read already shows in reads while it waits.
  DeviceInventorySourceSnapshot Read(const Context&) override {
    ++reads;
    if (hold) {
      // Tells the test the read has started, so it can act while the refresh is in flight.
      entered.set_value();
      release.wait();
    }
    return snap;
  }
};

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh temp dir for the profile, history and manual files, so nothing carries
// over between tests.
struct InventoryTest : ::testing::Test {
  tl::testing::TempDir tmp{"tl-inv"};
  fs::path dir = tmp.path();
  std::shared_ptr<ScriptedSource> src = std::make_shared<ScriptedSource>();
  tl::testing::FakeClock clock;  // 2026-01-01T00:00:00Z
  // Incremented by the persist_history hook set up below, so tests can count history writes.
  int history_writes = 0;
  std::shared_ptr<DeviceClassificationOverrideStore> profiles;
  DeviceInventoryOptions opts;

  void SetUp() override {
    // Profile store over a file in the temp dir, writing through WriteFileAtomic; the test that
    // needs a broken store builds its own.
    profiles = std::make_shared<DeviceClassificationOverrideStore>((dir / "profiles.json").string(), "", 2048,
                                                                   WriteFileAtomic);
    opts.source = src;
    opts.classifier = std::make_shared<DeviceClassifier>();
    opts.profiles = profiles;
    // Vendor lookup by MAC prefix: one prefix maps to a name and every other MAC to empty, which
    // lets the profile test check vendor and brand.
    opts.vendor = [](std::string_view mac) { return mac.starts_with("00:11:32") ? "Synology" : ""; };
    opts.history_path = (dir / "history.json").string();
    // The etc subdirectory does not exist at setup, yet a successful add later reads the file
    // back, so the write path must create it.
    opts.manual_path = (dir / "etc" / "manual-devices.json").string();
    opts.boot_id = "boot-1";
    opts.clock = clock.clock();
    // Counts every attempt before writing atomically; the failure test replaces this hook to
    // inject errors.
    opts.persist_history = [this](const std::string& p, std::string_view d) {
      ++history_writes;
      return WriteFileAtomic(p, d);
    };
  }

  // Builds from opts as they stand at the call, so tests set options before calling it.
  std::unique_ptr<DeviceInventoryModule> Make() { return std::make_unique<DeviceInventoryModule>(opts); }

  // Linear search by device id; returns null when absent so tests can assert on presence.
  static const DeviceInventoryItem* Find(const InventoryList& l, std::string_view id) {
    for (const auto& d : l->result->devices)
      if (d.device_id == id) return &d;
    return nullptr;
  }
  static std::vector<std::string> Ids(const InventoryList& l) {
    std::vector<std::string> out;
    for (const auto& d : l->result->devices) out.push_back(d.device_id);
    return out;
  }
  // Flattens addresses to strings, appending a star to the primary one, so a primary followed by a
  // secondary compares as {"a*", "b"}.
  static std::vector<std::string> Addrs(const std::vector<DeviceInventoryAddress>& as) {
    std::vector<std::string> out;
    for (const auto& a : as) out.push_back(a.address + (a.primary ? "*" : ""));
    return out;
  }
};

// MAC spellings that differ in case and separator merge into one device, and the "bogus" entry
// yields no device. DHCPv6 bindings either attach to the MAC device holding their address or form
// their own DUID device.
TEST_F(InventoryTest, MergeOrderNamesAddressesAndPrimaryMarks) {
  src->snap.dhcpv4 = {{.mac = "aa-bb-cc-dd-ee-01", .ipv4 = "192.168.1.10", .hostname = " lease-name "},
                      {.mac = "aa:bb:cc:dd:ee:02", .ipv4 = "192.168.1.20", .hostname = "sleeper"}};
  src->snap.arp = {{.mac = "AA:BB:CC:DD:EE:01", .ipv4 = "192.168.1.10", .hostname = "", .online = true},
                   {.mac = "bogus", .ipv4 = "192.168.1.99", .online = true}};
  src->snap.ndp = {{.mac = "aa:bb::cc:dd:ee:01", .ipv6 = "fe80::1", .online = true},
                   {.mac = "aa:bb:cc:dd:ee:01", .ipv6 = "2001:db8::1", .online = true}};
  src->snap.host_hints["AA:BB:CC:DD:EE:01"] = {"hint-name", {"192.168.1.11"}, {"FD00::0:1"}};
  src->snap.host_hints["AA:BB:CC:DD:EE:03"] = {"hint-only", {"192.168.1.30"}, {}};
  src->snap.dhcpv6 = {
      // held by a MAC device that already has a name: nothing changes
      {.ipv6 = "2001:db8::1", .duid = "0001", .iaid = "01", .hostname = "v6-name"},
      // held by nobody: a boot-scoped DUID device
      {.ipv6 = "fd00::99", .duid = "0001ABCD", .iaid = "0A", .hostname = " duid-host "},
      // separators make the DUID unusable
      {.ipv6 = "fd00::98", .duid = "00:01", .iaid = "01"},
  };
  src->snap.wifi_macs = {"AA:BB:CC:DD:EE:03"};

  auto inv = Make();
  auto list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  // Online device first; the rest share one last-seen time and sort by id, so "duid:" comes before
  // "mac:". The DUID and IAID are lowercased into the id.
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"mac:aa:bb:cc:dd:ee:01", "duid:0001abcd:0a", "mac:aa:bb:cc:dd:ee:02",
                                                  "mac:aa:bb:cc:dd:ee:03"}));

  const auto* one = Find(*list, "mac:aa:bb:cc:dd:ee:01");
  EXPECT_TRUE(one->online);
  EXPECT_EQ(one->presence_state, "online");
  EXPECT_EQ(one->hostname, "lease-name") << "the lease's name wins over the hint's";
  // The reported MAC is the canonical uppercase colon form, whichever spelling each source used.
  EXPECT_EQ(one->mac, "AA:BB:CC:DD:EE:01");
  // The lease's IPv4 address is primary, and the rest follow in text order. The hint's FD00::0:1
  // is listed in short lowercase form as fd00::1 and so merges with the NDP entry.
  EXPECT_EQ(Addrs(one->addresses.current),
            (std::vector<std::string>{"192.168.1.10*", "192.168.1.11", "2001:db8::1", "fd00::1", "fe80::1"}));
  EXPECT_EQ(one->connection.kind, "lan");

  const auto* sleeper = Find(*list, "mac:aa:bb:cc:dd:ee:02");
  // Lease-only device: not online, yet its last sighting is the current clock time.
  EXPECT_FALSE(sleeper->online);
  EXPECT_EQ(sleeper->presence_state, "offline");
  EXPECT_EQ(sleeper->hostname, "sleeper");
  EXPECT_EQ(Addrs(sleeper->addresses.current), std::vector<std::string>{"192.168.1.20*"});
  EXPECT_EQ(sleeper->last_seen_at, "2026-01-01T00:00:00Z");

  // The binding on device 01's address added no device, and the one with separators in its DUID
  // produced none. Only the unheld binding becomes a device, with no MAC, a boot-scoped identity
  // and an offline state.
  const auto* duid = Find(*list, "duid:0001abcd:0a");
  EXPECT_EQ(duid->mac, "");
  EXPECT_EQ(duid->hostname, "duid-host");
  EXPECT_EQ(duid->identity, (DeviceInventoryIdentity{"duid_iaid", "boot"}));
  EXPECT_EQ(duid->connection.kind, "lan");
  EXPECT_FALSE(duid->online);
  EXPECT_EQ(Addrs(duid->addresses.current), std::vector<std::string>{"fd00::99*"});

  // Known only from a host hint, yet listed; its wifi_macs entry makes the connection wifi rather
  // than lan.
  const auto* hint = Find(*list, "mac:aa:bb:cc:dd:ee:03");
  EXPECT_EQ(hint->hostname, "hint-only");
  EXPECT_EQ(hint->connection.kind, "wifi");
  EXPECT_EQ(list.value()->result->health.state, "ready");
}

// fd00:0::1 is the same address as NDP's fd00::1, so the binding matches the nameless device 01.
// It lends its trimmed hostname to both hostname and display name, and no DUID device is added.
TEST_F(InventoryTest, DHCPv6LendsItsNameOnlyToANamelessHolder) {
  src->snap.ndp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv6 = "fd00::1", .online = true}};
  src->snap.dhcpv6 = {{.ipv6 = "fd00:0::1", .duid = "01", .iaid = "01", .hostname = " from-v6 "}};
  auto list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value()->result->devices.size(), 1u);
  EXPECT_EQ(Find(*list, "mac:aa:bb:cc:dd:ee:01")->hostname, "from-v6");
  EXPECT_EQ(Find(*list, "mac:aa:bb:cc:dd:ee:01")->display_name, "from-v6");
}

// With only link-local addresses, the primary is the lowest in text order, not the first one seen.
TEST_F(InventoryTest, LinkLocalOnlyDeviceHasLowestLinkLocalPrimary) {
  src->snap.ndp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv6 = "fe80::9", .online = true},
                   {.mac = "aa:bb:cc:dd:ee:01", .ipv6 = "fe80::2", .online = true}};
  auto list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_EQ(Addrs(list.value()->result->devices[0].addresses.current), (std::vector<std::string>{"fe80::2*", "fe80::9"}));
}

// Four devices against a limit of three: the list is cut, health turns partial and the history
// holds only the kept devices.
TEST_F(InventoryTest, CapacityCutKeepsOnlineAndNewestAndDropsHistoryOfTheCut) {
  opts.limit = 3;
  src->snap.arp = {{.mac = "aa:bb:cc:dd:ee:05", .ipv4 = "192.168.1.5", .online = true}};
  src->snap.dhcpv4 = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.1"},
                      {.mac = "aa:bb:cc:dd:ee:02", .ipv4 = "192.168.1.2"},
                      {.mac = "aa:bb:cc:dd:ee:03", .ipv4 = "192.168.1.3"}};
  auto inv = Make();
  auto list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  // Online first, then (equal times) by id: 03 is cut.
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"mac:aa:bb:cc:dd:ee:05", "mac:aa:bb:cc:dd:ee:01",
                                                  "mac:aa:bb:cc:dd:ee:02"}));
  EXPECT_EQ(list.value()->result->health.state, "partial");
  EXPECT_EQ(list.value()->result->health.reasons, std::vector<std::string>{"inventory_capacity_reached"});
  // History entries match the listed devices and are bounded by the same limit.
  EXPECT_EQ(inv->Diagnostics().history_entries, 3);
  EXPECT_EQ(inv->Diagnostics().history_limit, 3);

  // A minute later nothing is seen: the three kept devices come back from the
  // history, newest first; the cut one is gone for good.
  clock.Advance(60s);
  // Empties the source; Invalidate makes the next snapshot read it instead of serving the cache.
  src->snap = {};
  inv->Invalidate();
  list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  // All are offline with equal stored times, so the order falls back to id; 03 never reached the
  // history and does not return.
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"mac:aa:bb:cc:dd:ee:01", "mac:aa:bb:cc:dd:ee:02",
                                                  "mac:aa:bb:cc:dd:ee:05"}));
  // Three devices no longer exceed the limit, so the partial state is gone.
  EXPECT_EQ(list.value()->result->health.state, "ready");
}

TEST_F(InventoryTest, HistoryKeepsOfflineDevicesWithTheirLastSightingAndPastAddresses) {
  src->snap.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
  src->snap.ndp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv6 = "fd00::1", .online = true}};
  // A DHCPv6-only device that vanishes from the next read and must come back from the history.
  src->snap.dhcpv6 = {{.ipv6 = "fd00::77", .duid = "aa", .iaid = "01", .hostname = "v6only"}};
  auto inv = Make();
  ASSERT_TRUE(inv->Snapshot(Context::Background()));

  // Two minutes later the device is only in the leases, with a new address.
  clock.Advance(120s);
  src->snap = {};
  // Device 01 now appears only in a lease, with a new address, so it is offline.
  src->snap.dhcpv4 = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.11", .hostname = "pc"}};
  inv->Invalidate();
  auto list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  const auto* pc = Find(*list, "mac:aa:bb:cc:dd:ee:01");
  EXPECT_FALSE(pc->online);
  EXPECT_EQ(pc->last_seen_at, "2026-01-01T00:00:00Z") << "offline devices keep the history's time";
  EXPECT_EQ(Addrs(pc->addresses.current), std::vector<std::string>{"192.168.1.11*"});
  // Addresses from the earlier sighting that are not seen now move to historical, in text order.
  EXPECT_EQ(Addrs(pc->addresses.historical), (std::vector<std::string>{"192.168.1.10", "fd00::1"}));

  const auto* gone = Find(*list, "duid:aa:01");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->presence_state, "offline");
  // An item known only from history has no current address and an unknown connection, and keeps
  // its stored name and identity.
  EXPECT_EQ(gone->connection.kind, "unknown");
  EXPECT_EQ(gone->identity, (DeviceInventoryIdentity{"duid_iaid", "boot"}));
  EXPECT_EQ(gone->hostname, "v6only");
  EXPECT_TRUE(gone->addresses.current.empty());
  EXPECT_EQ(Addrs(gone->addresses.historical), std::vector<std::string>{"fd00::77"});
  // Equal times: ordered by id.
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{"duid:aa:01", "mac:aa:bb:cc:dd:ee:01"}));
}

TEST_F(InventoryTest, HistoryIsWrittenAtMostEvery600SecondsAndOnlyWhenChanged) {
  src->snap.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
  auto inv = Make();
  auto refresh = [&] {
    inv->Invalidate();
    ASSERT_TRUE(inv->Snapshot(Context::Background()));
  };
  // The first refresh writes at once, since nothing has been written yet.
  refresh();
  EXPECT_EQ(history_writes, 1);
  struct stat st {};
  ASSERT_EQ(::stat(opts.history_path.c_str(), &st), 0);
  // The history file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Each stored record holds id, canonical MAC, identity kind and scope, last-seen time and
  // address list, keyed by id under this boot's id.
  EXPECT_EQ(ReadFile(opts.history_path),
            R"({"bootId":"boot-1","devices":{"mac:aa:bb:cc:dd:ee:01":{"deviceId":"mac:aa:bb:cc:dd:ee:01","mac":"AA:BB:CC:DD:EE:01","identityKind":"mac","identityScope":"persistent","lastSeenAt":"2026-01-01T00:00:00Z","addresses":["192.168.1.10"]}}})");
  clock.Advance(30s);  // changed content, too soon
  refresh();
  EXPECT_EQ(history_writes, 1);
  clock.Advance(570s);  // 600 s after the first write
  refresh();
  EXPECT_EQ(history_writes, 2);
  // Unchanged content is never rewritten: the device is now offline and keeps
  // the time of the last write.
  src->snap.arp[0].online = false;
  // Both refreshes come well past 600 s, but the offline device keeps its last written time, so
  // the content matches and nothing is written.
  clock.Advance(1000s);
  refresh();
  clock.Advance(1000s);
  refresh();
  EXPECT_EQ(history_writes, 2);
}

TEST_F(InventoryTest, HistoryWriteFailureIsAReasonAndRetried) {
  src->snap.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
  bool fail = true;
  // Fails while fail is set and counts every attempt, so the retry shows in history_writes.
  opts.persist_history = [&](const std::string& p, std::string_view d) -> Status {
    ++history_writes;
    if (fail) return Fail("rename: No space left on device");
    return WriteFileAtomic(p, d);
  };
  auto inv = Make();
  auto list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  // A failed write still yields a list; the failure shows only as a health reason.
  EXPECT_EQ(list.value()->result->health.reasons, std::vector<std::string>{"history_persist_failed"});
  fail = false;
  clock.Advance(1s);
  inv->Invalidate();
  list = inv->Snapshot(Context::Background());
  EXPECT_EQ(history_writes, 2) << "a failed write does not start the 600 s wait";
  // The successful retry clears the reason.
  EXPECT_EQ(list.value()->result->health.state, "ready");
}

TEST_F(InventoryTest, HistoryFileLoadChecksBootOwnerAndAdoptsItsTime) {
  // Writes a history file by hand for the given boot id, with a last-seen time carrying a non-UTC
  // offset and no identity fields.
  auto write_history = [&](const std::string& boot) {
    std::ofstream(opts.history_path)
        << R"({"bootId":")" << boot
        << R"(","devices":{"mac:aa:bb:cc:dd:ee:09":{"deviceId":"mac:aa:bb:cc:dd:ee:09","mac":"AA:BB:CC:DD:EE:09","hostname":"old","lastSeenAt":"2025-12-31T23:00:00+01:00","addresses":["192.168.1.9"]}}})";
  };
  write_history("other-boot");
  auto list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list.value()->result->devices.empty()) << "another boot's history contributes nothing";

  write_history("boot-1");
  history_writes = 0;
  auto inv = Make();
  list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value()->result->devices.size(), 1u);
  const auto& d = list.value()->result->devices[0];
  EXPECT_EQ(d.last_seen_at, "2025-12-31T23:00:00+01:00") << "history-only items keep the stored text";
  // The stored record has no identityKind or identityScope, yet the item reports a persistent mac
  // identity.
  EXPECT_EQ(d.identity, (DeviceInventoryIdentity{"mac", "persistent"}));
  // With no alias, the stored hostname becomes the display name.
  EXPECT_EQ(d.display_name, "old");
  // The file's modification time (now, in real time) counts as the last write,
  // and the re-serialised content differs from the file's own bytes: still no
  // write before 600 s have passed since the file was written.
  EXPECT_EQ(history_writes, 0);

  // A link in /tmp is never followed.
  fs::remove(opts.history_path);
  write_history("boot-1");
  // Moves the real file aside and leaves a symlink at the history path. Loading refuses it, so the
  // list is empty even though the target holds this boot's history.
  fs::rename(opts.history_path, dir / "real.json");
  fs::create_symlink(dir / "real.json", opts.history_path);
  list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list.value()->result->devices.empty());
}

TEST_F(InventoryTest, ProfilesOverrideClassificationAndNameAndFailuresAreOneReason) {
  src->snap.arp = {{.mac = "00:11:32:00:00:01", .ipv4 = "192.168.1.10", .online = true},
                   {.mac = "aa:bb:cc:dd:ee:02", .ipv4 = "192.168.1.20", .online = true}};
  src->snap.dhcpv4 = {{.mac = "00:11:32:00:00:01", .ipv4 = "192.168.1.10", .hostname = "nas-box"}};
  // A persistent profile setting alias and category for the first MAC, stored before the module is
  // made.
  DeviceProfilePatch patch;
  patch.alias = "Family NAS";
  patch.category = "tv";
  ASSERT_TRUE(profiles->PatchProfileFields("mac:00:11:32:00:00:01", "persistent", patch));
  auto list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  const auto* nas = Find(*list, "mac:00:11:32:00:00:01");
  // The alias wins over the lease hostname as display name, while the hostname itself is
  // unchanged.
  EXPECT_EQ(nas->display_name, "Family NAS");
  EXPECT_EQ(nas->hostname, "nas-box");
  EXPECT_EQ(nas->vendor, "Synology");
  // Brand comes from the vendor lookup and category from the profile. A manual category reports
  // source manual and high confidence, and also picks the icon.
  EXPECT_EQ(nas->classification.brand, "Synology");
  EXPECT_EQ(nas->classification.category, "tv");
  EXPECT_EQ(nas->classification.source, "manual");
  EXPECT_EQ(nas->classification.confidence, "high");
  EXPECT_EQ(nas->icon.asset_key, "tv");

  // A broken profile file: every lookup fails, one reason word, devices stay.
  std::ofstream(dir / "broken.json") << "{";
  opts.profiles = std::make_shared<DeviceClassificationOverrideStore>((dir / "broken.json").string(), "", 2048,
                                                                      WriteFileAtomic);
  // The source reports a duplicate reason; health lists each reason once, sorted together with the
  // profile store's reason.
  src->snap.reasons = {"ndp_unavailable", "arp_unavailable", "ndp_unavailable"};
  list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_EQ(list.value()->result->devices.size(), 2u);
  // With the profile store unreadable, the alias is lost and the display name falls back to the
  // hostname.
  EXPECT_EQ(Find(*list, "mac:00:11:32:00:00:01")->display_name, "nas-box");
  EXPECT_EQ(list.value()->result->health.reasons,
            (std::vector<std::string>{"arp_unavailable", "device_profile_store_invalid", "ndp_unavailable"}));
}

TEST_F(InventoryTest, ItemJSONShape) {
  src->snap.arp = {{.mac = "aa:bb:cc:dd:ee:01", .ipv4 = "192.168.1.10", .online = true}};
  src->snap.dhcpv6 = {{.ipv6 = "fd00::5", .duid = "0a", .iaid = "0b"}};
  auto list = Make()->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  // Fields a device lacks, such as hostname and vendor, are left out. The DUID device still
  // carries an empty mac, and its address has family 6.
  EXPECT_EQ(json::Encode(json::ToValue(**list)).value(),
            R"({"result":{"devices":[)"
            R"({"deviceId":"mac:aa:bb:cc:dd:ee:01","online":true,"presenceState":"online","lastSeenAt":"2026-01-01T00:00:00Z","mac":"AA:BB:CC:DD:EE:01",)"
            R"("classification":{"category":"computer","source":"fallback","confidence":"low"},)"
            R"("icon":{"mode":"auto","resolvedKey":"category:computer","assetKey":"computer","label":"通用电脑"},)"
            R"("identity":{"kind":"mac","scope":"persistent"},)"
            R"("addresses":{"current":[{"family":4,"address":"192.168.1.10","primary":true}],"historical":[]},"connection":{"kind":"lan"}},)"
            R"({"deviceId":"duid:0a:0b","online":false,"presenceState":"offline","lastSeenAt":"2026-01-01T00:00:00Z","mac":"",)"
            R"("classification":{"category":"computer","source":"fallback","confidence":"low"},)"
            R"("icon":{"mode":"auto","resolvedKey":"category:computer","assetKey":"computer","label":"通用电脑"},)"
            R"("identity":{"kind":"duid_iaid","scope":"boot"},)"
            R"("addresses":{"current":[{"family":6,"address":"fd00::5","primary":true}],"historical":[]},"connection":{"kind":"lan"}}],)"
            R"("health":{"state":"ready"}}})");
  // A response with no result encodes as an empty object.
  DeviceInventoryResponse empty;
  EXPECT_EQ(json::Encode(json::ToValue(empty)).value(), "{}");
}

// ---- manual devices ----

TEST_F(InventoryTest, AddManualChecksInOrder) {
  // Cases fail one rule each: no request, a multicast MAC, a dotted form, an empty MAC, and an
  // alias holding a tab.
  auto inv = Make();
  struct Case {
    std::optional<DeviceInventoryAddRequest> req;
    std::string err;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "manual device request is required"},
      {DeviceInventoryAddRequest{"01:00:5E:00:00:01", ""}, "a valid unicast MAC address is required"},
      {DeviceInventoryAddRequest{"aabb.ccdd.eeff", ""}, "a valid unicast MAC address is required"},
      {DeviceInventoryAddRequest{"", ""}, "a valid unicast MAC address is required"},
      {DeviceInventoryAddRequest{"02:00:00:00:00:01", "tab\there"}, "device alias cannot contain control characters"},
  };
  for (const auto& c : cases) {
    auto r = inv->AddManual(Context::Background(), c.req ? &*c.req : nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
  // No refused add creates the manual file.
  EXPECT_FALSE(fs::exists(opts.manual_path));
}

TEST_F(InventoryTest, AddManualListsNeverSeenDeviceAndStoresAlias) {
  auto inv = Make();
  // Padding and dash separators are accepted, and the alias is trimmed too.
  DeviceInventoryAddRequest req{" 02-00-00-00-00-01 ", "  Printer  "};
  auto list = inv->AddManual(Context::Background(), &req);
  ASSERT_TRUE(list) << list.error().text();
  // The manual file keeps only mac and createdAt per device; the alias is not stored in it.
  EXPECT_EQ(ReadFile(opts.manual_path),
            R"({"schemaVersion":1,"devices":{"mac:02:00:00:00:00:01":{"mac":"02:00:00:00:00:01","createdAt":"2026-01-01T00:00:00Z"}}})");
  const auto* d = Find(*list, "mac:02:00:00:00:00:01");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->presence_state, "never_seen");
  EXPECT_EQ(d->display_name, "Printer");
  // A never-seen device reports its createdAt as its last sighting.
  EXPECT_EQ(d->last_seen_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(d->connection.kind, "unknown");
  EXPECT_EQ(d->classification.source, "fallback");
  EXPECT_EQ(inv->Diagnostics().history_entries, 0) << "never-seen devices are not history";

  // Re-adding renews createdAt and keeps the alias when none is given.
  clock.Advance(3600s);
  req.alias = "";
  list = inv->AddManual(Context::Background(), &req);
  ASSERT_TRUE(list);
  // createdAt moved to the new clock time, one hour later.
  EXPECT_EQ(Find(*list, "mac:02:00:00:00:00:01")->last_seen_at, "2026-01-01T01:00:00Z");
  EXPECT_EQ(Find(*list, "mac:02:00:00:00:00:01")->display_name, "Printer");

  // Once observed, the device is listed through its observation; the manual
  // entry stays in the file.
  src->snap.arp = {{.mac = "02:00:00:00:00:01", .ipv4 = "192.168.1.50", .online = true}};
  inv->Invalidate();
  list = inv->Snapshot(Context::Background());
  ASSERT_TRUE(list);
  EXPECT_EQ(Find(*list, "mac:02:00:00:00:00:01")->presence_state, "online");
  // The manual entry and the observation share an id, so the device is listed once.
  EXPECT_EQ(list.value()->result->devices.size(), 1u);
  EXPECT_NE(ReadFile(opts.manual_path).find("mac:02:00:00:00:00:01"), std::string::npos);
}

TEST_F(InventoryTest, AddManualLimitAndUnreadableFile) {
  opts.limit = 2;
  auto inv = Make();
  DeviceInventoryAddRequest a{"02:00:00:00:00:01", ""}, b{"02:00:00:00:00:02", ""}, c{"02:00:00:00:00:03", ""};
  ASSERT_TRUE(inv->AddManual(Context::Background(), &a));
  ASSERT_TRUE(inv->AddManual(Context::Background(), &b));
  auto r = inv->AddManual(Context::Background(), &c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "manual device limit reached");
  EXPECT_TRUE(inv->AddManual(Context::Background(), &a)) << "re-adding at the limit succeeds";

  // A broken file is refused rather than replaced; the list still reads it as
  // empty.
  const std::string broken = R"({"schemaVersion":2,"devices":{"mac:02:00:00:00:00:01":{"mac":"02:00:00:00:00:01","createdAt":"x"}}})";
  for (const std::string& text : {std::string("{not json"), broken, std::string(R"({"schemaVersion":1,"devices":[]})")}) {
    std::ofstream(opts.manual_path, std::ios::trunc) << text;
    auto add = inv->AddManual(Context::Background(), &c);
    ASSERT_FALSE(add) << text;
    // A refused add leaves the file byte for byte as it was.
    EXPECT_EQ(ReadFile(opts.manual_path), text);
    inv->Invalidate();
    auto list = inv->Snapshot(Context::Background());
    ASSERT_TRUE(list);
    // The list treats an unreadable manual file as holding no devices.
    EXPECT_TRUE(list.value()->result->devices.empty());
  }
}

// ---- cache ----

TEST_F(InventoryTest, ListInUseIsRefreshedAheadInTheBackground) {
  // Refresh-ahead threshold of 8 s, below the 10 s cache lifetime.
  opts.refresh_ahead = 8s;
  auto inv = Make();
  auto a = inv->Snapshot(Context::Background());
  ASSERT_TRUE(a);
  clock.Advance(7999ms);
  // Under 8 s the same cached list object comes back and no refresh starts.
  EXPECT_EQ(inv->Snapshot(Context::Background())->get(), a->get());
  EXPECT_FALSE(inv->Diagnostics().refresh_in_flight);

  // Past 8 s: the cached list at once, and one refresh runs meanwhile.
  src->hold = true;
  std::promise<void> go;
  src->release = go.get_future().share();
  // Now 8.499 s old: still within the lifetime but past refresh-ahead.
  clock.Advance(500ms);
  auto future_entered = src->entered.get_future();
  // The cached list returns at once while the background refresh blocks inside the source.
  EXPECT_EQ(inv->Snapshot(Context::Background())->get(), a->get());
  future_entered.wait();
  EXPECT_EQ(inv->Snapshot(Context::Background())->get(), a->get());
  EXPECT_TRUE(inv->Diagnostics().refresh_in_flight);
  // The initial read plus the held background refresh; the later snapshot started no second
  // refresh.
  EXPECT_EQ(src->reads, 2);
  go.set_value();
  // Polls for up to about two seconds until the background refresh finishes.
  for (int i = 0; i < 1000 && inv->Diagnostics().refresh_in_flight; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(inv->Diagnostics().refresh_in_flight);

  // The new list is served from now on, as fresh as its refresh.
  auto b = inv->Snapshot(Context::Background());
  EXPECT_NE(b->get(), a->get());
  // Age is counted from the background refresh, which ran at the current fake time.
  EXPECT_EQ(inv->Diagnostics().cache_age_ms, 0);
  // Serving the new list needed no further read.
  EXPECT_EQ(src->reads, 2);
}

TEST_F(InventoryTest, CacheSharesOneListForTenSecondsAndInvalidateRefreshes) {
  auto inv = Make();
  auto a = inv->Snapshot(Context::Background());
  clock.Advance(9999ms);
  auto b = inv->Snapshot(Context::Background());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  // Just under 10 s the list object is shared and the source was read once.
  EXPECT_EQ(src->reads, 1);
  auto diag = inv->Diagnostics();
  EXPECT_TRUE(diag.cache_ready);
  EXPECT_EQ(diag.cache_age_ms, 9999);
  EXPECT_EQ(diag.cache_ttl_ms, 10000);
  EXPECT_FALSE(diag.refresh_in_flight);
  // The history was written during the first read, 9999 ms ago.
  EXPECT_EQ(diag.last_persist_age_ms, 9999);

  clock.Advance(1ms);  // exactly 10 s: stale
  auto c = inv->Snapshot(Context::Background());
  EXPECT_EQ(src->reads, 2);
  EXPECT_NE(c->get(), a->get());
  inv->Invalidate();
  // Invalidate drops the cache at once, so the next call must read again.
  EXPECT_FALSE(inv->Diagnostics().cache_ready);
  ASSERT_TRUE(inv->Snapshot(Context::Background()));
  EXPECT_EQ(src->reads, 3);

  // Diagnostics of a null module report no cache, zero ages and a history limit of 2048.
  auto none = DeviceInventoryDiagnostics(nullptr);
  EXPECT_EQ(json::Encode(json::ToValue(none)).value(),
            R"({"cacheReady":false,"cacheAgeMs":0,"cacheTtlMs":0,"refreshInFlight":false,"historyEntries":0,"historyLimit":2048,"lastPersistAgeMs":0})");
  // Without a source, a snapshot fails with a fixed message instead of listing nothing.
  opts.source = nullptr;
  auto r = Make()->Snapshot(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "device inventory source is unavailable");
}

TEST_F(InventoryTest, CallerThatMayNotWaitGetsOnlyACachedList) {
  auto inv = Make();
  const Context no_wait = NoWaitContext(Context::Background());
  // With an empty cache, a no-wait caller gets a would-wait error and no read starts.
  auto none = inv->Snapshot(no_wait);
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsWouldWait(none.error()));
  EXPECT_EQ(src->reads, 0);
  auto a = inv->Snapshot(Context::Background());
  auto b = inv->Snapshot(no_wait);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  clock.Advance(10s);  // stale: only a refresh would do
  // A stale cache is not served to a no-wait caller, and no background refresh starts for it.
  auto stale = inv->Snapshot(no_wait);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(IsWouldWait(stale.error()));
  EXPECT_EQ(src->reads, 1);
  EXPECT_FALSE(inv->Diagnostics().refresh_in_flight);
}

TEST_F(InventoryTest, HeldRefreshServesFiftyWaitersWithOneRead) {
  std::promise<void> release;
  src->hold = true;
  src->release = release.get_future().share();
  auto entered = src->entered.get_future();
  auto inv = Make();

  // The starter's read blocks in the source, which keeps the refresh in flight.
  auto starter = std::async(std::launch::async, [&] { return inv->Snapshot(Context::Background()); });
  entered.wait();
  EXPECT_TRUE(inv->Diagnostics().refresh_in_flight);
  std::vector<std::future<Result<InventoryList>>> waiters;
  for (int i = 0; i < 50; ++i)
    waiters.push_back(std::async(std::launch::async, [&] { return inv->Snapshot(Context::Background()); }));
  while (inv->Waiting() < 50) std::this_thread::yield();

  // A waiter whose context ends leaves at once, while the refresh still runs.
  Context ctx = Context::WithCancel(Context::Background());
  auto leaver = std::async(std::launch::async, [&] { return inv->Snapshot(ctx); });
  while (inv->Waiting() < 51) std::this_thread::yield();
  // Cancelling this one context frees only its caller, with "context canceled"; the refresh and
  // the other waiters go on.
  ctx.Cancel();
  ASSERT_EQ(leaver.wait_for(5s), std::future_status::ready);
  auto left = leaver.get();
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().text(), "context canceled");

  // Releasing the read completes the refresh; the starter and all 50 waiters get the same list
  // object from a single read.
  release.set_value();
  auto first = starter.get();
  ASSERT_TRUE(first);
  for (auto& w : waiters) {
    auto r = w.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get(), first->get());
  }
  EXPECT_EQ(src->reads, 1);
}

TEST_F(InventoryTest, CancelledStarterFailsTheRefreshWaitersGetThePreviousList) {
  auto inv = Make();
  auto previous = inv->Snapshot(Context::Background());
  ASSERT_TRUE(previous);
  // 11 s old: the cache is stale, so the next call starts a refresh.
  clock.Advance(11s);

  std::promise<void> release;
  src->hold = true;
  src->release = release.get_future().share();
  auto entered = src->entered.get_future();
  Context starter_ctx = Context::WithCancel(Context::Background());
  auto starter = std::async(std::launch::async, [&] { return inv->Snapshot(starter_ctx); });
  entered.wait();
  auto waiter = std::async(std::launch::async, [&] { return inv->Snapshot(Context::Background()); });
  while (inv->Waiting() < 1) std::this_thread::yield();
  // The context is cancelled before the read is released, so the starter fails even though the
  // read itself completes.
  starter_ctx.Cancel();
  release.set_value();

  auto s = starter.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "context canceled");
  // The starter gets a plain error; only waiters get the previous list attached as
  // PreviousInventoryDetail.
  EXPECT_EQ(s.error().Find<PreviousInventoryDetail>(), nullptr);
  auto w = waiter.get();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "context canceled");
  ASSERT_NE(w.error().Find<PreviousInventoryDetail>(), nullptr);
  // The attached list is the very object the first snapshot returned.
  EXPECT_EQ(w.error().Find<PreviousInventoryDetail>()->list.get(), previous->get());

  // The failed refresh left the cache as it was (stale), so the next call refreshes.
  src->hold = false;
  auto next = inv->Snapshot(Context::Background());
  ASSERT_TRUE(next);
  // Three reads: the first snapshot, the cancelled refresh and this one.
  EXPECT_EQ(src->reads, 3);
}

}  // namespace
}  // namespace tl::devices
