// The recovery worker over a scripted router: a private UCI tree, scripted
// live state and network check, a namespace port that records, and waits
// the test releases one by one (nothing sleeps for real).
#include "dhns/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "common/temp_dir.h"
#include "fakes/ports/fake_uci_writer.h"
#include "uci/uci.h"

namespace tl::dhns {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Everything the worker did, in order.
class Trace {
 public:
  void Add(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// Each wait blocks until the test releases it (in the order they began) or
// the controller goes away.
class GatedSleep {
 public:
  bool Sleep(const Context& ctx, std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    int me = started_++;
    waits_.push_back(d);
    cv_.notify_all();
    return ctx.Wait(cv_, lk, [&] { return released_ > me; });
  }
  void AwaitStarted(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return started_ >= n; });
  }
  void Release(int n = 1) {
    std::lock_guard lk(mu_);
    released_ += n;
    cv_.notify_all();
  }
  std::vector<std::chrono::milliseconds> Waits() {
    std::lock_guard lk(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int started_ = 0, released_ = 0;
  std::vector<std::chrono::milliseconds> waits_;
};

class FakeNamespace final : public NamespacePort {
 public:
  explicit FakeNamespace(Trace& t) : t_(t) {}
  void StartUdhcpc(const Context&, const std::string& device) override { t_.Add("ns startUdhcpc " + device); }
  void StopUdhcpc(const Context&) override { t_.Add("ns stopUdhcpc"); }
  bool StartDhns(const Context&) override {
    t_.Add("ns startDhns");
    return start_dhns;
  }
  void SetupStaticIPInOtherNS(const Context&, const Ipv4Net& lan) override {
    t_.Add("ns rescue " + lan.Address() + " " + lan.Mask());
  }
  bool DhnsSetupNetwork(const Context&, const DhnsStatic& a) override {
    t_.Add("ns setupNetwork " + a.ip + " " + a.mask + " " + a.gateway + (a.network_check ? " check" : ""));
    return setup_network;
  }
  void StopDhnsClient(const Context&) override { t_.Add("ns stopDhnsClient"); }

  bool start_dhns = true;
  bool setup_network = true;

 private:
  Trace& t_;
};

// Counts the worker's exits other than through an empty Drain.
class CountingState final : public State {
 public:
  void Finish() override {
    ++finishes;
    State::Finish();
  }
  std::atomic<int> finishes{0};
};


constexpr const char* kStaticLan = R"(
config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1'
	option netmask '255.255.255.0'
)";
constexpr const char* kDhcpWan = R"(
config interface 'wan'
	option device 'eth1'
	option proto 'dhcp'
)";

const Lease kForeignLease{.ip = "10.0.0.20", .gateway = "10.0.0.1", .subnet = "255.255.255.0", .dns = "10.0.0.1"};

class RecoveryTest : public ::testing::Test {
 protected:
  RecoveryTest() : tree_(uci::NewTree(dir_.path())), reader_(tree_.get()) {}

  // The router: its network file, live addresses and interface states.
  void Network(const std::string& text) { dir_.Put("network", text); }

  void Start() {
    RecoverySystem sys{
        .batch_run =
            [this](const Context&, const exec::Commands& lines, unsigned timeout) {
              trace_.Add("run " + Join(lines, "; ") + " (" + std::to_string(timeout) + ")");
              return Ok();
            },
        .batch_output =
            [this](const Context&, const exec::Commands& lines, unsigned) {
              trace_.Add("out " + Join(lines, "; "));
              return exec::BatchOutputResult{.out = dhcp_ignore, .status = Ok()};
            },
        .uci_batch_run =
            [this](const Context&, const exec::Commands& lines, std::string_view follow_up, unsigned) {
              // The batch and its reload run under the "network" lock.
              std::vector<std::string> held = uci_->Events();
              const bool locked = !held.empty() && held.back() == "lock network";
              trace_.Add("uci " + Join(lines, "; ") + " | " + std::string(follow_up) + (locked ? " (locked)" : ""));
              return Ok();
            },
        .uci = uci_,
        .reload_network =
            [this] {
              trace_.Add("reload");
              (void)tree_->LoadConfig("network", true);
              if (on_reload) on_reload();
            },
        .reader = &reader_,
        .ipv4 = [this](std::string_view dev) -> Result<net::IPNet> {
          std::lock_guard lk(mu_);
          auto it = addresses.find(std::string(dev));
          if (it == addresses.end()) return Fail("not found");
          return it->second;
        },
        .iface_up =
            [this](const Context&, const std::string& name) {
              std::lock_guard lk(mu_);
              return up.contains(name) && up.at(name);
            },
        .network_ok =
            [this](const Context&) {
              trace_.Add("check");
              std::lock_guard lk(mu_);
              if (checks.empty()) return network_ok.load();
              bool ok = checks.front();
              checks.pop_front();
              return ok;
            },
    };
    recovery_ = std::make_unique<Recovery>(
        state_, ns_, std::move(sys),
        RecoveryOptions{.sleep = [this](const Context& ctx, std::chrono::milliseconds d) { return gate_.Sleep(ctx, d); }});
  }

  // Lets the debounce of the nth worker pass and waits for every task.
  void RunWorker(int nth = 1) {
    gate_.AwaitStarted(nth);
    gate_.Release();
    recovery_->WaitIdle();
  }

  static std::string Join(const exec::Commands& lines, const char* sep) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : sep) + l;
    return s;
  }
  static net::IPNet Addr(const char* ip, int prefix) { return {.ip = *net::ParseIPAddress(ip), .prefix = prefix}; }

  tl::testing::TempDir dir_;
  std::unique_ptr<uci::Tree> tree_;
  UciTreeReader reader_;
  Trace trace_;
  std::shared_ptr<fakes::FakeUciWriter> uci_ = std::make_shared<fakes::FakeUciWriter>();
  GatedSleep gate_;
  std::shared_ptr<CountingState> state_ = std::make_shared<CountingState>();
  std::shared_ptr<FakeNamespace> ns_ = std::make_shared<FakeNamespace>(trace_);
  std::mutex mu_;
  std::map<std::string, net::IPNet> addresses{{"eth1", Addr("10.0.2.15", 24)}};
  std::map<std::string, bool> up{{"lan", true}, {"wan", true}};
  std::atomic<bool> network_ok{false};
  std::deque<bool> checks;  // answers of the network check before network_ok
  std::string dhcp_ignore;
  std::function<void()> on_reload;
  std::unique_ptr<Recovery> recovery_;  // last: gone before what it uses
};

TEST_F(RecoveryTest, BurstGivesOneWorkerAndOnePass) {
  Network(std::string(kStaticLan) + kDhcpWan);
  Start();
  recovery_->SentIfaceEvent();
  recovery_->SentIfaceEvent();
  recovery_->SentIfaceEvent();
  RunWorker();
  // One pass: WAN up, LAN serving, no overlap, LAN DHCP on: not handled.
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "ns stopUdhcpc", "out uci -q get dhcp.lan.ignore",
                                         "ns stopDhnsClient"));
  EXPECT_THAT(gate_.Waits(), ElementsAre(3000ms));
  EXPECT_EQ(state_->finishes, 0);  // ended by the empty Drain

  // The empty Drain cleared running: the next mark starts a new worker.
  dhcp_ignore = "1\n";  // LAN DHCP off: the namespace takes a rescue address
  recovery_->SentIfaceEvent();
  RunWorker(2);
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "ns stopUdhcpc", "out uci -q get dhcp.lan.ignore",
                                         "ns rescue 192.168.1.1 255.255.255.0"));
  EXPECT_THAT(gate_.Waits(), ElementsAre(3000ms, 3000ms));
  EXPECT_EQ(state_->finishes, 0);
}

TEST_F(RecoveryTest, MarkDuringAPassGivesOneMorePass) {
  Network(std::string(kStaticLan) + kDhcpWan);
  Start();
  int reloads = 0;
  on_reload = [&] {
    if (++reloads == 1) recovery_->SentIfaceEvent();  // arrives mid-pass: only a flag
  };
  recovery_->SentIfaceEvent();
  RunWorker();
  EXPECT_EQ(reloads, 2);
  EXPECT_THAT(gate_.Waits(), ElementsAre(3000ms));
  EXPECT_EQ(state_->finishes, 0);
}

TEST_F(RecoveryTest, AbortedWorkerFinishes) {
  Network(kStaticLan);
  Start();
  recovery_->SentIfaceEvent();
  gate_.AwaitStarted(1);
  recovery_.reset();  // the wait is cut short
  EXPECT_EQ(state_->finishes, 1);
  EXPECT_THAT(trace_.Take(), IsEmpty());
  EXPECT_TRUE(state_->MarkIfaceChange());  // nothing runs any more
}

TEST_F(RecoveryTest, InterfaceActionsInTheirOrder) {
  // WAN up on the LAN's network, planb up, LAN down and written "a/len".
  Network(R"(
config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '192.168.1.1/24'

config interface 'planb'
	option device 'br-lan'
	option proto 'dhcp'
)" + std::string(kDhcpWan));
  addresses["eth1"] = Addr("192.168.1.10", 24);
  addresses["br-lan"] = Addr("10.1.0.5", 16);
  up = {{"lan", false}, {"wan", true}, {"planb", true}};
  Start();
  recovery_->SentIfaceEvent();
  RunWorker();
  EXPECT_THAT(trace_.Take(),
              ElementsAre("reload", "ns stopUdhcpc", "run ifdown planb (0)", "run ifup lan (0)",
                          "out uci -q get dhcp.lan.ignore",
                          "uci set network.lan.ipaddr=192.168.100.1/24; commit network | /etc/init.d/network reload "
                          "(locked)",
                          "ns stopDhnsClient"));
  EXPECT_THAT(uci_->Events(), ElementsAre("lock network", "unlock network"));
  EXPECT_EQ(state_->finishes, 0);
}

TEST_F(RecoveryTest, ClientLanGetsRescueAddressAndItsWatch) {
  Network(R"(
config interface 'lan'
	option device 'br-lan'
	option proto 'static'
	option ipaddr '10.0.0.9'
	option netmask '255.255.255.0'
	option gateway '10.0.0.1'

config interface 'planb'
	option device 'eth9'
	option proto 'dhcp'
)");
  addresses = {{"eth9", Addr("10.1.0.5", 16)}};
  up = {{"lan", false}, {"planb", true}};
  Start();
  recovery_->SentIfaceEvent();
  gate_.AwaitStarted(1);
  gate_.Release();
  // The watch waits 3 s, then twice finds no address on br-lan, 2 s apart.
  for (int n : {2, 3, 4}) {
    gate_.AwaitStarted(n);
    gate_.Release();
  }
  recovery_->WaitIdle();
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "ns stopUdhcpc", "run ifdown planb && ifup lan (0)",
                                         "ns rescue 10.0.0.9 255.255.255.0", "run ifup lan (0)"));
  EXPECT_THAT(gate_.Waits(), ElementsAre(3000ms, 3000ms, 2000ms, 2000ms));

  // With an address after the first wait the watch just ends.
  addresses["br-lan"] = Addr("10.0.0.9", 24);
  recovery_->SentIfaceEvent();
  for (int n : {5, 6}) {
    gate_.AwaitStarted(n);
    gate_.Release();
  }
  recovery_->WaitIdle();
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "ns stopUdhcpc", "run ifdown planb && ifup lan (0)",
                                         "ns rescue 10.0.0.9 255.255.255.0"));
}

TEST_F(RecoveryTest, LoneLeaseWhileOnlineIsDrainedAndIgnored) {
  Network(kStaticLan);
  network_ok = true;
  Start();
  DhcpWaiter waiter = NewDhcpWaiter();
  ASSERT_TRUE(state_->RegisterDHCPWaiter(waiter));
  recovery_->DhcpValid(kForeignLease);
  recovery_->DhcpValid(kForeignLease);  // the waiter was taken by the first
  EXPECT_TRUE(waiter->TryPop().has_value());
  EXPECT_FALSE(waiter->TryPop().has_value());
  RunWorker();
  EXPECT_THAT(trace_.Take(), ElementsAre("check"));  // the probe is not stopped
  // The lease stays; only its flag was taken.
  State::Drained d = state_->Drain();
  EXPECT_FALSE(d.dhcp_change);
  ASSERT_TRUE(d.last_dhcp);
  EXPECT_EQ(d.last_dhcp->ip, "10.0.0.20");
}

TEST_F(RecoveryTest, LeaseWithInterfaceEventWhileWanUpIsDropped) {
  Network(std::string(kStaticLan) + kDhcpWan);
  Start();
  recovery_->SentIfaceEvent();
  recovery_->DhcpValid(kForeignLease);
  RunWorker();
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "ns stopUdhcpc", "out uci -q get dhcp.lan.ignore",
                                         "ns stopDhnsClient"));
}

TEST_F(RecoveryTest, ForeignLeaseWhileOfflineBringsUpPlanB) {
  Network(kStaticLan);
  Start();
  recovery_->SentIfaceEvent();
  recovery_->DhcpValid(kForeignLease);
  RunWorker();
  EXPECT_THAT(trace_.Take(),
              ElementsAre("reload", "check", "ns startUdhcpc br-lan", "ns startDhns",
                          "ns setupNetwork 10.0.0.20 255.255.255.0 10.0.0.1", "check", "ns stopUdhcpc",
                          "uci set network.planb=interface; set network.planb.proto=dhcp; "
                          "set network.planb.device='br-lan'; set network.planb.auto=0; commit network | "
                          "/etc/init.d/network reload (locked)",
                          "run ifup planb (10)", "ns stopDhnsClient"));
  EXPECT_THAT(uci_->Events(), ElementsAre("lock network", "unlock network"));

  // Online once the namespace has the lease: only the probe stops.
  checks = {false, true};
  recovery_->SentIfaceEvent();
  recovery_->DhcpValid(kForeignLease);
  RunWorker(2);
  EXPECT_THAT(trace_.Take(), ElementsAre("reload", "check", "ns startUdhcpc br-lan", "ns startDhns",
                                         "ns setupNetwork 10.0.0.20 255.255.255.0 10.0.0.1", "check",
                                         "ns stopUdhcpc"));
}

TEST_F(RecoveryTest, DhcpPartStopsEarly) {
  Network(kStaticLan);
  Start();
  // The namespace client does not answer: nothing is done with the lease.
  ns_->start_dhns = false;
  recovery_->DhcpValid(kForeignLease);
  RunWorker(1);
  EXPECT_THAT(trace_.Take(), ElementsAre("check", "reload", "ns startDhns"));

  // It cannot take the lease.
  ns_->start_dhns = true;
  ns_->setup_network = false;
  recovery_->DhcpValid(kForeignLease);
  RunWorker(2);
  EXPECT_THAT(trace_.Take(), ElementsAre("check", "reload", "ns startDhns",
                                         "ns setupNetwork 10.0.0.20 255.255.255.0 10.0.0.1"));

  // A lease of the LAN's own network takes planb down only when it is up.
  recovery_->DhcpValid({.ip = "192.168.1.50", .gateway = "192.168.1.254", .subnet = "255.255.255.0"});
  RunWorker(3);
  EXPECT_THAT(trace_.Take(), ElementsAre("check", "reload", "ns startDhns"));
  Network(std::string(kStaticLan) + "\nconfig interface 'planb'\n\toption device 'br-lan'\n\toption proto 'dhcp'\n");
  addresses["br-lan"] = Addr("10.1.0.5", 16);
  up["planb"] = true;
  recovery_->DhcpValid({.ip = "192.168.1.50", .gateway = "192.168.1.254", .subnet = "255.255.255.0"});
  RunWorker(4);
  EXPECT_THAT(trace_.Take(), ElementsAre("check", "reload", "ns startDhns", "run ifdown planb && ifup lan (10)"));

  // An unreadable lease: nothing.
  recovery_->DhcpValid({.ip = "10.0.0.20", .gateway = "10.0.0.1", .subnet = "255.255.255"});
  RunWorker(5);
  EXPECT_THAT(trace_.Take(), ElementsAre("check", "reload", "ns startDhns"));
  EXPECT_EQ(state_->finishes, 0);
}

TEST_F(RecoveryTest, NoUsableLanEndsThePass) {
  // A DHCP LAN without an address is absent.
  Network("config interface 'lan'\n\toption device 'br-lan'\n\toption proto 'dhcp'\n");
  Start();
  recovery_->SentIfaceEvent();
  RunWorker();
  EXPECT_THAT(trace_.Take(), ElementsAre("reload"));
}

TEST(RecoveryState, MarksDrainAndWaiter) {
  State s;
  EXPECT_TRUE(s.MarkIfaceChange());
  EXPECT_FALSE(s.MarkIfaceChange());
  EXPECT_FALSE(s.MarkDHCPValid(kForeignLease).start);
  State::Drained d = s.Drain();
  EXPECT_TRUE(d.iface_change && d.dhcp_change);
  EXPECT_FALSE(s.MarkIfaceChange());  // the worker still runs
  EXPECT_TRUE(s.Drain().iface_change);
  d = s.Drain();
  EXPECT_FALSE(d.iface_change || d.dhcp_change);
  EXPECT_TRUE(d.last_dhcp.has_value());  // kept
  EXPECT_TRUE(s.MarkIfaceChange());      // the empty Drain ended it
  s.Finish();
  EXPECT_TRUE(s.MarkIfaceChange());

  DhcpWaiter w = NewDhcpWaiter();
  EXPECT_TRUE(s.RegisterDHCPWaiter(w));
  EXPECT_FALSE(s.RegisterDHCPWaiter(NewDhcpWaiter()));
  s.ClearDHCPWaiter();
  EXPECT_TRUE(s.RegisterDHCPWaiter(w));
  EXPECT_EQ(s.MarkDHCPValid(kForeignLease).waiter, w);
  EXPECT_EQ(s.MarkDHCPValid(kForeignLease).waiter, nullptr);

  s.ResetDHCP();
  d = s.Drain();
  EXPECT_FALSE(d.dhcp_change);
  EXPECT_FALSE(d.last_dhcp.has_value());
}

}  // namespace
}  // namespace tl::dhns
