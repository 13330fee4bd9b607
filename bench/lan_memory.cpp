// The memory `serve` keeps after sampling a large connection table: the
// simulated router with its own network (a namespace the sandbox made), a
// table of 50,000 flows from 200 LAN hosts loaded into that namespace with
// `conntrack -R`, and the live speeds of every device asked for once a second
// for 12 s (the sampler samples the whole table every 3 s while asked). Then
// nothing is asked until the sampler's and the handler pool's idle limits
// (30 s each) have passed. Two such rounds, since what the heap keeps can
// differ once it has seen a table of that size. Reports RssAnon of serve
// (from /proc/<pid>/status) after start, while sampling and after each idle
// limit (goal after the idle limit: <= 8 MB). Needs root, nft and conntrack.
// An optional argument names another tessalune binary to run (e.g. an older
// build for a before/after figure).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "core/text.h"
#include "sandbox/client/served_router.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFlows = 50'000;
constexpr int kHosts = 200;
constexpr const char* kSpeeds = "/cgi-bin/luci/orvane/lanctrl/speedsForDevices/";
constexpr auto kIdleWait = 40s;  // both idle limits (30 s) and the sampler's tick (3 s), with room

std::string FlowTable() {
  std::string out;
  out.reserve(static_cast<size_t>(kFlows) * 110);
  for (int i = 0; i < kFlows; ++i) {
    out += "-I -s 192.168.100." + std::to_string(i % kHosts + 2) + " -d 10." + std::to_string(i / 62500) + "." +
           std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1) + " -p tcp --sport " +
           std::to_string(1024 + i % 60000) + " --dport 443 --state ESTABLISHED -t 3600 -u ASSURED\n";
  }
  return out;
}

struct Memory {
  long rss_anon = -1, vm_rss = -1, threads = -1;  // kB, kB, count
};

// serve's figures, read inside the sandbox (its own pid namespace).
Memory ReadServe(const tl::sandbox::Sandbox& sb) {
  Memory m;
  auto r = sb.Enter({"sh", "-c", "for p in $(pidof tessalune); do grep -E '^(RssAnon|VmRSS|Threads):' /proc/$p/status; done"});
  if (!r || r->status != 0) return m;
  std::istringstream in(r->out);
  std::string key;
  long v = 0;
  std::string rest;
  while (in >> key >> v) {
    std::getline(in, rest);
    if (key == "RssAnon:") m.rss_anon = v;
    if (key == "VmRSS:") m.vm_rss = v;
    if (key == "Threads:") m.threads = v;
  }
  return m;
}

void Print(const char* when, const Memory& m) {
  std::printf("  %-34s RssAnon %6.1f MB  VmRSS %6.1f MB  threads %ld\n", when, m.rss_anon / 1024.0, m.vm_rss / 1024.0,
              m.threads);
}

int CountHosts(const std::string& body) {
  int n = 0;
  for (size_t at = body.find("192.168.100."); at != std::string::npos; at = body.find("192.168.100.", at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::cout << "bench_lan_memory: skipped (the simulated router needs root)\n";
    return 0;
  }
  tl::sandbox::ServedRouterOptions o;
  o.files = {{"/tmp/flows.ct", FlowTable()}};
  if (argc > 1) o.binary = argv[1];
  auto router = tl::sandbox::ServedRouter::Start(o);
  if (!router) {
    std::cout << "bench_lan_memory: skipped (" << router.error().text() << ")\n";
    return 0;
  }
  tl::sandbox::Sandbox& sb = router->sandbox();
  // Connection tracking with accounting in the router's namespace, then the
  // table (the entries live for an hour).
  auto loaded = sb.Enter({"sh", "-c",
                          "printf 'table inet tl_bench {\\n chain input {\\n  type filter hook input priority 0; "
                          "policy accept;\\n  ct state new,established accept\\n }\\n}\\n' | /usr/sbin/nft -f - && "
                          "echo 1 > /proc/sys/net/netfilter/nf_conntrack_acct && "
                          "/usr/sbin/conntrack -R /tmp/flows.ct 2>&1 && /usr/sbin/conntrack -C"},
                         {}, 300s);
  if (!loaded || loaded->status != 0) {
    std::cout << "bench_lan_memory: skipped (table not loaded: "
              << (loaded ? loaded->out + loaded->err : loaded.error().text()) << ")\n";
    return 0;
  }
  std::printf("bench_lan_memory: %s flows in serve's namespace, %d LAN hosts\n", std::string(tl::TrimSpace(loaded->out)).c_str(),
              kHosts);
  Print("after start", ReadServe(sb));
  for (int round = 1; round <= 2; ++round) {
    int hosts = 0;
    for (int i = 0; i < 12; ++i) {
      auto r = router->AuthedGet(kSpeeds);
      if (!r || r->status != 200) {
        std::cerr << "speeds: " << (r ? std::to_string(r->status) + " " + r->body : r.error().text()) << "\n";
        return 1;
      }
      hosts = CountHosts(r->body);
      std::this_thread::sleep_for(1s);
    }
    std::printf("round %d: %d hosts in the last reply\n", round, hosts);
    Print("while sampling", ReadServe(sb));
    std::this_thread::sleep_for(kIdleWait);
    const Memory idle = ReadServe(sb);
    Print("after the idle limits", idle);
    std::printf("RssAnon after the idle limit with %d flows, round %d: %.1f MB (goal <= 8)\n", kFlows, round,
                idle.rss_anon / 1024.0);
  }
  return 0;
}
