/*
 * Checks how the runtime service turns a system info reply and a CPU reading into status. Memory
 * is shown in truncated mebibytes with a rounded share, local time is printed as UTC with a human
 * uptime, and the CPU share drops its fraction. A fake store parses memory and time from one reply
 * text with the same functions the default store uses. It also logs each reading, so tests can
 * check that Status reads CPU, memory, then time, and stops at the first failure. The per-CPU
 * usage math over two /proc/stat texts, and sampling under a root directory, are tested directly.
 */
#include "sysinfo/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/record.h"
#include "sysinfo/cpu_usage.h"
#include "common/temp_dir.h"

namespace tl::sysinfo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Answers from a "system info" reply text, as the default store reads it,
// and records which readings were asked for.
class FakeRuntimeStore : public RuntimeStore {
 public:
  std::string info;
  // cpu may hold a failure, which makes the first reading of Status fail.
  Result<double> cpu = 0.0;
  std::vector<std::string> calls;

  Result<double> ReadCPUUsage(const Context&) override {
    calls.push_back("cpu");
    return cpu;
  }
  Result<MemorySnapshot> ReadMemory(const Context&) override {
    calls.push_back("memory");
    return MemoryFromSystemInfo(info);
  }
  Result<TimeSnapshot> ReadTime(const Context&) override {
    calls.push_back("time");
    return TimeFromSystemInfo(info);
  }
};

// Byte figures are divided by this and truncated to give the "MB" strings.
constexpr int64_t kMiB = 1048576;

// The memory object is wrapped in a reply that also carries localtime and uptime 3700, so the same
// text serves Status.
std::string Info(const std::string& memory) {
  return R"({"localtime":1740837909,"uptime":3700,"memory":)" + memory + "}";
}

// The share is available × 100 / total, rounded half up: 125/1000 is 12.5 and gives 13, and
// 1249/10000 is 12.49 and gives 12. 1048575 bytes show as "0MB", yet 1048575/4194304 ≈ 24.99998 %
// still rounds to 25. A total of 0 gives 0 whatever is available.
TEST(RuntimeMemory, FromSystemInfo) {
  struct Case {
    const char* name;
    std::string memory;
    const char* available;
    const char* total;
    int64_t pct;
  } cases[] = {
      {"available is used when present",
       R"({"total":)" + std::to_string(1000 * kMiB) + R"(,"available":)" + std::to_string(250 * kMiB) +
           R"(,"free":1,"buffered":1,"cached":1})",
       "250MB", "1000MB", 25},
      {"otherwise free + buffered + cached",
       R"({"total":)" + std::to_string(1000 * kMiB) + R"(,"free":)" + std::to_string(100 * kMiB) +
           R"(,"buffered":)" + std::to_string(20 * kMiB) + R"(,"cached":)" + std::to_string(80 * kMiB) + "}",
       "200MB", "1000MB", 20},
      {"mebibytes truncate", R"({"total":)" + std::to_string(4 * kMiB) + R"(,"available":1048575})", "0MB", "4MB",
       25},
      {"12.5 rounds up", R"({"total":1000,"available":125})", "0MB", "0MB", 13},
      {"12.49 rounds down", R"({"total":10000,"available":1249})", "0MB", "0MB", 12},
      {"a total of 0 gives no share", R"({"total":0,"available":0})", "0MB", "0MB", 0},
      {"a total of 0 with memory left", R"({"total":0,"available":5})", "0MB", "0MB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntimeStore store;
    store.info = Info(c.memory);
    auto m = RuntimeService(store).Memory(Context::Background());
    // An ASSERT inside the loop ends the whole test at the first case that has no value.
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->available, c.available);
    EXPECT_EQ(m->total, c.total);
    EXPECT_EQ(m->available_percentage, c.pct);
  }
}

// Error texts name the dotted path of the figure and, for a wrong type, the JSON kind found.
// Without available, all three of free, buffered and cached are required.
TEST(RuntimeMemory, MissingOrMistypedFiguresFail) {
  struct Case {
    const char* info;
    const char* text;
  } cases[] = {
      {R"({"memory":{"available":1}})", "memory.total is missing"},
      {R"({"memory":{"total":1,"free":1,"buffered":1}})", "memory.cached is missing"},
      {R"({"memory":{"total":1,"available":"1"}})", "memory.available is string, not an integer"},
      {R"({"memory":{"total":1.5,"available":1}})", "memory.total is number, not an integer"},
      {R"({"memory":[]})", "memory is array, not an object"},
      {R"({"uptime":1})", "memory is missing"},
      {R"([1])", "not an object"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    FakeRuntimeStore store;
    store.info = c.info;
    auto m = RuntimeService(store).Memory(Context::Background());
    ASSERT_FALSE(m.has_value());
    EXPECT_THAT(m.error().text(), HasSubstr(c.text));
  }
}

TEST(RuntimeTime, LocaltimeIsShownAsUTCWhateverTheZone) {
  // The figure already holds the router's offset; a zone conversion here
  // would apply it twice.
  const char* old = ::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  FakeRuntimeStore store;
  store.info = R"({"localtime":1740837909,"uptime":59})";
  auto t = RuntimeService(store).Time(Context::Background());
  // TZ is restored before the assertions, because a failing ASSERT returns early and would leave
  // the zone set for later tests.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->localtime, "2025-03-01 14:05:09");
  EXPECT_EQ(t->uptime, 59);
  // The uptime text ends with a space after its last unit. 3700 s splits into 1 h, 1 min and 40 s.
  EXPECT_EQ(t->uptime_human, "59s ");
  EXPECT_EQ(BuildTimeStatus(0, 3700).uptime_human, "1h 1m 40s ");
  // A time of 0 prints as the epoch.
  EXPECT_EQ(BuildTimeStatus(0, 3700).localtime, "1970-01-01 00:00:00");
}

// Each reply lacks a figure, has one of the wrong type, or is not an object at all.
TEST(RuntimeTime, MissingOrMistypedFiguresFail) {
  for (const char* info : {R"({"uptime":1})", R"({"localtime":1})", R"({"localtime":"1","uptime":1})",
                           R"({"localtime":1,"uptime":true})", "null"}) {
    FakeRuntimeStore store;
    store.info = info;
    EXPECT_FALSE(RuntimeService(store).Time(Context::Background()).has_value()) << info;
  }
}

TEST(RuntimeStatus, CombinesCPUMemoryAndTimeInThatOrder) {
  FakeRuntimeStore store;
  store.cpu = 37.9;
  store.info = Info(R"({"total":)" + std::to_string(1000 * kMiB) + R"(,"available":)" + std::to_string(250 * kMiB) + "}");
  auto st = RuntimeService(store).Status(Context::Background());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  // 37.9 is reported as 37, and the encoded record holds all seven fields.
  EXPECT_THAT(store.calls, ElementsAre("cpu", "memory", "time"));
  EXPECT_EQ(json::Encode(json::Value(*st)).value(),
            R"({"cpuUsage":37,"localtime":"2025-03-01 14:05:09","memAvailable":"250MB",)"
            R"("memAvailablePercentage":25,"memTotal":"1000MB","uptime":3700,"uptimeHuman":"1h 1m 40s "})");
}

TEST(RuntimeStatus, FirstFailureStopsIt) {
  FakeRuntimeStore store;
  store.cpu = Fail("sampler broke");
  auto st = RuntimeService(store).Status(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "sampler broke");
  // A CPU failure is returned with its text unchanged, and neither memory nor time is read.
  EXPECT_THAT(store.calls, ElementsAre("cpu"));

  store.calls.clear();
  store.cpu = 1.0;
  // This reply has no memory, so Status fails at the memory step and time is never read.
  store.info = R"({"localtime":1,"uptime":1})";
  st = RuntimeService(store).Status(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(store.calls, ElementsAre("cpu", "memory"));
}

TEST(RuntimeCPU, UsageDropsTheFraction) {
  FakeRuntimeStore store;
  store.cpu = 99.99;
  // The fraction is cut, not rounded: 99.99 gives 99.
  EXPECT_EQ(RuntimeService(store).CPU(Context::Background())->usage, 99);
}

TEST(CPUUsage, MeanOfPerCPUBusyShares) {
  // cpu0: 100 ticks pass, 50 idle -> 50 %; cpu1: 100 ticks, 10 idle + 10
  // iowait -> 80 %. The aggregate line would say something else and is
  // ignored.
  const char* before =
      "cpu  1 1 1 1 1 1 1 1 0 0\n"
      "cpu0 100 0 0 100 0 0 0 0 0 0\n"
      "cpu1 100 0 0 100 100 0 0 0 0 0\n"
      "intr 1 2 3\n";
  const char* after =
      "cpu  9999 1 1 1 1 1 1 1 0 0\n"
      "cpu0 150 0 0 150 0 0 0 0 0 0\n"
      "cpu1 180 0 0 110 110 0 0 0 0 0\n"
      "intr 1 2 3\n";
  auto u = CPUUsageBetween(before, after);
  ASSERT_TRUE(u.has_value()) << u.error().text();
  // The mean of 50 and 80 is 65; only the per-CPU lines decide it.
  EXPECT_DOUBLE_EQ(*u, 65.0);
}

TEST(CPUUsage, EdgeCases) {
  // Counters that did not move count as idle; guest time is already part of
  // user time and is not counted twice.
  EXPECT_DOUBLE_EQ(*CPUUsageBetween("cpu0 5 0 0 5\n", "cpu0 5 0 0 5\n"), 0.0);
  // The ninth field (guest) rose by 10 along with user and idle. Counting it would give 20 busy of
  // 30 ticks, about 66.7 %; leaving it out gives 10 of 20, which is 50 %.
  EXPECT_DOUBLE_EQ(*CPUUsageBetween("cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 10 0 0 10 0 0 0 0 10 0\n"), 50.0);
  // A CPU only in one reading is skipped.
  EXPECT_DOUBLE_EQ(*CPUUsageBetween("cpu0 0 0 0 0\ncpu1 0 0 0 0\n", "cpu0 10 0 0 0\n"), 100.0);
  // Counters that went back (CPU brought online again) count as idle.
  EXPECT_DOUBLE_EQ(*CPUUsageBetween("cpu0 100 0 0 100\n", "cpu0 1 0 0 1\n"), 0.0);
  // Only the aggregate "cpu" line is present, so there is nothing to average.
  auto none = CPUUsageBetween("cpu 1 2 3 4\n", "cpu 5 6 7 8\n");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no per-CPU counters in /proc/stat");
}

TEST(CPUUsage, SamplesUnderTheGivenRoot) {
  testing::TempDir root("cpu");
  root.Put("proc/stat", "cpu0 10 0 0 10\n");
  // A zero interval reads the same file twice, so no counter moves and usage is 0.
  auto u = SampleCPUUsage(root.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(u.has_value()) << u.error().text();
  EXPECT_DOUBLE_EQ(*u, 0.0);
  auto missing = SampleCPUUsage(root.path() + "/nowhere", std::chrono::milliseconds(0));
  ASSERT_FALSE(missing.has_value());
  // The error carries the full path of the stat file under the given root.
  EXPECT_THAT(missing.error().text(), HasSubstr("/nowhere/proc/stat"));
}

}  // namespace
}  // namespace tl::sysinfo
