// The dump reader against messages laid out as the kernel sends them.
#include <endian.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "fakes.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

// kSeq and kPort go into every header that Header builds, and they are passed to
// ParseConntrackDump as the expected sequence and port. A message built with another seq is
// therefore a reply to a different request.
constexpr uint32_t kSeq = 7, kPort = 4242;

// A receive buffer filled message by message.
class Chunk {
 public:
  // One flow; counters absent when not given; `addr_len` other than the
  // family's is a malformed address.
  Chunk& Flow(const std::string& src, const std::string& dst, std::optional<uint64_t> orig,
              std::optional<uint64_t> reply, size_t addr_len = 0, uint32_t seq = kSeq) {
    // The nfnetlink type puts the ctnetlink subsystem in the high byte and the new-conntrack
    // message in the low byte.
    nlmsghdr* nlh = Header((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_NEW, seq);
    // Only the nfgenmsg family is set. It is taken from the source address: family 4 gives
    // AF_INET, and anything else gives AF_INET6.
    auto* nfg = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    const net::IPAddress s = testing::IP(src), d = testing::IP(dst);
    nfg->nfgen_family = s.family == 4 ? AF_INET : AF_INET6;
    // The nests mirror the kernel layout: an original tuple holding an IP nest (source,
    // destination) and a protocol nest. Each nest_start is closed by nest_end innermost first, so
    // every nest length covers its contents.
    nlattr* tuple = mnl_attr_nest_start(nlh, CTA_TUPLE_ORIG);
    nlattr* ip = mnl_attr_nest_start(nlh, CTA_TUPLE_IP);
    // With addr_len 0 the source gets its family's length, 4 or 16. Any other value, such as 3 for
    // an IPv4 source, writes a source attribute of that length from the same bytes. This is the
    // malformed case BrokenDumpsFail expects to be rejected.
    const size_t len = addr_len ? addr_len : (s.family == 4 ? 4 : 16);
    mnl_attr_put(nlh, s.family == 4 ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, len, s.bytes.data());
    // The destination always takes its family's length, so only the source can be malformed.
    mnl_attr_put(nlh, s.family == 4 ? CTA_IP_V4_DST : CTA_IP_V6_DST, s.family == 4 ? 4 : 16, d.bytes.data());
    mnl_attr_nest_end(nlh, ip);
    nlattr* proto = mnl_attr_nest_start(nlh, CTA_TUPLE_PROTO);
    // Protocol 6 (TCP) and mark 5 fill the message; the shown tests check neither. Multi-byte
    // values are stored big-endian, as conntrack attributes carry them.
    mnl_attr_put_u8(nlh, CTA_PROTO_NUM, 6);
    mnl_attr_nest_end(nlh, proto);
    mnl_attr_nest_end(nlh, tuple);
    mnl_attr_put_u32(nlh, CTA_MARK, htobe32(5));
    // A counter nest is written only for a present value. An absent one leaves the attribute out,
    // and the reader then reports 0 (flows[1], and flows[2]'s reply). The packet count is fixed at
    // 3.
    for (auto [type, bytes] : {std::pair{CTA_COUNTERS_ORIG, orig}, std::pair{CTA_COUNTERS_REPLY, reply}}) {
      if (!bytes) continue;
      nlattr* c = mnl_attr_nest_start(nlh, type);
      mnl_attr_put_u64(nlh, CTA_COUNTERS_PACKETS, htobe64(3));
      mnl_attr_put_u64(nlh, CTA_COUNTERS_BYTES, htobe64(*bytes));
      mnl_attr_nest_end(nlh, c);
    }
    // The put calls grow nlmsg_len, so adding it after the last attribute moves used_ to where the
    // next message begins.
    used_ += nlh->nlmsg_len;
    return *this;
  }
  Chunk& Done() {
    // The done message carries a zero int as its payload. Reaching it makes ParseConntrackDump
    // return true.
    nlmsghdr* nlh = Header(NLMSG_DONE, kSeq);
    *static_cast<int*>(mnl_nlmsg_put_extra_header(nlh, sizeof(int))) = 0;
    used_ += nlh->nlmsg_len;
    return *this;
  }
  Chunk& Error(int err) {
    nlmsghdr* nlh = Header(NLMSG_ERROR, kSeq);
    auto* e = static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nlmsgerr)));
    // The netlink error field holds the negated errno, so Error(ENOBUFS) stores -ENOBUFS. The
    // reader turns that into the system text checked in BrokenDumpsFail.
    e->error = -err;
    used_ += nlh->nlmsg_len;
    return *this;
  }
  // The span covers only the messages written so far, never the zeroed tail of buf_.
  std::span<const uint8_t> bytes() const { return {buf_.data(), used_}; }

 private:
  // Each header starts at used_, right after the previous message. Every message is flagged
  // multipart and carries kPort as its sender.
  nlmsghdr* Header(uint16_t type, uint32_t seq) {
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf_.data() + used_);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_MULTI;
    nlh->nlmsg_seq = seq;
    nlh->nlmsg_pid = kPort;
    return nlh;
  }
  // alignas(4) keeps each netlink header aligned at the start of the buffer; 8192 bytes bound what
  // one Chunk can hold.
  alignas(4) std::array<uint8_t, 8192> buf_{};
  size_t used_ = 0;
};

// Both reads fill the same FlowList, so flows accumulate across calls. The first chunk has no done
// message, so its result is false; the second ends with done and returns true.
TEST(ConntrackDump, ReadsAddressesAndCountersUntilTheEnd) {
  FlowList flows;
  Chunk first;
  first.Flow("192.168.1.10", "93.184.216.34", 1500, 9000).Flow("::ffff:192.168.1.11", "::ffff:10.0.0.1", {}, {});
  auto more = ParseConntrackDump(first.bytes(), kSeq, kPort, flows);
  ASSERT_TRUE(more) << more.error().text();
  EXPECT_FALSE(*more);  // no end yet
  Chunk last;
  last.Flow("fd00::10", "2001:db8::1", 60, std::nullopt).Done();
  auto done = ParseConntrackDump(last.bytes(), kSeq, kPort, flows);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(*done);

  // Three flows in write order: two from the first chunk, one from the second.
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[0].src.String(), "192.168.1.10");
  EXPECT_EQ(flows[0].dst.String(), "93.184.216.34");
  EXPECT_EQ(flows[0].orig_bytes, 1500u);
  EXPECT_EQ(flows[0].reply_bytes, 9000u);
  // IPv4-mapped addresses come out as IPv4; without accounting the counts are 0.
  EXPECT_EQ(flows[1].src.String(), "192.168.1.11");
  EXPECT_EQ(flows[1].dst.family, 4);
  EXPECT_EQ(flows[1].orig_bytes + flows[1].reply_bytes, 0u);
  EXPECT_EQ(flows[2].src.String(), "fd00::10");
  EXPECT_EQ(flows[2].orig_bytes, 60u);
  EXPECT_EQ(flows[2].reply_bytes, 0u);
}

// Every case must make ParseConntrackDump fail. A case with an empty error string checks only the
// failure, not its text.
TEST(ConntrackDump, BrokenDumpsFail) {
  struct Case {
    const char* name;
    Chunk chunk;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"the kernel's error message", Chunk().Flow("10.0.0.2", "10.0.0.1", 1, 1).Error(ENOBUFS),
                   "dump conntrack table: No buffer space available"});
  // Sequence kSeq + 1 does not match the expected kSeq; the text of this failure is not pinned.
  cases.push_back({"a reply to another request", Chunk().Flow("10.0.0.2", "10.0.0.1", 1, 1, 0, kSeq + 1), ""});
  cases.push_back({"an address of the wrong length", Chunk().Flow("10.0.0.2", "10.0.0.1", 1, 1, 3),
                   "dump conntrack table: malformed flow message"});
  for (const Case& c : cases) {
    FlowList flows;
    auto r = ParseConntrackDump(c.chunk.bytes(), kSeq, kPort, flows);
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

// Between samples the list keeps storage that fits the table it reads, and
// gives back what a larger table (or a burst) left.
TEST(ConntrackDump, SettledListKeepsWhatFitsAndGivesBackAPeak) {
  // fill pushes n flows with rising counters; only the count matters to the capacity checks.
  auto fill = [](FlowList& l, size_t n) {
    for (size_t i = 0; i < n; ++i) l.push_back(testing::Flow("192.168.1.10", "8.8.8.8", i, i));
  };
  FlowList flows;
  fill(flows, 50'000);
  // peak is whatever capacity vector growth produced for 50,000 pushes. Settling right after that
  // fill empties the list but keeps this storage.
  const size_t peak = flows.capacity();
  SettleFlowList(flows);
  EXPECT_TRUE(flows.empty());
  EXPECT_EQ(flows.capacity(), peak) << "a steady table reuses its storage";

  fill(flows, 10'000);
  SettleFlowList(flows);
  EXPECT_TRUE(flows.empty());
  // With 10,000 flows the kept capacity is the count plus an eighth: 10,000 + 1,250 = 11,250.
  EXPECT_EQ(flows.capacity(), 11'250u) << "room for the last count and an eighth";
  fill(flows, 11'000);
  SettleFlowList(flows);
  // 11,000 flows fit in the 11,250 kept, and the capacity stays 11,250 rather than becoming 11,000
  // plus an eighth.
  EXPECT_EQ(flows.capacity(), 11'250u);

  fill(flows, 10);
  SettleFlowList(flows);
  // After only 10 flows the capacity drops to at most 2,048.
  EXPECT_LE(flows.capacity(), 2'048u) << "a small table keeps little";
}

}  // namespace
}  // namespace tl::traffic
