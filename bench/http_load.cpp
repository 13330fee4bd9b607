// `serve` under load as a user meets it: the Release binary on the simulated
// router, an authenticated GET of the device list with the session cached,
// driven by wrk over loopback (connections close after each reply, as the TCP
// side does). The anchor, measured in the same run, is a bare Boost.Beast
// server (bench/baseline/beast_server.cpp) answering the same bytes from 16
// threads blocking in accept. Reports requests/s and the 99th percentile at
// 16 and 256 connections as ratios to the anchor, and the memory of `serve`
// (VmRSS, RssAnon, RssFile from /proc/<pid>/status) after start, after the
// 256-connection burst and after the handler pool's idle limit. Then the
// routes that read the system at every request (network rules, NAS disk
// status, device groups) against the device list's rate.
// Needs root (the sandbox) and wrk; every request goes to 127.0.0.1 and each
// load run is bounded in time. TL_BENCH_BINARY names another build's program to
// measure in its place (an earlier commit's, for a before/after pair on one
// machine); it must lie where the sandbox sees it (the checkout or /usr).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/read_file.h"
#include "exec/process.h"
#include "sandbox/client/sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSid = "5d7e0c1f2a3b4c5d6e7f8091a2b3c4d5";  // the router fixture's session
constexpr const char* kPath = "/cgi-bin/luci/orvane/lanctrl/v2/devices/";
constexpr auto kIdleLimit = 30s;  // the handler pool's; the bench waits it out
constexpr const char* kLoadTime = "4s";

struct Load {
  double rps = 0;
  double p99_ms = 0;
  long timeouts = 0;  // wrk's socket time-outs (no reply within 2 s)
  std::string error;
};

double ToMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;  // ms
}

Load RunWrk(const std::string& url, int conns, const std::string& duration) {
  tl::exec::RunOptions o;
  o.out = tl::exec::Stdio::kPipe;
  o.err = tl::exec::Stdio::kPipe;
  o.timeout = 60s;
  auto r = tl::exec::Run(tl::Context::Background(),
                         {"wrk", conns < 2 ? "-t1" : "-t2", "-c" + std::to_string(conns), "-d" + duration, "--latency",
                          "-H", std::string("X-Forwarded-Sid: ") + kSid, url},
                         o);
  Load l;
  if (!r.status) {
    l.error = "wrk: " + r.status.error().text() + " " + r.err;
    return l;
  }
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) l.rps = std::stod(m[1]);
  if (std::regex_search(r.out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s)\b)"))) l.p99_ms = ToMs(std::stod(m[1]), m[2]);
  if (std::regex_search(r.out, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) {
    l.error = "unexpected replies: " + std::string(m[1]);
  }
  if (std::regex_search(r.out, m, std::regex(R"(Socket errors:[^\n]*)"))) std::cerr << "  " << m[0] << "\n";
  if (std::regex_search(r.out, m, std::regex(R"(Socket errors:.*timeout (\d+))"))) l.timeouts = std::stol(m[1]);
  if (l.rps <= 0 && l.error.empty()) l.error = "no figures in wrk's output";
  return l;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The body of one GET, or "" while nothing answers.
std::string Get(const std::string& url) {
  tl::exec::RunOptions o;
  o.out = tl::exec::Stdio::kPipe;
  o.timeout = 5s;
  auto r = tl::exec::Run(tl::Context::Background(),
                         {"curl", "-sf", "-H", std::string("X-Forwarded-Sid: ") + kSid, url}, o);
  return r.status ? r.out : "";
}

std::string WaitForBody(const std::string& url) {
  for (int i = 0; i < 200; ++i) {
    std::string b = Get(url);
    if (!b.empty()) return b;
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// The process running `serve` below the launcher (the launcher starts the
// sandbox's first process, which starts the command).
pid_t ServeBelow(pid_t launcher) {
  std::vector<pid_t> todo{launcher};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto comm = tl::ReadFile("/proc/" + std::to_string(p) + "/comm");
    if (p != launcher && comm && comm->starts_with("tessalune")) return p;
    auto text = tl::ReadFile("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
    if (!text) continue;
    std::istringstream in(*text);
    for (pid_t c; in >> c;) todo.push_back(c);
  }
  return -1;
}

struct Memory {
  long vm_rss = 0, rss_anon = 0, rss_file = 0;  // kB
};

Memory ReadMemory(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long v = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> v)) continue;
    if (key == "VmRSS:") m.vm_rss = v;
    if (key == "RssAnon:") m.rss_anon = v;
    if (key == "RssFile:") m.rss_file = v;
  }
  return m;
}

long Threads(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// The anchor server, started from the bench's own build.
class Baseline {
 public:
  Baseline(const fs::path& dir, const std::string& body) {
    const fs::path body_file = dir / "body.json", port_file = dir / "port";
    std::ofstream(body_file) << body;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(TL_BENCH_BASELINE, TL_BENCH_BASELINE, port_file.c_str(), body_file.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream(port_file) >> port_;
  }
  ~Baseline() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The routes that read the system at every request, on the simulated
// router, each against the cached device list of the same run: one request
// at a time (its mean time) and 16 at once.
struct HeavyRoute {
  const char* name;
  const char* path;
};
constexpr HeavyRoute kHeavyRoutes[] = {
    {"network rules", "/cgi-bin/luci/orvane/lanctrl/v2/network-rules/"},
    {"NAS disk status", "/cgi-bin/luci/orvane/nas/disk/status/"},
    {"device groups", "/cgi-bin/luci/orvane/lanctrl/v2/device-groups/"},
};

void RunHeavyRoutes(const std::string& origin, double list_rps_c16) {
  std::printf("heavy routes (wrk -d%s; ratio: req/s at -c16 to the device list's %.0f):\n", kLoadTime, list_rps_c16);
  std::printf("  %-16s %12s %12s %12s %10s %8s\n", "route", "ms, -c1", "req/s -c16", "p99 -c16", "time-outs",
              "ratio");
  for (const HeavyRoute& h : kHeavyRoutes) {
    const std::string url = origin + h.path;
    if (Get(url).empty()) {
      std::printf("  %-16s no answer\n", h.name);
      continue;
    }
    const Load one = RunWrk(url, 1, kLoadTime);
    const Load many = RunWrk(url, 16, kLoadTime);
    for (const Load* l : {&one, &many}) {
      if (!l->error.empty()) std::printf("  %-16s %s\n", h.name, l->error.c_str());
    }
    std::printf("  %-16s %9.1f ms %12.1f %9.1f ms %10ld %7.3fx\n", h.name, one.rps > 0 ? 1000 / one.rps : 0.0,
                many.rps, many.p99_ms, many.timeouts, many.rps / list_rps_c16);
  }
}

void PrintMemory(const char* when, const Memory& m, long threads) {
  std::printf("  %-28s VmRSS %7.1f MB  RssAnon %6.1f MB  RssFile %6.1f MB  threads %ld\n", when, m.vm_rss / 1024.0,
              m.rss_anon / 1024.0, m.rss_file / 1024.0, threads);
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::cout << "bench_http_load: skipped (the simulated router needs root)\n";
    return 0;
  }
  auto sb = tl::sandbox::Sandbox::Create({.fixtures = {"router"}});
  if (!sb) {
    std::cout << "bench_http_load: skipped (" << sb.error().text() << ")\n";
    return 0;
  }
  const int port = FreePort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  const char* other = std::getenv("TL_BENCH_BINARY");
  const std::string binary = other != nullptr && *other != '\0' ? other : TL_BINARY;
  std::cout << "program: " << binary << "\n";
  auto serve = sb->Start({binary, "serve", "--addr", addr});
  if (!serve) {
    std::cerr << "serve: " << serve.error().text() << "\n";
    return 1;
  }
  const std::string url = "http://" + addr + kPath;
  const std::string body = WaitForBody(url);
  const pid_t pid = ServeBelow(serve->pid());
  if (body.empty() || pid <= 0) {
    std::cerr << "serve never answered " << url << "\n";
    return 1;
  }
  const Memory at_start = ReadMemory(pid);
  const long threads_at_start = Threads(pid);

  fs::path dir = fs::temp_directory_path() / ("tl-bench-http-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Baseline base(dir, body);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(base.port()) + kPath;
  if (base.port() == 0 || Get(base_url) != body) {
    std::cerr << "the baseline server did not start\n";
    return 1;
  }

  std::printf("bench_http_load: GET %s (%zu bytes), session cached, wrk -t2 -d%s, keep-alives off\n", kPath,
              body.size(), kLoadTime);

  struct Row {
    int conns;
    Load serve, base;
  };
  std::vector<Row> rows;
  Memory after_burst;
  long threads_after_burst = 0;
  for (int conns : {16, 256}) {
    // Each load right after a warm-up of its own server: the session
    // cached, the list built, the handler core started, as under sustained
    // load. (A list or session answer that nobody used for longer than its
    // cache time is rebuilt by the first request that comes.)
    Row r{conns};
    (void)RunWrk(url, conns, "1s");
    r.serve = RunWrk(url, conns, kLoadTime);
    (void)RunWrk(base_url, conns, "1s");
    r.base = RunWrk(base_url, conns, kLoadTime);
    if (conns == 256) {
      after_burst = ReadMemory(pid);
      threads_after_burst = Threads(pid);
    }
    for (const Load* l : {&r.serve, &r.base}) {
      if (!l->error.empty()) {
        std::cerr << "load at -c" << conns << ": " << l->error << "\n";
        return 1;
      }
    }
    rows.push_back(r);
  }
  std::printf("  %-6s %12s %12s %8s %12s %12s %8s\n", "conns", "serve req/s", "anchor req/s", "ratio",
              "serve p99", "anchor p99", "ratio");
  for (const Row& r : rows) {
    std::printf("  -c%-4d %12.0f %12.0f %7.2fx %9.2f ms %9.2f ms %7.2fx\n", r.conns, r.serve.rps, r.base.rps,
                r.serve.rps / r.base.rps, r.serve.p99_ms, r.base.p99_ms, r.serve.p99_ms / r.base.p99_ms);
  }
  for (const Row& r : rows) {
    std::printf("ratio serve/anchor req_per_s c%d: %.2f (goal >= 0.70)\n", r.conns, r.serve.rps / r.base.rps);
    std::printf("ratio serve/anchor p99 c%d: %.2f (goal <= 3.00)\n", r.conns, r.serve.p99_ms / r.base.p99_ms);
  }

  RunHeavyRoutes("http://" + addr, rows.front().serve.rps);

  // The burst's threads end after the idle limit; the heap goes back then.
  std::this_thread::sleep_for(kIdleLimit + 5s);
  const Memory after_idle = ReadMemory(pid);
  std::printf("memory of serve:\n");
  PrintMemory("after start", at_start, threads_at_start);
  PrintMemory("after the -c256 burst", after_burst, threads_after_burst);
  PrintMemory("after the idle limit", after_idle, Threads(pid));
  std::printf("RssAnon after start %.1f MB (goal <= 6), after the idle limit %.1f MB (goal <= 8)\n",
              at_start.rss_anon / 1024.0, after_idle.rss_anon / 1024.0);

  (void)serve->Signal(SIGTERM);
  (void)serve->Wait(10s);
  fs::remove_all(dir);
  return 0;
}
