// The LAN sampler over a connection table of 50,000 flows from 2,048 LAN
// hosts, loaded into a network namespace made here. The baseline is a bare
// netlink dump of the same table that parses nothing (the kernel's share of a
// sample): the ratio lines put each figure over it (goal for the sample:
// within 1.3x). Also in the same run: the /proc fall-back over the same table
// and the shell pipeline a person would reach for (`conntrack -L` summed per
// source by awk). BM_MemoryWith2048Hosts keeps 2,048 hosts sampling (in
// memory, no kernel) and reports the heap after the slot lists filled and its
// growth since. Needs root, ip, nft and conntrack; the kernel benchmarks are
// skipped otherwise.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/unique_fd.h"
#include "ratio_main.h"
#include "exec/process.h"
#include "traffic/lan_stats.h"

namespace {

using namespace std::chrono_literals;
using tl::traffic::ConntrackConn;
using tl::traffic::ConntrackFlow;
using tl::traffic::LanSampler;
using tl::traffic::LanStatsOptions;

constexpr int kFlows = 50'000;
constexpr int kHosts = 2'048;

std::string g_netns;         // set once the table is loaded
std::string g_setup_error;  // why the kernel benchmarks are skipped

bool Tool(const std::vector<std::string>& argv, std::optional<std::string> input = std::nullopt) {
  tl::exec::RunOptions o;
  o.input = std::move(input);
  o.err = tl::exec::Stdio::kPipe;
  o.timeout = 120s;
  auto r = tl::exec::Run(tl::Context::Background(), argv, o);
  if (!r.status) g_setup_error = argv[0] + " " + (argv.size() > 3 ? argv[3] : "") + ": " + r.err;
  return static_cast<bool>(r.status);
}

std::string HostAddress(int h) { return "192.168." + std::to_string(h / 250) + "." + std::to_string(h % 250 + 1); }

// Namespace with connection tracking and accounting, loaded by one
// `conntrack -R` of -I lines; this thread then lives in it.
bool LoadTable() {
  if (::geteuid() != 0) {
    g_setup_error = "needs root";
    return false;
  }
  const std::string ns = "tlbench" + std::to_string(::getpid());
  if (!Tool({"ip", "netns", "add", ns})) return false;
  g_netns = ns;
  const char* ruleset =
      "table inet tl_bench {\n  chain input {\n    type filter hook input priority 0; policy accept;\n"
      "    ct state new,established accept\n  }\n}\n";
  if (!Tool({"ip", "netns", "exec", ns, "nft", "-f", "-"}, ruleset)) return false;
  if (!Tool({"ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.netfilter.nf_conntrack_acct=1"})) return false;
  const std::string file = (std::filesystem::temp_directory_path() / (ns + ".ct")).string();
  {
    std::ofstream out(file);
    for (int i = 0; i < kFlows; ++i) {
      out << "-I -s " << HostAddress(i % kHosts) << " -d 10.0." << (i / 250 % 250) << "." << (i % 250 + 1)
          << " -p tcp --sport " << (1024 + i) << " --dport 443 --state ESTABLISHED -t 3600 -u ASSURED\n";
    }
  }
  bool ok = Tool({"ip", "netns", "exec", ns, "conntrack", "-R", file});
  std::filesystem::remove(file);
  if (!ok) return false;
  tl::UniqueFd target(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
  if (!target || ::setns(target.get(), CLONE_NEWNET) != 0) {
    g_setup_error = "setns failed";
    return false;
  }
  return true;
}

LanStatsOptions KernelOptions(bool netlink) {
  LanStatsOptions o;
  o.prefix_reader = [](const tl::Context&) -> tl::Result<std::vector<tl::devices::IPPrefix>> {
    return std::vector{*tl::devices::MakeIPPrefix(*tl::net::ParseIPAddress("192.168.0.0"), 16)};
  };
  if (netlink) {
    o.dial = tl::traffic::DialConntrack;
  } else {
    o.dial = []() -> tl::Result<std::unique_ptr<ConntrackConn>> { return tl::Fail("netlink off"); };
  }
  return o;
}

void Sample(benchmark::State& st, bool netlink) {
  if (g_netns.empty() || !g_setup_error.empty()) {
    st.SkipWithError(g_setup_error.c_str());
    return;
  }
  LanSampler s(KernelOptions(netlink));
  for (auto _ : st) {
    s.TakeSample("bench");
    if (s.last_fetch_err()) {
      st.SkipWithError(s.last_fetch_err()->text().c_str());
      return;
    }
  }
  st.counters["flows"] = static_cast<double>(s.counters().flow_count.load());
  st.counters["hosts"] = static_cast<double>(s.hosts().size());
}

void BM_SampleNetlink(benchmark::State& st) { Sample(st, true); }
BENCHMARK(BM_SampleNetlink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleProc(benchmark::State& st) { Sample(st, false); }
BENCHMARK(BM_SampleProc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel's dump alone: one request, every reply read into one reused
// buffer and walked only for the dump's end.
void BM_BareNetlinkDump(benchmark::State& st) {
  if (g_netns.empty() || !g_setup_error.empty()) {
    st.SkipWithError(g_setup_error.c_str());
    return;
  }
  mnl_socket* nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
    st.SkipWithError("netlink socket");
    if (nl) mnl_socket_close(nl);
    return;
  }
  std::vector<char> buf(64 << 10);
  uint32_t seq = 0;
  int64_t bytes = 0;
  for (auto _ : st) {
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
    nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = ++seq;
    auto* nfg = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    nfg->nfgen_family = AF_UNSPEC;
    nfg->version = NFNETLINK_V0;
    nfg->res_id = 0;
    if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0) {
      st.SkipWithError("send");
      break;
    }
    int rc = MNL_CB_OK;
    while (rc > MNL_CB_STOP) {
      ssize_t n = mnl_socket_recvfrom(nl, buf.data(), buf.size());
      if (n <= 0) break;
      bytes += n;
      rc = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, mnl_socket_get_portid(nl), nullptr, nullptr);
    }
    if (rc != MNL_CB_STOP) {
      st.SkipWithError("the dump did not end");
      break;
    }
  }
  mnl_socket_close(nl);
  st.counters["bytes_per_dump"] = static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(1, st.iterations()));
}
BENCHMARK(BM_BareNetlinkDump)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConntrackAwk(benchmark::State& st) {
  if (g_netns.empty() || !g_setup_error.empty()) {
    st.SkipWithError(g_setup_error.c_str());
    return;
  }
  // Per source address the sum of the bytes fields, as a one-liner would.
  const std::string pipeline =
      "conntrack -L 2>/dev/null | awk '{s=\"\";n=0;for(i=1;i<=NF;i++){if(s==\"\"&&$i~/^src=/)s=substr($i,5);"
      "if($i~/^bytes=/)n+=substr($i,7)}t[s]+=n}END{for(k in t)c++;print c}'";
  tl::exec::RunOptions o;
  o.out = tl::exec::Stdio::kPipe;
  for (auto _ : st) {
    auto r = tl::exec::Run(tl::Context::Background(), {"sh", "-c", pipeline}, o);
    if (!r.status) {
      st.SkipWithError(r.status.error().text().c_str());
      return;
    }
    st.counters["hosts"] = std::stod(r.out.empty() ? "0" : r.out);
  }
}
BENCHMARK(BM_ConntrackAwk)->Unit(benchmark::kMillisecond)->UseRealTime();

// An in-memory table: every host's counters grow between samples.
class GrowingTable : public ConntrackConn {
 public:
  explicit GrowingTable(std::shared_ptr<std::vector<ConntrackFlow>> flows) : flows_(std::move(flows)) {}
  tl::Result<std::span<const ConntrackFlow>> Dump() override {
    for (ConntrackFlow& f : *flows_) f.orig_bytes += 1500;
    return std::span<const ConntrackFlow>(*flows_);
  }

 private:
  std::shared_ptr<std::vector<ConntrackFlow>> flows_;
};

void BM_MemoryWith2048Hosts(benchmark::State& st) {
  auto flows = std::make_shared<std::vector<ConntrackFlow>>();
  const auto dst = *tl::net::ParseIPAddress("10.0.0.1");
  for (int h = 0; h < kHosts; ++h) {
    flows->push_back({tl::traffic::FlowAddress::From(*tl::net::ParseIPAddress(HostAddress(h))),
                      tl::traffic::FlowAddress::From(dst), 0, 0});
  }
  auto now = tl::SysTime(std::chrono::seconds(1'767'225'600));
  LanStatsOptions o = KernelOptions(true);
  o.clock = tl::Clock([&now] { return now; }, nullptr);
  o.dial = [flows]() -> tl::Result<std::unique_ptr<ConntrackConn>> { return std::make_unique<GrowingTable>(flows); };
  LanSampler s(std::move(o));
  // Fill every host's slot list first.
  for (size_t i = 0; i <= tl::traffic::kLanStatsSlots + 1; ++i) {
    s.TakeSample("bench");
    now += 3s;
  }
  const size_t warm = mallinfo2().uordblks;
  for (auto _ : st) {
    s.TakeSample("bench");
    now += 3s;
  }
  const size_t after = mallinfo2().uordblks;
  st.counters["heap_bytes"] = static_cast<double>(warm);
  st.counters["heap_bytes_per_host"] = static_cast<double>(warm) / kHosts;
  st.counters["growth_bytes"] = static_cast<double>(after) - static_cast<double>(warm);
  st.counters["hosts"] = static_cast<double>(s.hosts().size());
}
BENCHMARK(BM_MemoryWith2048Hosts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!LoadTable()) std::cerr << "kernel table not loaded: " << g_setup_error << "\n";
  int rc = tl::bench::RunWithRatios(argc, argv, "BM_BareNetlinkDump/real_time");
  // Nothing else holds the namespace once this process ends; deleting its
  // name now is all the clean-up it needs.
  if (!g_netns.empty()) Tool({"ip", "netns", "del", g_netns});
  return rc;
}
