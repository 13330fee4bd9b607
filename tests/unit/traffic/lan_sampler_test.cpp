// The sampling work of one task, driven directly with a fake clock, fake
// prefixes and a fake netlink table.
#include <gtest/gtest.h>

#include <functional>

#include "fakes.h"
#include "logger/logger.h"
#include "traffic/lan_stats.h"

namespace tl::traffic {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Sampler : public ::testing::Test {
 protected:
  LanStatsOptions Options() {
    LanStatsOptions o;
    o.clock = clock_.clock();
    o.prefix_reader = [this](const Context&) -> Result<std::vector<devices::IPPrefix>> {
      ++prefix_reads_;
      return std::vector{Prefix("192.168.1.0", 24), Prefix("fd00::", 64)};
    };
    o.dial = ct_->Dialer();
    o.proc_path = ProcPath();
    return o;
  }
  std::string ProcPath() const { return dir_.file("nf_conntrack"); }
  void WriteProc(const std::string& content) { dir_.Put("nf_conntrack", content); }

  // An unknown address yields one shared default host, so checks on it fail rather than
  // dereference an end iterator.
  const LanStatHost& Host(const LanSampler& s, const std::string& ip) {
    static const LanStatHost none;
    auto it = s.hosts().find(ip);
    return it == s.hosts().end() ? none : it->second;
  }

  FakeClock clock_;
  std::shared_ptr<FakeConntrack> ct_ = std::make_shared<FakeConntrack>();
  int prefix_reads_ = 0;
  TempDir dir_;
};

TEST_F(Sampler, SlotRatesFromTheGrowthOfTheSums) {
  LanSampler s(Options());
  // sample sets a table of at most one flow and requires that the fetch reported no error.
  auto sample = [&](int64_t tx, int64_t rx) {
    if (tx || rx) {
      ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", tx, rx)});
    } else {
      ct_->SetFlows({});
    }
    s.TakeSample("test");
    ASSERT_FALSE(s.last_fetch_err().has_value());
  };
  const SysTime t0 = clock_.Now();

  sample(10'000, 500);
  auto snap = s.RespHosts("192.168.1.10", true);
  ASSERT_EQ(snap.hosts.size(), 1u);  // listed from its first sample, with nothing finished yet
  EXPECT_TRUE(snap.hosts[0].items.empty());

  struct Step {
    std::chrono::nanoseconds after;
    int64_t tx, rx;
    int64_t want_tx_avg, want_rx_avg, want_tx_bytes, want_rx_bytes;
  };
  // Totals only grow: a fall or an empty walk adds nothing but sets the base, so tx totals run
  // 30,000, 30,000, 33,000, 33,000, 33,002. rx grows 3,000 in step two (999) and not again.
  const Step steps[] = {
      {3s, 40'000, 500, 9996, 0, 30'000, 0},  // 30,000 x 1000 / 3001
      {3s, 5'000, 3'500, 0, 999, 30'000, 3'000},  // tx fell: rate 0, nothing added
      {3s, 8'000, 3'500, 999, 0, 33'000, 3'000},  // measured from the lower sum
      {3s, 0, 0, 0, 0, 33'000, 3'000},            // no flow this walk: a sum of 0
      {500us, 2, 0, 2'000, 0, 33'002, 3'000},     // under a millisecond: divided by 1
  };
  // Each slot must start where the previous sample ended, beginning at t0 with the first sample.
  SysTime start = t0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.tx);
    clock_.Advance(st.after);
    sample(st.tx, st.rx);
    const LanStatHost& h = Host(s, "192.168.1.10");
    ASSERT_FALSE(h.items.empty());
    const NetworkStatisticsItem& slot = *h.items.back();
    EXPECT_EQ(slot.start_time, start);
    EXPECT_EQ(slot.end_time, clock_.Now());
    EXPECT_EQ(slot.tx_avg, st.want_tx_avg);
    EXPECT_EQ(slot.rx_avg, st.want_rx_avg);
    EXPECT_EQ(h.tx_bytes, st.want_tx_bytes);
    EXPECT_EQ(h.rx_bytes, st.want_rx_bytes);
    EXPECT_EQ(h.sampled_at, clock_.Now());
    start = clock_.Now();
  }

  // With false all five finished slots come back; with true only the newest, at 2,000. samples
  // counts all six TakeSample calls.
  snap = s.RespHosts("192.168.1.10", false);
  ASSERT_EQ(snap.hosts.size(), 1u);
  EXPECT_EQ(snap.hosts[0].items.size(), 5u);
  snap = s.RespHosts("192.168.1.10", true);
  ASSERT_EQ(snap.hosts[0].items.size(), 1u);
  EXPECT_EQ(snap.hosts[0].items[0]->tx_avg, 2'000);
  EXPECT_EQ(snap.samples, 6);
  EXPECT_EQ(snap.sampled_at, clock_.Now());
}

TEST_F(Sampler, KeepsTwelveFinishedSlotsAndSharesThem) {
  LanSampler s(Options());
  const SysTime t0 = clock_.Now();
  std::shared_ptr<const NetworkStatisticsItem> first;
  for (int i = 0; i < 14; ++i) {
    ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1000 * (i + 1), 0)});
    s.TakeSample("test");
    // The first finished slot is kept as a shared pointer, to check later that it never changes.
    if (i == 1) first = s.RespHosts("", false).hosts.at(0).items.at(0);
    clock_.Advance(3s);
  }
  const LanStatHost& h = Host(s, "192.168.1.10");
  // 14 samples close 13 slots, and the host keeps kLanStatsSlots of them, oldest first.
  ASSERT_EQ(h.items.size(), kLanStatsSlots);
  // 13 slots finished; the one that started with the first sample is gone.
  EXPECT_EQ(h.items.front()->start_time, t0 + 3s);
  // The newest slot started at the thirteenth sample, t0 + 36 s.
  EXPECT_EQ(h.items.back()->start_time, t0 + 12 * 3s);
  // A slot handed out earlier is unchanged by later samples.
  EXPECT_EQ(first->start_time, t0);
  EXPECT_EQ(first->end_time, t0 + 3s);
}

TEST_F(Sampler, FlowsCountForTheirLanEnds) {
  LanSampler s(Options());
  ct_->SetFlows({
      Flow("192.168.1.10", "192.168.1.20", 100, 900),  // LAN to LAN: both ends
      Flow("192.168.1.10", "8.8.8.8", 10, 20),
      Flow("8.8.8.8", "192.168.1.20", 1, 2),           // inbound: the LAN end sent the reply
      Flow("::ffff:192.168.1.10", "8.8.4.4", 1000, 0),  // mapped: the IPv4 host
      Flow("fd00::10", "2001:db8::1", 5, 6),
      Flow("0.0.0.0", "192.168.1.10", 7, 7),      // counted, recorded for nobody
      Flow("192.168.1.10", "224.0.0.251", 7, 7),
      Flow("::", "ff02::1", 7, 7),
      Flow("10.0.0.1", "8.8.8.8", 7, 7),  // not in the LAN
  });
  s.TakeSample("test");
  struct Want {
    const char* ip;
    int64_t tx, rx, conns;
  };
  // .10 sends 100 + 10 + 1000 = 1,110 and receives 900 + 20 + 0 = 920 over three flows; its
  // multicast and unspecified-source flows are not recorded. .20 sends 900 + 2 = 902, as the reply
  // end and the inbound LAN end, and receives 100 + 1 = 101.
  for (const Want& w : {Want{"192.168.1.10", 1110, 920, 3}, Want{"192.168.1.20", 902, 101, 2}, Want{"fd00::10", 5, 6, 1}}) {
    SCOPED_TRACE(w.ip);
    const LanStatHost& h = Host(s, w.ip);
    ASSERT_TRUE(h.last_item.has_value());
    EXPECT_EQ(h.last_item->tx_start, w.tx);
    EXPECT_EQ(h.last_item->rx_start, w.rx);
    EXPECT_EQ(h.connection_count, w.conns);
  }
  EXPECT_EQ(s.hosts().size(), 3u);
  // flow_count counts all nine flows walked, including those recorded for no host; host_count is
  // the three hosts.
  EXPECT_EQ(s.counters().flow_count.load(), 9);
  EXPECT_EQ(s.counters().host_count.load(), 3);
}

TEST_F(Sampler, EvictsTheLeastRecentlySeenThenTheSmallerText) {
  auto o = Options();
  // A limit of two hosts makes the third distinct host evict one.
  o.max_hosts = 2;
  LanSampler s(std::move(o));
  ct_->SetFlows({Flow("192.168.1.9", "8.8.8.8", 1, 1), Flow("192.168.1.10", "8.8.8.8", 1, 1)});
  s.TakeSample("test");
  clock_.Advance(3s);
  ct_->SetFlows({Flow("192.168.1.11", "8.8.8.8", 1, 1)});
  s.TakeSample("test");  // .9 and .10 seen at the same time: "192.168.1.10" < "192.168.1.9"
  EXPECT_EQ(s.hosts().count("192.168.1.10"), 0u);
  EXPECT_EQ(s.hosts().count("192.168.1.9"), 1u);
  clock_.Advance(3s);
  ct_->SetFlows({Flow("192.168.1.11", "8.8.8.8", 1, 1), Flow("192.168.1.12", "8.8.8.8", 1, 1)});
  s.TakeSample("test");  // .9 was seen longest ago
  EXPECT_EQ(s.hosts().count("192.168.1.9"), 0u);
  EXPECT_EQ(s.hosts().count("192.168.1.11"), 1u);
  EXPECT_EQ(s.hosts().count("192.168.1.12"), 1u);
  // One eviction per sample that met a new host at the limit: first .10, then .9.
  EXPECT_EQ(s.counters().evictions.load(), 2);
}

// A host evicted in the middle of a walk and met again later in it is a new
// host, not the removed one.
TEST_F(Sampler, AnAddressEvictedMidWalkComesBackAsANewHost) {
  auto o = Options();
  o.max_hosts = 1;
  LanSampler s(std::move(o));
  // With one slot, .9 is added, .10 evicts it, and the third flow evicts .10 and adds .9 anew. .9
  // therefore has 1 connection and a sum of 7, not 5 + 7.
  ct_->SetFlows({Flow("192.168.1.9", "8.8.8.8", 5, 5), Flow("192.168.1.10", "8.8.8.8", 1, 1),
                 Flow("192.168.1.9", "8.8.8.8", 7, 3)});
  s.TakeSample("test");
  ASSERT_EQ(s.hosts().size(), 1u);
  const LanStatHost& h = Host(s, "192.168.1.9");
  EXPECT_EQ(h.connection_count, 1);
  EXPECT_EQ(h.last_item->tx_start, 7);
  EXPECT_EQ(s.counters().evictions.load(), 2);
}

TEST_F(Sampler, DropsHostsUnseenForMoreThanTheirTTL) {
  LanSampler s(Options());
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1, 1)});
  s.TakeSample("test");
  ct_->SetFlows({Flow("192.168.1.20", "8.8.8.8", 1, 1)});
  // 600 s is the TTL: a host seen exactly that long ago is kept, and one second more drops .10
  // while .20, seen in each later sample, stays.
  clock_.Advance(600s);
  s.TakeSample("test");  // exactly the TTL: kept
  EXPECT_EQ(s.hosts().count("192.168.1.10"), 1u);
  clock_.Advance(1s);
  s.TakeSample("test");
  EXPECT_EQ(s.hosts().count("192.168.1.10"), 0u);
  EXPECT_EQ(s.hosts().count("192.168.1.20"), 1u);
}

TEST_F(Sampler, FallsBackToProcAndRetriesNetlinkAfterAMinute) {
  // The /proc line gives .30 original 40 and reply 50, while netlink holds .10 instead, so the
  // hosts show which source was read.
  WriteProc("ipv4 2 tcp 6 100 ESTABLISHED src=192.168.1.30 dst=8.8.8.8 bytes=40 src=8.8.8.8 dst=192.168.1.30 bytes=50\n");
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1, 1)});
  ct_->FailDial(true);
  LanSampler s(Options());

  s.TakeSample("test");
  EXPECT_FALSE(s.last_fetch_err().has_value());
  EXPECT_TRUE(s.proc_fallback());
  EXPECT_TRUE(s.counters().fallback.load());
  EXPECT_EQ(Host(s, "192.168.1.30").last_item->rx_start, 50);
  // The failed dial is counted once, and /proc serves the sample without a fetch error.
  EXPECT_EQ(ct_->dials(), 1);

  clock_.Advance(59s);
  s.TakeSample("test");  // within the minute: /proc only
  EXPECT_EQ(ct_->dials(), 1);

  ct_->FailDial(false);
  clock_.Advance(1s);
  s.TakeSample("test");  // a minute after the last try
  // The retry at 60 s succeeds and netlink is read again, so .30 keeps its entry but now has 0
  // connections.
  EXPECT_EQ(ct_->dials(), 2);
  EXPECT_FALSE(s.proc_fallback());
  EXPECT_FALSE(s.counters().fallback.load());
  EXPECT_TRUE(s.conn_open());
  EXPECT_EQ(Host(s, "192.168.1.10").connection_count, 1);
  EXPECT_EQ(Host(s, "192.168.1.30").connection_count, 0);

  clock_.Advance(3s);
  s.TakeSample("test");  // the connection stays open between samples
  EXPECT_EQ(ct_->dials(), 2);
  // Two dumps over a single dial.
  EXPECT_EQ(ct_->dumps(), 2);

  ct_->FailDump(true);
  clock_.Advance(3s);
  s.TakeSample("test");  // a failed dump closes the connection and reads /proc
  // The failed dump closed the connection.
  EXPECT_EQ(ct_->open(), 0);
  EXPECT_TRUE(s.proc_fallback());
  EXPECT_EQ(Host(s, "192.168.1.30").connection_count, 1);
  EXPECT_EQ(Host(s, "192.168.1.10").connection_count, 0);
  EXPECT_FALSE(s.last_fetch_err().has_value());

  ct_->FailDump(false);
  clock_.Advance(3s);
  s.TakeSample("test");
  EXPECT_EQ(ct_->dials(), 2);  // retried only a minute after the failed try
  clock_.Advance(60s);
  s.TakeSample("test");
  // The retry comes 60 s after the failed dump and opens one connection.
  EXPECT_EQ(ct_->dials(), 3);
  EXPECT_EQ(ct_->open(), 1);
  // CloseConn closes it, and open() drops to 0.
  s.CloseConn();
  EXPECT_EQ(ct_->open(), 0);
}

TEST_F(Sampler, BothSourcesFailing) {
  LanSampler s(Options());
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 100, 100)});
  s.TakeSample("test");
  clock_.Advance(3s);
  s.TakeSample("test");
  ASSERT_EQ(Host(s, "192.168.1.10").items.size(), 1u);

  ct_->FailDial(true);
  // Closing the connection and failing the dial force the next sample onto /proc, and this test
  // wrote no file.
  s.CloseConn();
  clock_.Advance(700s);  // past the TTL, but a failed sample prunes nothing
  s.TakeSample("test");
  ASSERT_TRUE(s.last_fetch_err().has_value());
  EXPECT_EQ(s.last_fetch_err()->text(), "open " + ProcPath() + ": No such file or directory");
  EXPECT_EQ(s.counters().failures.load(), 1);
  // samples counts only the two good samples; the failure is counted separately.
  EXPECT_EQ(s.counters().samples.load(), 2);
  const LanStatHost& h = Host(s, "192.168.1.10");
  EXPECT_EQ(h.items.size(), 1u);  // no slot closed
  auto snap = s.RespHosts("", true);
  ASSERT_EQ(snap.hosts.size(), 1u);
  ASSERT_TRUE(snap.err.has_value());
  EXPECT_EQ(snap.samples, 2);
  // sampled_at stays at the last good sample, 700 s ago.
  EXPECT_EQ(snap.sampled_at, clock_.Now() - 700s);
}

TEST_F(Sampler, AWalkFailingPartWayLeavesNoSumsBehind) {
  ct_->FailDial(true);
  LanSampler s(Options());
  const std::string good = "src=192.168.1.10 dst=8.8.8.8 bytes=1000 bytes=0\n";
  WriteProc(good);
  // Only /proc is read here, and the first sample sets .10's base at 1,000.
  s.TakeSample("test");
  // The same flow, then a line past the limit: the walk fails after adding 1000.
  WriteProc(good + std::string(2 * 1024 * 1024, 'x') + "\n");
  clock_.Advance(3s);
  s.TakeSample("test");
  ASSERT_TRUE(s.last_fetch_err().has_value());
  WriteProc("src=192.168.1.10 dst=8.8.8.8 bytes=4000 bytes=0\n");
  clock_.Advance(3s);
  s.TakeSample("test");
  ASSERT_FALSE(s.last_fetch_err().has_value());
  const LanStatHost& h = Host(s, "192.168.1.10");
  ASSERT_EQ(h.items.size(), 1u);
  EXPECT_EQ(h.tx_bytes, 3000);  // 4000 - 1000, not 4000 + 1000 - 1000
  // The one slot spans from the last good sample through both 3 s steps, since the failed sample
  // closed none.
  EXPECT_EQ(h.items.back()->tx_avg, 3000 * 1000 / 6001);
}

TEST_F(Sampler, LanPrefixRefresh) {
  std::vector<Result<std::vector<devices::IPPrefix>>> script;
  size_t calls = 0;
  auto o = Options();
  o.prefix_reader = [&](const Context&) -> Result<std::vector<devices::IPPrefix>> {
    // Scripted results are returned in order, and the last repeats once they run out.
    auto r = script.at(std::min(calls, script.size() - 1));
    ++calls;
    return r;
  };
  script.push_back(Fail("ubus call network.interface.lan status: timed out"));
  script.push_back(std::vector{Prefix("192.168.1.0", 24)});
  script.push_back(std::vector<devices::IPPrefix>{});
  script.push_back(Fail("again"));
  LanSampler s(std::move(o));
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1, 1)});

  s.TakeSample("test");  // the read fails; no prefix yet, so nothing counts
  EXPECT_EQ(calls, 1u);
  EXPECT_TRUE(s.hosts().empty());
  clock_.Advance(59s);
  s.TakeSample("test");  // a failed read is retried only after a minute
  EXPECT_EQ(calls, 1u);
  clock_.Advance(1s);
  s.TakeSample("test");
  EXPECT_EQ(calls, 2u);
  // The /24 read at 60 s makes .10 count.
  EXPECT_EQ(s.hosts().size(), 1u);
  for (int i = 0; i < 2; ++i) {  // an empty list, then an error: the old prefix stays
    clock_.Advance(60s);
    s.TakeSample("test");
    EXPECT_EQ(s.lan_prefixes().size(), 1u);
    EXPECT_EQ(Host(s, "192.168.1.10").connection_count, 1);
  }
  // Four reads a minute apart: fail, the /24, empty, error.
  EXPECT_EQ(calls, 4u);

  auto none = Options();
  // Without a reader there are no prefixes and nothing counts, and this is not a fetch error.
  none.prefix_reader = nullptr;
  LanSampler blind(std::move(none));
  blind.TakeSample("test");
  EXPECT_TRUE(blind.hosts().empty());
  EXPECT_FALSE(blind.last_fetch_err().has_value());
}

TEST_F(Sampler, ReplyForAnUnknownHost) {
  LanSampler s(Options());
  ct_->SetFlows({Flow("192.168.1.10", "8.8.8.8", 1, 1)});
  s.TakeSample("test");
  auto snap = s.RespHosts("192.168.1.99", false);
  EXPECT_TRUE(snap.hosts.empty());
  EXPECT_EQ(snap.sampled_at, clock_.Now());
  EXPECT_EQ(snap.samples, 1);
  EXPECT_FALSE(snap.err.has_value());
}

TEST_F(Sampler, DebugLinesOnTheServiceFacility) {
  // These are static so the capture-less handler can reach them.
  static std::mutex mu;
  static std::vector<std::string> lines;
  {
    LanSampler warm(Options());  // registers the facility (which reads STTRACE) before the switch below
    warm.TakeSample("warm-up");
  }
  logger::Logger& root = logger::Default();
  root.SetDebug("service", true);
  root.AddHandler(logger::LogLevel::kDebug, [](logger::LogLevel, std::string_view text) {
    std::lock_guard l(mu);
    lines.emplace_back(text);
  });
  auto o = Options();
  int reads = 0;
  o.prefix_reader = [&](const Context&) -> Result<std::vector<devices::IPPrefix>> {
    // The first read fails and the second returns an empty list; each logs its own line.
    if (reads++ == 0) return Fail("ubus call failed");
    return std::vector<devices::IPPrefix>{};
  };
  ct_->FailDial(true);
  LanSampler s(std::move(o));
  s.TakeSample("fetchItems in timer err=");
  clock_.Advance(60s);
  s.TakeSample("fetchItems in fetchStatCh err=");
  root.SetDebug("service", false);
  std::lock_guard l(mu);
  const std::string open_err = "open " + ProcPath() + ": No such file or directory";
  // Each sample logs its prefix read, then the dial failure, then the fetch error after the label
  // passed to TakeSample. The 60 s advance lets both the read and the dial be tried again.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "read LAN prefixes failed, err= ubus call failed",
                       "dial to conntrack failed, err= open conntrack netlink socket: Operation not permitted",
                       "fetchItems in timer err= " + open_err,
                       "read LAN prefixes returned no usable network",
                       "dial to conntrack failed, err= open conntrack netlink socket: Operation not permitted",
                       "fetchItems in fetchStatCh err= " + open_err,
                   }));
}

}  // namespace
}  // namespace tl::traffic
