/*
 * Tests NetworkOnlineChecker and ForeignChecker, which answer status requests at once from a
 * cached result and refresh it with at most one background check. A scripted Net stands in for DNS
 * lookups, TCP connects to DNS servers and the feed fetch. It logs each call and can hold lookups,
 * so a test can observe a check in flight. A fake clock drives freshness: per the tests, a success
 * stays fresh for 90 s and other states for 5 s. Tests call Wait to let the running check finish
 * before reading its result.
 */
#include "netstatus/online_checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/core/fake_clock.h"
#include "net/http_client.h"

namespace tl::netstatus {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Scripted network: what resolves, which DNS servers answer, whether the
// feed answers; lookups can be held until the test releases them.
class Net {
 public:
  // Only cn1.test resolves by default, so a default check succeeds on its first lookup.
  std::set<std::string> names{"cn1.test"};
  std::set<std::string> dns_open;
  bool feed_ok = true;

  // Each probe logs its call under mu_, so TakeCalls returns them in order. Only lookup can block.
  OnlineCheckProbes Probes() {
    return OnlineCheckProbes{
        .lookup =
            [this](const std::string& host, MonoTime deadline) {
              std::unique_lock lk(mu_);
              calls_.push_back("lookup " + host);
              deadlines_.push_back(deadline);
              // Counts lookups of cn1.test, the first lookup of every check, so it equals the
              // number of checks begun.
              if (host == "cn1.test") ++checks_;
              // The notify comes before the wait, so AwaitChecks wakes even while this lookup
              // stays held.
              cv_.notify_all();
              // While held, the check's thread parks here with mu_ released, so other probes and
              // accessors still run.
              cv_.wait(lk, [&] { return !hold_; });
              return names.contains(host);
            },
        .connect =
            [this](const std::string& addr, std::chrono::milliseconds timeout) {
              std::lock_guard lk(mu_);
              calls_.push_back("connect " + addr + " " + std::to_string(timeout.count()));
              return dns_open.contains(addr);
            },
        .fetch =
            [this](const std::string& url) {
              std::lock_guard lk(mu_);
              calls_.push_back("fetch " + url);
              return feed_ok;
            },
    };
  }
  void Hold() {
    std::lock_guard lk(mu_);
    hold_ = true;
  }
  // The flag is cleared under the lock before notifying, so a parked lookup sees false when it
  // wakes.
  void Release() {
    {
      std::lock_guard lk(mu_);
      hold_ = false;
    }
    cv_.notify_all();
  }
  // Waits until n checks have begun their first lookup.
  void AwaitChecks(int n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return checks_ >= n; });
  }
  int checks() {
    std::lock_guard lk(mu_);
    return checks_;
  }
  // Returns the log and leaves it empty, so each case compares only its own calls.
  std::vector<std::string> TakeCalls() {
    std::lock_guard lk(mu_);
    return std::exchange(calls_, {});
  }
  std::vector<MonoTime> deadlines() {
    std::lock_guard lk(mu_);
    return deadlines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int checks_ = 0;
  std::vector<std::string> calls_;
  std::vector<MonoTime> deadlines_;
};

struct OnlineCheckerTest : ::testing::Test {
  // Built on first use, after the test has set up net and feed. CheckSteps resets it so each case
  // starts with no cached result.
  NetworkOnlineChecker& Checker() {
    if (!checker) {
      checker = std::make_unique<NetworkOnlineChecker>(NetworkOnlineCheckerOptions{
          .clock = clock.clock(),
          .probes = net.Probes(),
          .targets = [] { return OnlineCheckTargets{"cn1.test", "cn2.test", "127.0.0.1", "127.0.0.2:5353"}; },
          .feed_url = [this]() -> Result<std::string> {
            std::lock_guard lk(mu);
            if (feed.empty()) return Fail("opkg feed not found");
            return feed;
          },
      });
    }
    return *checker;
  }
  // Every call with the same arguments maps to the same cached key.
  NetworkOnlineStatus Get(std::vector<std::string> dns = {"10.0.2.3"}) {
    return Checker().GetStatus("10.0.2.15", "10.0.2.2", dns);
  }
  // Releasing here lets a lookup left held by a failed assertion return, so the running check can
  // end when the checker is destroyed.
  void TearDown() override { net.Release(); }

  testing::FakeClock clock;
  Net net;
  std::mutex mu;
  std::string feed = "http://127.0.0.1/feed/base/Packages.sig";
  std::unique_ptr<NetworkOnlineChecker> checker;  // last: its check ends before the rest goes
};

// A success is still fresh at 89 s and starts no check. At 90 s it counts as stale.
TEST_F(OnlineCheckerTest, FreshnessAfterSuccess) {
  EXPECT_EQ(Get(), kNetDetecting);  // the first request starts the first check
  Checker().Wait();
  EXPECT_EQ(net.checks(), 1);
  EXPECT_EQ(Get(), kNetSuccess);
  clock.Advance(89s);
  EXPECT_EQ(Get(), kNetSuccess);
  Checker().Wait();
  EXPECT_EQ(net.checks(), 1);

  // At exactly 90 s the caller still gets the success and one re-check
  // starts; during it every request answers "netDetecting".
  net.Hold();
  clock.Advance(1s);
  EXPECT_EQ(Get(), kNetSuccess);
  // Waiting for the second check to begin makes the detecting answers below certain.
  net.AwaitChecks(2);
  EXPECT_EQ(Get(), kNetDetecting);
  EXPECT_EQ(Get({"other"}), kNetDetecting);  // even for other inputs
  net.Release();
  Checker().Wait();
  EXPECT_EQ(net.checks(), 2);
  EXPECT_EQ(Get(), kNetSuccess);
}

// With no name resolving but a DNS server answering, the result is dnsFailed. It stays cached for
// 4999 ms. At 5000 ms a stale non-success is not shown: the caller gets detecting.
TEST_F(OnlineCheckerTest, FreshnessAfterOtherStates) {
  net.names.clear();
  net.dns_open = {"127.0.0.1:53"};
  Get();
  Checker().Wait();
  EXPECT_EQ(Get(), kDnsFailed);
  clock.Advance(4999ms);
  EXPECT_EQ(Get(), kDnsFailed);
  clock.Advance(1ms);
  net.names = {"cn1.test"};
  EXPECT_EQ(Get(), kNetDetecting);  // stale at exactly 5 s: re-checked
  Checker().Wait();
  EXPECT_EQ(net.checks(), 2);
  EXPECT_EQ(Get(), kNetSuccess);
}

// Four changed keys give checks 2 to 5. Repeating the last key finds a fresh result and starts
// none.
TEST_F(OnlineCheckerTest, ChangedInputsRecheckAtOnce) {
  Get();
  Checker().Wait();
  ASSERT_EQ(Get(), kNetSuccess);
  // Each of address, gateway, DNS list and feed URL makes a new key; the
  // success stays visible to the caller that starts its re-check.
  EXPECT_EQ(Checker().GetStatus("10.0.2.16", "10.0.2.2", {"10.0.2.3"}), kNetSuccess);
  Checker().Wait();
  EXPECT_EQ(Checker().GetStatus("10.0.2.16", "10.0.2.1", {"10.0.2.3"}), kNetSuccess);
  Checker().Wait();
  EXPECT_EQ(Checker().GetStatus("10.0.2.16", "10.0.2.1", {"10.0.2.3", "1.1.1.1"}), kNetSuccess);
  Checker().Wait();
  {
    std::lock_guard lk(mu);
    feed = "http://127.0.0.1/other/base/Packages.sig";
  }
  EXPECT_EQ(Checker().GetStatus("10.0.2.16", "10.0.2.1", {"10.0.2.3", "1.1.1.1"}), kNetSuccess);
  Checker().Wait();
  EXPECT_EQ(net.checks(), 5);
  EXPECT_EQ(Checker().GetStatus("10.0.2.16", "10.0.2.1", {"10.0.2.3", "1.1.1.1"}), kNetSuccess);
  Checker().Wait();
  EXPECT_EQ(net.checks(), 5);
}

// Eight callers with eight different addresses all get detecting while the one check is held. The
// count stays 1 after release, so no further checks were queued for the other keys.
TEST_F(OnlineCheckerTest, OneCheckAtATimeAndNoCallerWaits) {
  net.Hold();
  // Made before the callers start: the lazy maker is not for concurrent use.
  NetworkOnlineChecker& checker_made = Checker();
  std::vector<std::thread> callers;
  std::atomic<int> detecting{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      if (checker_made.GetStatus("10.0.2." + std::to_string(i), "gw", {}) == kNetDetecting) ++detecting;
    });
  }
  for (auto& t : callers) t.join();  // returned while the lookup is held
  EXPECT_EQ(detecting, 8);
  net.AwaitChecks(1);
  EXPECT_EQ(net.checks(), 1);
  net.Release();
  Checker().Wait();
  EXPECT_EQ(net.checks(), 1);
}

// Step order per the rows: look up cn1, then cn2. If either resolves, fetch the feed, or skip the
// fetch when there is no feed URL; a failed fetch gives softSourceFailed. If neither resolves,
// connect to each DNS target with 3000 ms in turn; the first that answers gives dnsFailed, and
// none gives netFailed.
TEST_F(OnlineCheckerTest, CheckSteps) {
  struct Case {
    std::set<std::string> names, dns_open;
    bool feed_ok;
    std::string feed;
    NetworkOnlineStatus want;
    std::vector<std::string> calls;
  } cases[] = {
      {{"cn1.test"}, {}, true, "", kNetSuccess, {"lookup cn1.test"}},
      {{"cn2.test"}, {}, true, "http://f/base/Packages.sig", kNetSuccess,
       {"lookup cn1.test", "lookup cn2.test", "fetch http://f/base/Packages.sig"}},
      {{"cn1.test"}, {}, false, "http://f/base/Packages.sig", kSoftSourceFailed,
       {"lookup cn1.test", "fetch http://f/base/Packages.sig"}},
      {{}, {"127.0.0.1:53"}, true, "u", kDnsFailed, {"lookup cn1.test", "lookup cn2.test", "connect 127.0.0.1:53 3000"}},
      {{}, {"127.0.0.2:5353"}, true, "u", kDnsFailed,
       {"lookup cn1.test", "lookup cn2.test", "connect 127.0.0.1:53 3000", "connect 127.0.0.2:5353 3000"}},
      {{}, {}, true, "u", kNetFailed,
       {"lookup cn1.test", "lookup cn2.test", "connect 127.0.0.1:53 3000", "connect 127.0.0.2:5353 3000"}},
  };
  for (const auto& c : cases) {
    // Dropping the checker clears its cache, so the first Get starts a new check with this case's
    // script.
    checker.reset();
    net.names = c.names;
    net.dns_open = c.dns_open;
    net.feed_ok = c.feed_ok;
    feed = c.feed;
    net.TakeCalls();
    Get();
    Checker().Wait();
    EXPECT_EQ(Get(), c.want) << c.feed;
    EXPECT_EQ(net.TakeCalls(), c.calls) << c.feed;
  }
  // Both lookups share one deadline, 3 s after the check began.
  auto d = net.deadlines();
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[d.size() - 1], d[d.size() - 2]);
  // The clock never moves in this test, so the shared deadline equals the fake clock's current
  // monotonic time plus 3 s.
  EXPECT_EQ(d.back(), clock.Mono() + 3s);
}

TEST(OnlineStatusText, Table) {
  EXPECT_EQ(OnlineStatusText(kNetDetecting), "netDetecting");
  EXPECT_EQ(OnlineStatusText(kDnsFailed), "dnsFailed");
  EXPECT_EQ(OnlineStatusText(kNetFailed), "netFailed");
  EXPECT_EQ(OnlineStatusText(kSoftSourceFailed), "softSourceFailed");
  EXPECT_EQ(OnlineStatusText(kNetSuccess), "netSuccess");
  // Codes outside the known five, such as 5 and -1, map to "unknown".
  EXPECT_EQ(OnlineStatusText(5), "unknown");
  EXPECT_EQ(OnlineStatusText(-1), "unknown");
}

// The TLS probe alone decides success or failure, with a 5000 ms timeout. The public IP and device
// count are gathered in the same check. A stale success is answered once while a re-check starts.
// A failure goes stale after 5 s, which makes three checks in all.
TEST(ForeignChecker, TlsDecidesTheStateAndTheValuesOfTheLastCheckComeAlong) {
  testing::FakeClock clock;
  std::atomic<bool> tls_ok{true};
  std::atomic<int> checks{0};
  std::string asked;
  // Only passed through to the public_ip probe.
  net::HttpClient client(net::HttpClientOptions{});
  ForeignChecker fc(ForeignCheckerOptions{
      .clock = clock.clock(),
      .probes =
          ForeignCheckProbes{
              .tls =
                  [&](const std::string& host_port, std::chrono::milliseconds timeout) {
                    ++checks;
                    asked = host_port + " " + std::to_string(timeout.count());
                    return tls_ok.load();
                  },
              .public_ip = [](const net::HttpClient&) { return std::string("203.0.113.7"); },
              .count_devices = [] { return int64_t{3}; },
          },
      .tls_host = [] { return std::string("127.0.0.1:8443"); },
  });
  ForeignStatus s = fc.GetStatus(client);
  EXPECT_EQ(s.status, kNetDetecting);
  EXPECT_EQ(s.public_ipv4, "");
  fc.Wait();
  s = fc.GetStatus(client);
  EXPECT_EQ(s.status, kNetSuccess);
  EXPECT_EQ(s.public_ipv4, "203.0.113.7");
  EXPECT_EQ(s.count_device, 3);
  EXPECT_EQ(asked, "127.0.0.1:8443 5000");

  tls_ok = false;
  clock.Advance(90s);
  s = fc.GetStatus(client);
  EXPECT_EQ(s.status, kNetSuccess);  // stale success answered once, re-check started
  fc.Wait();
  s = fc.GetStatus(client);
  EXPECT_EQ(s.status, kNetFailed);  // refused TLS, the echo still answered
  EXPECT_EQ(s.public_ipv4, "203.0.113.7");
  clock.Advance(5s);
  EXPECT_EQ(fc.GetStatus(client).status, kNetDetecting);
  fc.Wait();
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace tl::netstatus
