// The WAN sampler: slot arithmetic against a scripted counter reader, and the
// task's lifecycle with an injected clock and a timer the test fires.
#include "traffic/wan_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "common/result_matchers.h"
#include "fakes/core/fake_clock.h"
#include "json/record.h"

namespace tl::traffic {
namespace {

using namespace std::chrono_literals;
using tl::testing::FakeClock;
using tl::testing::IsOk;

// The outbound device and its counters as the test sets them; counts reads
// and can hold a read until the test lets it go.
class FakeWan {
 public:
  void Set(std::string device, int64_t rx, int64_t tx) {
    std::lock_guard lk(mu_);
    device_ = std::move(device);
    counters_ = WanCounters{.rx = rx, .tx = tx};
  }
  void FailDevice(std::optional<std::string> err) {
    std::lock_guard lk(mu_);
    device_err_ = std::move(err);
  }
  void FailCounters(std::optional<std::string> err) {
    std::lock_guard lk(mu_);
    counter_err_ = std::move(err);
  }
  void Gate(std::shared_future<void> gate) {
    std::lock_guard lk(mu_);
    gate_ = std::move(gate);
  }
  int reads() const {
    std::lock_guard lk(mu_);
    return reads_;
  }

  WanStatsOptions Options(FakeClock& clock) {
    WanStatsOptions o;
    o.clock = clock.clock();
    o.timer = false;
    o.device = [this]() -> Result<std::string> {
      std::lock_guard lk(mu_);
      if (device_err_) return Fail(*device_err_);
      return device_;
    };
    o.counters = [this](const Context& ctx, const std::string& device) -> Result<WanCounters> {
      std::shared_future<void> gate;
      {
        std::lock_guard lk(mu_);
        ++reads_;
        EXPECT_EQ(device, device_);
        EXPECT_TRUE(ctx.Deadline().has_value()) << "every read has its deadline";
        gate = gate_;
      }
      if (gate.valid()) gate.wait();
      std::lock_guard lk(mu_);
      if (counter_err_) return Fail(*counter_err_);
      return counters_;
    };
    return o;
  }

 private:
  mutable std::mutex mu_;
  std::string device_ = "eth1";
  WanCounters counters_;
  std::optional<std::string> device_err_;
  std::optional<std::string> counter_err_;
  std::shared_future<void> gate_;
  int reads_ = 0;
};

int64_t Unix(SysTime t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

std::string Statistic(WanStats& st) {
  auto r = NetworkStatistic(Context::Background(), st);
  if (!r) return "error: " + r.error().text();
  return json::Encode(json::ToValue(*r)).value();
}

TEST(WanSampler, SlotsBetweenSuccessfulReadings) {
  FakeClock clock;
  FakeWan wan;
  WanSampler s(wan.Options(clock));
  const SysTime t0 = clock.Now();

  // The first reading only opens the slot.
  wan.Set("eth1", 1'000, 500);
  ASSERT_THAT(s.FetchItems(), IsOk());
  EXPECT_TRUE(s.Items().empty());
  EXPECT_EQ(s.last_item().device, "eth1");

  // 5,000 bytes over exactly 5,000 ms: 999 (the divisor is ms + 1).
  clock.Advance(5s);
  wan.Set("eth1", 6'000, 500);
  ASSERT_THAT(s.FetchItems(), IsOk());
  ASSERT_EQ(s.Items().size(), 1u);
  const SlotRef first = s.Items()[0];
  EXPECT_EQ(first->start_time, t0);
  EXPECT_EQ(first->end_time, t0 + 5s);
  EXPECT_EQ(first->rx_avg, 999);
  EXPECT_EQ(first->tx_avg, 0);
  EXPECT_EQ(first->rx_start, 1'000);
  EXPECT_EQ(first->device, "eth1");

  // Failures change nothing: no slot, the open one keeps its start.
  clock.Advance(5s);
  wan.FailDevice("no device name");
  EXPECT_EQ(s.FetchItems().error().text(), "no device name");
  wan.FailDevice(std::nullopt);
  wan.FailCounters("exit status 4");
  EXPECT_EQ(s.FetchItems().error().text(), "exit status 4");
  wan.FailCounters(std::nullopt);
  EXPECT_EQ(s.Items().size(), 1u);
  EXPECT_EQ(s.last_item().start_time, t0 + 5s);

  // The next success spans the failed samplings (the fraction of a
  // millisecond dropped).
  clock.Advance(5s + 999us);
  wan.Set("eth1", 16'006, 10'500);
  ASSERT_THAT(s.FetchItems(), IsOk());
  ASSERT_EQ(s.Items().size(), 2u);
  EXPECT_EQ(s.Items()[1]->rx_avg, 10'006 * 1000 / 10'001);
  EXPECT_EQ(s.Items()[1]->tx_avg, 10'000 * 1000 / 10'001);
  EXPECT_EQ(s.Items()[0], first) << "completed slots are shared, never copied";
}

TEST(WanSampler, DeviceChangeAndCounterResetRestartTheOpenSlot) {
  struct Step {
    const char* device;
    int64_t rx, tx;
    size_t slots_after;
  };
  // Every restart is followed by a normal completion on the new baseline.
  const Step steps[] = {
      {"eth1", 100, 100, 0},    {"eth1", 200, 300, 1},  // opened, completed
      {"pppoe-wan", 900, 900, 1}, {"pppoe-wan", 1900, 900, 2},  // another device
      {"pppoe-wan", 50, 2000, 2}, {"pppoe-wan", 60, 2000, 3},  // rx reset
      {"pppoe-wan", 70, 10, 3},  {"pppoe-wan", 70, 20, 4},     // tx reset
  };
  FakeClock clock;
  FakeWan wan;
  WanSampler s(wan.Options(clock));
  for (const Step& st : steps) {
    clock.Advance(1s);
    wan.Set(st.device, st.rx, st.tx);
    ASSERT_THAT(s.FetchItems(), IsOk());
    ASSERT_EQ(s.Items().size(), st.slots_after) << st.device << " " << st.rx << " " << st.tx;
  }
  std::vector<std::pair<int64_t, int64_t>> rates;
  for (const SlotRef& slot : s.Items()) {
    EXPECT_EQ(slot->end_time - slot->start_time, 1s) << "no slot spans a restart";
    rates.emplace_back(slot->rx_avg, slot->tx_avg);
  }
  EXPECT_THAT(rates, ::testing::ElementsAre(::testing::Pair(99, 199), ::testing::Pair(999, 0),
                                            ::testing::Pair(9, 0), ::testing::Pair(0, 9)));
  EXPECT_EQ(s.Items()[1]->device, "pppoe-wan");
}

TEST(WanSampler, KeepsTheNewestTwelve) {
  FakeClock clock;
  FakeWan wan;
  WanSampler s(wan.Options(clock));
  for (int i = 0; i <= 20; ++i) {
    wan.Set("eth1", i * 1'001, 0);
    ASSERT_THAT(s.FetchItems(), IsOk());
    clock.Advance(1s);
  }
  ASSERT_EQ(s.Items().size(), 12u);
  EXPECT_EQ(s.Items().front()->rx_start, 8 * 1'001);
  EXPECT_EQ(s.Items().back()->rx_start, 19 * 1'001);
  EXPECT_EQ(s.Items().back()->rx_avg, 1'000);
}

TEST(WanSampler, CountersAndDevice) {
  struct Case {
    const char* reply;
    const char* want;  // "rx tx" or the error
  };
  const Case cases[] = {
      {R"({"statistics":{"rx_bytes":9223372036854775807,"tx_bytes":0}})", "9223372036854775807 0"},
      {R"({"up":true,"statistics":{"tx_bytes":7,"rx_bytes":5,"rx_packets":1}})", "5 7"},
      {R"({"statistics":{"tx_bytes":7}})", "statistics.rx_bytes is not a whole number"},
      {R"({"statistics":{"rx_bytes":"5","tx_bytes":7}})", "statistics.rx_bytes is not a whole number"},
      {R"({"statistics":{"rx_bytes":5,"tx_bytes":7.5}})", "statistics.tx_bytes is not a whole number"},
      {R"({"statistics":{"rx_bytes":5,"tx_bytes":9223372036854775808}})", "statistics.tx_bytes is not a whole number"},
      {R"({})", "statistics.rx_bytes is not a whole number"},
  };
  for (const Case& c : cases) {
    auto doc = json::Lenient::Parse(c.reply);
    ASSERT_TRUE(doc);
    auto r = ParseWanCounters(*doc);
    EXPECT_EQ(r ? std::to_string(r->rx) + " " + std::to_string(r->tx) : r.error().text(), c.want) << c.reply;
  }
  EXPECT_EQ(WanDeviceName({.deviceName = "eth1", .l3Device = "pppoe-wan"}).value(), "eth1");
  EXPECT_EQ(WanDeviceName({.deviceName = "", .l3Device = "pppoe-wan"}).value(), "pppoe-wan");
  EXPECT_EQ(WanDeviceName({.interfaceName = "wan"}).error().text(), "no device name");
}

class WanStatsLifecycle : public ::testing::Test {
 protected:
  FakeClock clock_;
  FakeWan wan_;
};

TEST_F(WanStatsLifecycle, RequestsTicksIdleAndTheSlotOverThePause) {
  wan_.Set("eth1", 10'000, 20'000);
  WanStats st(wan_.Options(clock_));
  // The first tick comes before any request: it only stops the timer.
  EXPECT_TRUE(st.Tick());
  EXPECT_FALSE(st.Tick()) << "no tick while idle";
  EXPECT_EQ(wan_.reads(), 0);

  // The first request samples once (which only opens the slot) and starts
  // the timer.
  const SysTime t0 = clock_.Now();
  EXPECT_EQ(Statistic(st), R"({"result":{"items":[],"slots":12}})");
  EXPECT_EQ(wan_.reads(), 1);
  EXPECT_TRUE(st.sampling());

  // A tick a period later completes a slot; a request while running reads
  // nothing.
  clock_.Advance(5s);
  wan_.Set("eth1", 15'000, 20'000);
  EXPECT_TRUE(st.Tick());
  const std::string one = R"({"result":{"items":[{"downloadSpeed":999,"endTime":)" + std::to_string(Unix(t0 + 5s)) +
                          R"(,"startTime":)" + std::to_string(Unix(t0)) + R"(}],"slots":12}})";
  EXPECT_EQ(Statistic(st), one);
  EXPECT_EQ(wan_.reads(), 2);

  // Exactly the idle limit after the last request still samples (a slot
  // without traffic has no speed keys); a moment later the tick stops it.
  clock_.Advance(50s);
  EXPECT_TRUE(st.Tick());
  EXPECT_EQ(wan_.reads(), 3);
  clock_.Advance(1ms);
  EXPECT_TRUE(st.Tick());
  EXPECT_FALSE(st.sampling());
  EXPECT_FALSE(st.Tick());
  EXPECT_EQ(wan_.reads(), 3) << "no read while idle";

  // The first answer after the pause holds the slot spanning it.
  const SysTime last_sample = clock_.Now() - 1ms;
  clock_.Advance(100s);
  wan_.Set("eth1", 15'000 + 100'002, 20'000);
  auto r = NetworkStatistic(Context::Background(), st);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result->items.size(), 3u);
  EXPECT_EQ(r->result->items[2].start_time, Unix(last_sample));
  EXPECT_EQ(r->result->items[2].end_time, Unix(clock_.Now()));
  EXPECT_EQ(r->result->items[2].download_speed, 1'000);
  EXPECT_EQ(r->result->items[1].download_speed, 0);
  EXPECT_TRUE(st.sampling());
}

TEST_F(WanStatsLifecycle, AFailedReadSkipsOnlyThatSampling) {
  wan_.Set("eth1", 0, 0);
  wan_.FailCounters("Command failed: Not found");
  WanStats st(wan_.Options(clock_));
  EXPECT_EQ(Statistic(st), R"({"result":{"items":[],"slots":12}})");
  clock_.Advance(5s);
  EXPECT_TRUE(st.Tick());
  EXPECT_TRUE(st.Tick()) << "the timer restarts after a failed sampling";
  EXPECT_EQ(wan_.reads(), 3);
  wan_.FailCounters(std::nullopt);
  EXPECT_TRUE(st.Tick());
  clock_.Advance(5s);
  wan_.Set("eth1", 0, 5'005);
  EXPECT_TRUE(st.Tick());
  auto r = NetworkStatistic(Context::Background(), st);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->result->items.size(), 1u);
  EXPECT_EQ(r->result->items[0].upload_speed, 1'000);
}

TEST_F(WanStatsLifecycle, ConcurrentRequestsWaitForAtMostOneSampling) {
  wan_.Set("eth1", 0, 0);
  WanStats st(wan_.Options(clock_));
  std::promise<void> release;
  wan_.Gate(release.get_future().share());
  std::vector<std::future<std::string>> askers;
  for (int i = 0; i < 8; ++i) askers.push_back(std::async(std::launch::async, [&] { return Statistic(st); }));
  // One of them started the sampling; the rest wait for it.
  while (wan_.reads() == 0) std::this_thread::yield();
  // A requester that gives up is answered with its context's error, and the
  // task goes on.
  auto gone = NetworkStatistic(Context::WithTimeout(Context::Background(), 20ms), st);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "context deadline exceeded");
  release.set_value();
  for (auto& a : askers) EXPECT_EQ(a.get(), R"({"result":{"items":[],"slots":12}})");
  EXPECT_EQ(wan_.reads(), 1);
}

TEST_F(WanStatsLifecycle, TheRealTimerSamplesWhileAskedAndStopsWhenIdle) {
  wan_.Set("eth1", 0, 0);
  WanStatsOptions o = wan_.Options(clock_);
  o.timer = true;
  o.period = 1ms;
  WanStats st(std::move(o));
  ASSERT_THAT(st.Slots(Context::Background()), IsOk());
  auto wait_for = [](const std::function<bool()>& pred) {
    for (auto until = std::chrono::steady_clock::now() + 10s; !pred();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  EXPECT_TRUE(wait_for([&] { return wan_.reads() >= 3; }));
  clock_.Advance(51s);
  EXPECT_TRUE(wait_for([&] { return !st.sampling(); }));
}

}  // namespace
}  // namespace tl::traffic
