// The sampler and device traffic against the kernel's own connection table,
// in network namespaces made here: a "router" namespace that tracks
// connections (an nft rule using conntrack, accounting switched on before any
// traffic) and a "LAN host" namespace joined to it by a veth pair. Runs once
// over netlink and once with the netlink dial failing, so the /proc table is
// read. Needs root and the ip and nft tools; skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/unique_fd.h"
#include "exec/process.h"
#include "fakes.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"

namespace tl::traffic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kRuleset =
    "table inet tl_traffic_test {\n"
    "  chain input {\n"
    "    type filter hook input priority 0; policy accept;\n"
    "    ct state new,established accept\n"
    "  }\n"
    "}\n";
constexpr size_t kPayload = 1'000'000;

Status RunTool(const std::vector<std::string>& argv, std::optional<std::string> input = std::nullopt) {
  exec::RunOptions o;
  o.input = std::move(input);
  o.err = exec::Stdio::kPipe;
  o.timeout = 20s;
  auto r = exec::Run(Context::Background(), argv, o);
  if (!r.status) return Fail(Error(r.status.error().text() + ": " + r.err));
  return Ok();
}

// Moves the calling thread into a network namespace until destroyed.
class NetnsScope {
 public:
  explicit NetnsScope(const std::string& name) : saved_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    UniqueFd target(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    ok_ = saved_ && target && ::setns(target.get(), CLONE_NEWNET) == 0;
  }
  ~NetnsScope() {
    if (ok_) ::setns(saved_.get(), CLONE_NEWNET);
  }
  bool ok() const { return ok_; }

 private:
  UniqueFd saved_;
  bool ok_ = false;
};

class KernelTraffic : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    const std::string id = std::to_string(::getpid());
    router_ = "tltr" + id + "r";
    lan_ = "tltr" + id + "l";
    if (!RunTool({"ip", "netns", "add", router_})) GTEST_SKIP() << "cannot make network namespaces here";
    made_ = true;
    const std::string va = "tlv" + id + "a", vb = "tlv" + id + "b";
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"ip", "netns", "add", lan_},
             // Made inside the namespaces, so the host never shows the pair.
             {"ip", "link", "add", va, "netns", router_, "type", "veth", "peer", "name", vb, "netns", lan_},
             {"ip", "-n", router_, "addr", "add", "192.168.77.1/24", "dev", va},
             {"ip", "-n", lan_, "addr", "add", "192.168.77.2/24", "dev", vb},
             {"ip", "-n", router_, "link", "set", va, "up"},
             {"ip", "-n", lan_, "link", "set", vb, "up"},
             {"ip", "-n", router_, "link", "set", "lo", "up"},
         }) {
      Status st = RunTool(argv);
      ASSERT_TRUE(st) << argv[3] << ": " << st.error().text();
    }
    Status st = RunTool({"ip", "netns", "exec", router_, "nft", "-f", "-"}, kRuleset);
    if (!st) GTEST_SKIP() << "nft with conntrack unavailable: " << st.error().text();
    // Accounting attaches when a flow is created: on before any traffic.
    st = RunTool({"ip", "netns", "exec", router_, "sysctl", "-q", "-w", "net.netfilter.nf_conntrack_acct=1"});
    if (!st) GTEST_SKIP() << "conntrack accounting unavailable: " << st.error().text();
  }
  void TearDown() override {
    if (!made_) return;
    (void)RunTool({"ip", "netns", "del", lan_});
    (void)RunTool({"ip", "netns", "del", router_});
  }

  std::string router_, lan_;
  bool made_ = false;
};

TEST_P(KernelTraffic, UploadOfAKnownSize) {
  const bool netlink = GetParam();
  // This thread (and so the sampler's task it starts, and /proc/net) sees
  // the router's namespace.
  NetnsScope in_router(router_);
  ASSERT_TRUE(in_router.ok());

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, "192.168.77.1", &addr.sin_addr);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);

  LanStatsOptions o;
  o.tick = 300ms;
  o.prefix_reader = [](const Context&) -> Result<std::vector<devices::IPPrefix>> {
    return std::vector{Prefix("192.168.77.0", 24)};
  };
  if (netlink) {
    o.dial = DialConntrack;
  } else {
    o.dial = []() -> Result<std::unique_ptr<ConntrackConn>> { return Fail("netlink switched off for this test"); };
  }
  auto stats = std::make_shared<LanStats>(o);
  auto inventory = std::make_shared<FakeInventory>();
  inventory->devices = {Device("mac:02:00:00:00:00:02", {"192.168.77.2"})};
  DeviceTrafficModule traffic(inventory, std::make_shared<LanStatsDeviceTrafficSampler>(stats));

  // The LAN host connects first and sends only when told, so the sampler
  // knows the flow before the payload moves.
  std::promise<void> go;
  auto sent = std::async(std::launch::async, [&, wait = go.get_future()]() mutable -> std::string {
    NetnsScope in_lan(lan_);
    if (!in_lan.ok()) return "cannot enter the LAN namespace";
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
    wait.wait();
    std::string payload(kPayload, 'p');
    for (size_t off = 0; off < payload.size();) {
      ssize_t n = ::send(s.get(), payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return "send failed";
      off += static_cast<size_t>(n);
    }
    return "";
  });
  UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(conn);

  auto baseline = traffic.Snapshot(Context::Background());
  ASSERT_TRUE(baseline) << baseline.error().text();
  ASSERT_EQ(baseline->result->items.at(0).upload_bytes, 0);
  ASSERT_EQ(stats->ReqSnapshotContext(Context::Background(), "192.168.77.2", false).hosts.size(), 1u)
      << "the sampler did not see the connection";

  go.set_value();
  std::vector<char> buf(64 * 1024);
  size_t received = 0;
  while (received < kPayload) {
    ssize_t n = ::recv(conn.get(), buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    received += static_cast<size_t>(n);
  }
  ASSERT_EQ(sent.get(), "");

  DeviceTrafficItem item;
  auto until = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(100ms);
    auto r = traffic.Snapshot(Context::Background());
    ASSERT_TRUE(r) << r.error().text();
    item = r->result->items.at(0);
  } while (item.upload_bytes < static_cast<int64_t>(kPayload) && std::chrono::steady_clock::now() < until);

  // The payload plus its headers; the other way only acknowledgements.
  EXPECT_GE(item.upload_bytes, static_cast<int64_t>(kPayload));
  EXPECT_LE(item.upload_bytes, static_cast<int64_t>(kPayload * 11 / 10));
  EXPECT_LT(item.download_bytes, static_cast<int64_t>(kPayload / 10));
  EXPECT_EQ(item.connection_count, 1);

  // The slots' rates times their lengths give back the bytes counted.
  auto host = stats->ReqSnapshotContext(Context::Background(), "192.168.77.2", false);
  ASSERT_EQ(host.hosts.size(), 1u);
  int64_t from_rates = 0, fastest = 0;
  for (const SlotRef& slot : host.hosts[0].items) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(slot->end_time - slot->start_time).count();
    from_rates += slot->tx_avg * (ms + 1) / 1000;
    fastest = std::max(fastest, slot->tx_avg);
  }
  EXPECT_GT(fastest, 0);
  if (host.hosts[0].items.size() < kLanStatsSlots) {
    EXPECT_NEAR(static_cast<double>(from_rates), static_cast<double>(host.hosts[0].tx_bytes),
                static_cast<double>(host.hosts[0].items.size() + 1));
  }

  auto diag = stats->Diagnostics();
  EXPECT_EQ(diag.proc_fallback, !netlink);
  EXPECT_TRUE(diag.sampling);
  EXPECT_GE(diag.flow_count, 1);
  EXPECT_EQ(diag.failure_count, 0);
  stats.reset();  // the task leaves before this thread goes back
}

INSTANTIATE_TEST_SUITE_P(Sources, KernelTraffic, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Netlink" : "Proc"; });

}  // namespace
}  // namespace tl::traffic
