/*
 * Tests the namespace operations: the pure checks and planners over shell output, addresses and
 * HTTP answers, and NamespaceOps driven through a NamespaceHost whose every effect is a recording
 * lambda. OpsTest keeps, under mu_, each shell batch with its timeout, each HTTP request and each
 * sleep; the HTTP answer is "OK" only on the answer_on_-th request, a batch starting with udhcpc
 * writes the probe's pid file, and lease waits either pop a signal or time out. The tests then
 * compare the recorded batches with the expected command lists.
 */
#include "dhns/namespace_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/temp_dir.h"

namespace tl::dhns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Status defaults to Ok, so a plain call stands for a run that finished cleanly.
exec::BatchOutputResult Out(std::string out, Status s = Ok()) { return {std::move(out), std::move(s)}; }

TEST(NamespacePlans, CreateInterfaceOutput) {
  // A failed run passes its own error through; any finished output other than "OK\n", such as a
  // netlink complaint, becomes "unknown error".
  EXPECT_EQ(ValidateCreateInterfaceOutput(Out("", Fail("signal: killed"))).error().text(), "signal: killed");
  EXPECT_EQ(ValidateCreateInterfaceOutput(Out("RTNETLINK answers: File exists\n")).error().text(), "unknown error");
  EXPECT_TRUE(ValidateCreateInterfaceOutput(Out("OK\n")));
}

TEST(NamespacePlans, BridgePortCommands) {
  EXPECT_FALSE(PlanBridgePortCommands(Out("", Fail("exit status 1"))));  // no ports option
  // A listing that already holds dheth0 plans nothing; one without it plans add, commit and
  // reload.
  Result<exec::Commands> has = PlanBridgePortCommands(Out("eth0 dheth0\n"));
  ASSERT_TRUE(has);
  EXPECT_THAT(*has, IsEmpty());
  Result<exec::Commands> missing = PlanBridgePortCommands(Out("eth0\n"));
  ASSERT_TRUE(missing);
  EXPECT_THAT(*missing, ElementsAre("uci add_list network.@device[0].ports=dheth0", "uci commit network",
                                    "/etc/init.d/network reload"));
}

TEST(NamespacePlans, RescueAddressBesideTheLan) {
  auto net = [](const char* ip, const char* mask) {
    return Ipv4Net{.ip = *ParseIpv4Number(ip), .mask = ParseIpv4Number(mask)};
  };
  EXPECT_EQ(RescueAddress(net("192.168.1.1", "255.255.255.0")), "192.168.100.1");
  EXPECT_EQ(RescueAddress(net("192.168.100.1", "255.255.255.0")), "192.168.101.1");
  EXPECT_EQ(RescueAddress(net("192.168.0.1", "255.255.0.0")), std::nullopt);
  EXPECT_EQ(RescueAddress(Ipv4Net{.ip = *ParseIpv4Number("192.168.1.1")}), std::nullopt);
}

TEST(NamespacePlans, IsOK) {
  // IsOK needs both status 200 and the body "OK"; a failed request is never OK.
  EXPECT_TRUE(IsOK(net::HttpResponse{.status = 200, .body = "OK"}));
  EXPECT_FALSE(IsOK(net::HttpResponse{.status = 200, .body = "FAILED"}));
  EXPECT_FALSE(IsOK(net::HttpResponse{.status = 500, .body = "OK"}));
  EXPECT_FALSE(IsOK(Result<net::HttpResponse>(Fail("unexpected EOF"))));
}

// Operations over recorded shell runs, a scripted link and driven waits.
class OpsTest : public ::testing::Test {
 protected:
  // Each call builds a fresh host over the same recorders and files.
  NamespaceHost Host() {
    NamespaceHost h;
    h.probe.batch_run = [this](const Context&, const exec::Commands& c, unsigned t) -> Status {
      std::lock_guard lk(mu_);
      runs_.push_back({c, t});
      // Only a batch whose first command starts with "udhcpc " counts as launching the probe: it
      // writes pid 4242 into the pid file and marks the probe running.
      if (!c.empty() && c[0].starts_with("udhcpc ")) {
        dir_.Put("udhns.pid", "4242\n");
        probe_running_ = true;
      }
      return Ok();
    };
    // Only pid 4242 exists, and only once the probe was launched.
    h.probe.pid_exists = [this](int64_t pid) -> Result<bool> { return pid == 4242 && probe_running_.load(); };
    h.probe.proc_root = dir_.file("proc");
    h.probe.pid_file = dir_.file("udhns.pid");
    // The stat line names udhcpc, so pid 4242 reads as the probe under proc_root.
    dir_.Put("proc/4242/stat", "4242 (udhcpc) S 1 4242 4242 0 -1\n");
    h.batch_output = [this](const Context&, const exec::Commands& c, unsigned t) {
      std::lock_guard lk(mu_);
      runs_.push_back({c, t});
      // "OK\n" answers the create batch, which ends with "echo OK"; every other batch gets
      // "eth0\n", so the port listing lacks dheth0 and a join is planned.
      return c[0] == "echo OK" || c.back() == "echo OK" ? Out("OK\n") : Out("eth0\n");
    };
    // bridge_port_ decides whether dheth0 already exists.
    h.link_exists = [this](const std::string& name) { return name == "dheth0" && bridge_port_; };
    h.http = [this](const Context&, const net::HttpRequest& r) -> Result<net::HttpResponse> {
      std::lock_guard lk(mu_);
      requests_.push_back(r);
      // alive_checks_ counts every HTTP request, not only alive checks; answer_on_ 0 never matches
      // because the count starts at 1.
      if (++alive_checks_ == answer_on_) return net::HttpResponse{.status = 200, .body = "OK"};
      return Fail("unexpected EOF");
    };
    h.sleep = [this](const Context&, std::chrono::milliseconds d) {
      std::lock_guard lk(mu_);
      sleeps_.push_back(d);
      return true;
    };
    h.wait_lease = [this](const Context&, BoundedQueue<DhcpSignal>& w, std::chrono::milliseconds d) {
      ++waiters_;
      // Every lease wait must be for 15 seconds; unless it times out, it blocks on the queue until
      // a signal is pushed.
      EXPECT_EQ(d, std::chrono::seconds(15));
      if (lease_times_out_) return false;
      return w.Pop().has_value();
    };
    return h;
  }

  struct Run {
    exec::Commands commands;
    unsigned timeout;
    bool operator==(const Run&) const = default;
  };

  tl::testing::TempDir dir_;
  std::mutex mu_;
  std::vector<Run> runs_;
  std::vector<net::HttpRequest> requests_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::atomic<bool> probe_running_ = false;
  std::atomic<int> waiters_ = 0;
  bool lease_times_out_ = false;
  bool bridge_port_ = false;
  int alive_checks_ = 0;
  int answer_on_ = 0;  // the alive check that answers "OK"; 0: none
  // One State is shared by every NamespaceOps a test builds, so waiter registrations carry across
  // them.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

const exec::Commands kCreate = {"ip netns add dhns", "ip link add dheth0 type veth peer name dheth1",
                                "ip link set dheth1 netns dhns", "ip link set dheth0 up", "echo OK"};
const exec::Commands kPorts = {"uci get network.@device[0].ports"};
const exec::Commands kJoin = {"uci add_list network.@device[0].ports=dheth0", "uci commit network",
                              "/etc/init.d/network reload"};
const exec::Commands kLaunch = {"ip netns exec dhns killall startdhns",
                                "ip netns exec dhns /usr/sbin/startdhns dhns &"};

// The sleep counts show that each failed check after the launch is followed by a one-second sleep:
// answering on check 3 costs one sleep, never answering costs checks 2 to 4 and three sleeps.
// Batch timeouts are 5, 5, 10 and 0.
TEST_F(OpsTest, StartDhnsChecksAliveUpToFourTimes) {
  struct Case {
    int answer_on;
    bool started;
    std::vector<Run> runs;
    size_t sleeps;
  } cases[] = {
      {1, true, {}, 0},  // already alive: nothing created or launched
      {3, true, {{kCreate, 5}, {kPorts, 5}, {kJoin, 10}, {kLaunch, 0}}, 1},
      {0, false, {{kCreate, 5}, {kPorts, 5}, {kJoin, 10}, {kLaunch, 0}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer_on);
    runs_.clear();
    requests_.clear();
    sleeps_.clear();
    alive_checks_ = 0;
    answer_on_ = c.answer_on;
    NamespaceOps ops(state_, Host());
    EXPECT_EQ(ops.StartDhns(Context::Background()), c.started);
    EXPECT_EQ(runs_, c.runs);
    // Without an answer exactly four checks are made.
    EXPECT_EQ(alive_checks_, c.answer_on ? c.answer_on : 4);
    EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(c.sleeps, std::chrono::seconds(1)));
    for (const net::HttpRequest& r : requests_) EXPECT_EQ(r.url, "http://localhost/api/dhns/alive/");
  }
}

// An existing dheth0 skips only the create batch; the port listing still lacks dheth0 here, so the
// join still runs.
TEST_F(OpsTest, CreateInterfaceSkippedWhenTheBridgePortExists) {
  bridge_port_ = true;
  NamespaceOps ops(state_, Host());
  EXPECT_TRUE(ops.CreateDhnsInterface(Context::Background()));
  EXPECT_EQ(runs_, (std::vector<Run>{{kPorts, 5}, {kJoin, 10}}));
}

TEST_F(OpsTest, SetupNetworkPostsTheAddress) {
  answer_on_ = 1;
  NamespaceOps ops(state_, Host());
  EXPECT_TRUE(ops.DhnsSetupNetwork(Context::Background(),
                                   {.ip = "10.0.0.101", .mask = "255.255.255.0", .gateway = "10.0.0.1"}));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].method, "POST");
  EXPECT_EQ(requests_[0].url, "http://localhost/api/dhns/static/");
  EXPECT_THAT(requests_[0].headers, ElementsAre(net::Header{"Content-Type", "application/json"}));
  // Fields go in the order ip, mask, gateway, with networkCheck always false.
  EXPECT_EQ(requests_[0].body, R"({"ip":"10.0.0.101","mask":"255.255.255.0","gateway":"10.0.0.1","networkCheck":false})");
  // The only "OK" answer was used by the first call, so this request fails and the call returns
  // false.
  EXPECT_FALSE(ops.DhnsSetupNetwork(Context::Background(), {}));  // the client does not answer "OK"
}

TEST_F(OpsTest, RescueAddressGoesToTheClient) {
  answer_on_ = 1;
  NamespaceOps ops(state_, Host());
  ops.SetupStaticIPInOtherNS(Context::Background(),
                             {.ip = *ParseIpv4Number("192.168.100.1"), .mask = ParseIpv4Number("255.255.255.0")});
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].body, R"({"ip":"192.168.101.1","mask":"255.255.255.0","gateway":"","networkCheck":false})");

  // A LAN holding both addresses: the client is stopped, nothing is asked.
  requests_.clear();
  ops.SetupStaticIPInOtherNS(Context::Background(),
                             {.ip = *ParseIpv4Number("192.168.0.1"), .mask = ParseIpv4Number("255.255.0.0")});
  EXPECT_THAT(requests_, IsEmpty());
  // Stopping kills startdhns and flushes dheth1's addresses in one batch with a 5-second timeout.
  EXPECT_EQ(runs_.back(), (Run{{"killall startdhns", "ip netns exec dhns ip addr flush dev dheth1"}, 5}));
}

// A running probe is recognised from the pid file, the pid check and the stat name, so the second
// StartUdhcpc launches nothing.
TEST_F(OpsTest, ProbeStartedOnceWithOneWaiter) {
  NamespaceOps ops(state_, Host());
  ops.StartUdhcpc(Context::Background(), "br-lan");
  ops.StartUdhcpc(Context::Background(), "br-lan");  // the probe runs: nothing more
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].commands, exec::Commands{ProbeCommand("br-lan", kProbePidFile)});
  // The probe launch gets a 10-second timeout.
  EXPECT_EQ(runs_[0].timeout, 10u);
  // The lease wakes the one waiter, which leaves quietly.
  State::Marked m = state_->MarkDHCPValid({});
  ASSERT_TRUE(m.waiter);
  m.waiter->Push(DhcpSignal{});
  ops.WaitIdle();
  EXPECT_EQ(waiters_, 1);

  // Stopping kills the probe the pid file names and removes the file.
  ops.StopUdhcpc(Context::Background());
  // The pid comes from the file, is killed with a 5-second timeout, and the file is then removed.
  EXPECT_EQ(runs_.back(), (Run{{"kill 4242"}, 5}));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("udhns.pid")));
}

// The pid file names a live process whose stat says sleep, not udhcpc; the probe must still be
// launched. The lease wait times out so nothing is left blocking.
TEST_F(OpsTest, StalePidFileDoesNotStopTheProbeStarting) {
  dir_.Put("udhns.pid", "4243\n");  // a pid another program took
  dir_.Put("proc/4243/stat", "4243 (sleep) S 1 4243 4243 0 -1\n");
  NamespaceHost h = Host();
  h.probe.pid_exists = [](int64_t) -> Result<bool> { return true; };
  lease_times_out_ = true;
  NamespaceOps ops(state_, std::move(h));
  ops.StartUdhcpc(Context::Background(), "br-lan");
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(runs_[0].commands[0].starts_with("udhcpc "));
}

// A timed-out lease wait calls the interface event sink exactly once and drops the waiter.
TEST_F(OpsTest, LeaseTimeoutReportsAnInterfaceChangeOnce) {
  lease_times_out_ = true;
  std::atomic<int> events = 0;
  NamespaceOps ops(state_, Host());
  ops.SetIfaceEventSink([&] { ++events; });
  ops.StartUdhcpc(Context::Background(), "br-lan");
  ops.WaitIdle();
  EXPECT_EQ(events, 1);
  // The timed-out waiter is gone: a new one can register.
  EXPECT_TRUE(state_->RegisterDHCPWaiter(NewDhcpWaiter()));
}

}  // namespace
}  // namespace tl::dhns
