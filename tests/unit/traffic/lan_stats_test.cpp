// The sampler's task: requests, ticks and the quiet period, with injected
// clocks and short periods.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes.h"
#include "json/record.h"
#include "traffic/lan_stats.h"

namespace tl::traffic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Lifecycle : public ::testing::Test {
 protected:
  LanStatsOptions Options(std::chrono::nanoseconds tick) {
    LanStatsOptions o;
    o.clock = clock_.clock();
    o.wall = wall_.clock();
    o.tick = tick;
    o.prefix_reader = [](const Context&) -> Result<std::vector<devices::IPPrefix>> {
      return std::vector{Prefix("192.168.1.0", 24)};
    };
    o.dial = ct_->Dialer();
    o.proc_path = "/nonexistent/nf_conntrack";
    return o;
  }

  FakeClock clock_;  // the sampler's clock
  FakeClock wall_;   // the request time and the idle test
  std::shared_ptr<FakeConntrack> ct_ = std::make_shared<FakeConntrack>();
};

TEST_F(Lifecycle, IdleUntilTheFirstRequestWhichSamplesAtOnce) {
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 100, 200)});
  LanStats stats(Options(5ms));
  // Several ticks' time: the first tick finds no request and stops the timer.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stats.Diagnostics().sample_count, 0);
  EXPECT_FALSE(stats.Diagnostics().sampling);
  EXPECT_EQ(ct_->dials(), 0);

  auto snap = stats.ReqSnapshotContext(Context::Background(), "", true);
  EXPECT_EQ(snap.samples, 1);
  EXPECT_EQ(snap.sampled_at, clock_.Now());
  ASSERT_EQ(snap.hosts.size(), 1u);
  EXPECT_EQ(snap.hosts[0].ip, "192.168.1.10");
  EXPECT_TRUE(stats.Diagnostics().sampling);
  EXPECT_EQ(ct_->open(), 1);
}

TEST_F(Lifecycle, ARequestWhileSamplingIsAnsweredFromTheLastSample) {
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 100, 200)});
  LanStats stats(Options(1h));
  auto first = stats.ReqSnapshotContext(Context::Background(), "", false);
  ct_->SetFlows({Flow("192.168.1.20", "8.8.8.8", 100, 200)});
  clock_.Advance(1s);
  auto second = stats.ReqSnapshotContext(Context::Background(), "192.168.1.20", false);
  EXPECT_EQ(second.samples, 1);
  EXPECT_EQ(second.sampled_at, first.sampled_at);
  EXPECT_TRUE(second.hosts.empty());
  EXPECT_EQ(ct_->dumps(), 1);
}

TEST_F(Lifecycle, TicksWhileRequestedThenIdlesAndResumes) {
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1000, 0)});
  LanStats stats(Options(2ms));
  stats.ReqSnapshotContext(Context::Background(), "", true);
  ASSERT_TRUE(WaitFor([&] { return stats.Diagnostics().sample_count >= 3; }));

  wall_.Advance(30s);  // exactly the quiet period: still sampling
  int64_t seen = stats.Diagnostics().sample_count;
  ASSERT_TRUE(WaitFor([&] { return stats.Diagnostics().sample_count >= seen + 2; }));
  EXPECT_TRUE(stats.Diagnostics().sampling);

  wall_.Advance(1s);
  ASSERT_TRUE(WaitFor([&] { return !stats.Diagnostics().sampling; }));
  EXPECT_EQ(ct_->open(), 0);  // the netlink connection closes with sampling
  const int64_t idle_count = stats.Diagnostics().sample_count;
  const SysTime last_sample = clock_.Now();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stats.Diagnostics().sample_count, idle_count);

  // The hosts stay while idle; the next request samples at once, and the
  // host's open slot spans the whole quiet gap.
  clock_.Advance(100s);
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 101'000, 0)});
  auto snap = stats.ReqSnapshotContext(Context::Background(), "192.168.1.10", true);
  EXPECT_EQ(snap.samples, idle_count + 1);
  ASSERT_EQ(snap.hosts.size(), 1u);
  ASSERT_EQ(snap.hosts[0].items.size(), 1u);
  EXPECT_EQ(snap.hosts[0].items[0]->start_time, last_sample);
  EXPECT_EQ(snap.hosts[0].items[0]->end_time, clock_.Now());
  EXPECT_EQ(snap.hosts[0].items[0]->tx_avg, 100'000 * 1000 / 100'001);
  EXPECT_EQ(ct_->dials(), 2);
}

TEST_F(Lifecycle, RequestersWhoseContextEnds) {
  LanStats stats(Options(1h));
  Context canceled = Context::WithCancel(Context::Background());
  canceled.Cancel();
  auto snap = stats.ReqSnapshotContext(canceled, "", false);
  ASSERT_TRUE(snap.err.has_value());
  EXPECT_EQ(snap.err->text(), "context canceled");
  EXPECT_EQ(snap.samples, 0);
  EXPECT_EQ(snap.sampled_at, SysTime{});

  // Hold the first sample up: a requester that gives up leaves its reply
  // unread, and the task goes on serving the next one.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ct_->OnDump([gate] { gate.wait(); });
  auto slow = std::async(std::launch::async, [&] {
    return stats.ReqSnapshotContext(Context::WithTimeout(Context::Background(), 30ms), "", false);
  });
  ASSERT_TRUE(WaitFor([&] { return ct_->dumps() == 1; }));
  // The task is busy: this one is queued behind it and gives up too.
  auto queued = stats.ReqSnapshotContext(Context::WithTimeout(Context::Background(), 30ms), "", false);
  EXPECT_EQ(queued.err->text(), "context deadline exceeded");
  EXPECT_EQ(slow.get().err->text(), "context deadline exceeded");
  ct_->OnDump(nullptr);
  release.set_value();
  auto later = stats.ReqSnapshotContext(Context::Background(), "", false);
  EXPECT_FALSE(later.err.has_value());
  EXPECT_EQ(later.samples, 1);
}

TEST(LanStatsDiagnostics, AMissingSamplerIsAllZeros) {
  auto text = json::Encode(json::ToValue(LanStatsDiagnostics(nullptr)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"sampling":false,"procFallback":false,"hostCount":0,"flowCount":0,"lastSampleMs":0,)"
            R"("sampleCount":0,"failureCount":0,"evictionCount":0})");
}

}  // namespace
}  // namespace tl::traffic
