// Load on loopback with wrk against the real server (keep-alives off, as
// `serve` runs TCP): a wrapped route with the session cache on and off,
// against the same route without the session check as the baseline. The
// session service is a `ubus` script first on PATH, so an uncached check
// pays a process start like on the router. Reports requests/s and the 99th
// percentile per run; the ratio lines compare time per request.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "exec/process.h"
#include "httpapi/json_api.h"
#include "httpapi/router.h"
#include "httpapi/server.h"
#include "httpapi/session.h"
#include "json/record.h"
#include "ratio_main.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSid = "5d7e0c1f2a3b4c5d6e7f8091a2b3c4d5";
constexpr const char* kWrapped = "/cgi-bin/luci/orvane/bench/status/";
constexpr const char* kPlain = "/cgi-bin/luci/orvane/bench/plain/";

struct Load {
  double rps = 0;
  double p99_ms = 0;
  std::string error;
};

double ToMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;  // ms
}

Load RunWrk(const std::string& url, const std::string& duration) {
  tl::exec::RunOptions o;
  o.out = tl::exec::Stdio::kPipe;
  o.err = tl::exec::Stdio::kPipe;
  o.timeout = 60s;
  auto r = tl::exec::Run(tl::Context::Background(),
                         {"wrk", "-t2", "-c32", "-d" + duration, "--latency", "-H", std::string("X-Forwarded-Sid: ") + kSid, url},
                         o);
  Load l;
  if (!r.status) {
    l.error = "wrk: " + r.status.error().text() + " (installed by scripts/setup)";
    return l;
  }
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) l.rps = std::stod(m[1]);
  if (std::regex_search(r.out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s)\b)"))) l.p99_ms = ToMs(std::stod(m[1]), m[2]);
  if (std::regex_search(r.out, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) {
    l.error = "unexpected replies: " + std::string(m[1]);
  }
  if (l.rps <= 0 && l.error.empty()) l.error = "no figures in wrk's output";
  return l;
}

class Rig {
 public:
  Rig() {
    dir_ = fs::temp_directory_path() / ("tl-bench-http-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "ubus") << "#!/bin/sh\necho '{\"values\":{\"username\":\"root\"}}'\n";
    fs::permissions(dir_ / "ubus", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + (path ? path : "")).c_str(), 1);

    tl::httpapi::GetJSON(router_, kWrapped, [](const tl::Context&, tl::httpapi::Request&) -> tl::Result<tl::json::Value> {
      return tl::json::Value{{"success", 0}, {"result", {{"status", "up"}}}};
    });
    router_.Handle("GET", kPlain, [](tl::httpapi::Request&, tl::httpapi::Response& w) {
      tl::httpapi::RespondJSON(200, tl::json::Value{{"success", 0}, {"result", {{"status", "up"}}}}, w);
    });
    auto l = tl::httpapi::Listener::TCP("127.0.0.1:0");
    if (!l) std::abort();
    addr_ = l->addr();
    srv_ = std::make_unique<tl::httpapi::Server>(router_.AsHandler(), tl::httpapi::ServerOptions{.keep_alive = false});
    thread_ = std::jthread([this, l = std::move(*l)]() mutable { (void)srv_->Serve(std::move(l)); });
  }
  ~Rig() {
    srv_->Shutdown();
    thread_.join();
    fs::remove_all(dir_);
  }
  std::string Url(const char* path) const { return "http://" + addr_ + path; }

 private:
  fs::path dir_;
  tl::httpapi::Router router_;
  std::string addr_;
  std::unique_ptr<tl::httpapi::Server> srv_;
  std::jthread thread_;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void Measure(benchmark::State& state, const char* path, std::chrono::milliseconds cache) {
  tl::httpapi::SetSessionChecker(std::make_shared<tl::httpapi::UbusSessionChecker>(cache));
  // One short run first: the measured one starts with the cache (if any)
  // filled and the server's handler threads started.
  Load l = RunWrk(TheRig().Url(path), "1s");
  for (auto _ : state) {
    l = RunWrk(TheRig().Url(path), "3s");
    if (!l.error.empty()) {
      state.SkipWithError(l.error.c_str());
      break;
    }
    state.SetIterationTime(1.0 / l.rps);  // seconds per request
  }
  state.counters["req_per_s"] = l.rps;
  state.counters["p99_ms"] = l.p99_ms;
}

void BM_NoSessionCheck(benchmark::State& state) { Measure(state, kPlain, 0ms); }
void BM_SessionCacheOn(benchmark::State& state) { Measure(state, kWrapped, 5000ms); }
void BM_SessionCacheOff(benchmark::State& state) { Measure(state, kWrapped, 0ms); }

BENCHMARK(BM_NoSessionCheck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionCacheOn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionCacheOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return tl::bench::RunWithRatios(argc, argv, "BM_NoSessionCheck/iterations:1/manual_time");
}
