// The connection table over netlink, read with libmnl: one dump request, the
// replies read into one reused buffer and split into messages by libmnl, and
// from each flow message only the request direction's addresses and the two
// byte counters.
#include <endian.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "core/sys_error.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

// Attributes are walked inline here rather than with libmnl's callback
// parse: a flow message carries a dozen attributes and a dump 50,000 flows,
// and a library call and an indirect call per attribute cost more than the
// rest of a sample. The checks are libmnl's: the walk ends quietly at an
// attribute that does not fit, and a read attribute of the wrong size is an
// error.
struct Attr {
  uint16_t type;
  std::span<const uint8_t> payload;
};

// Calls fn(Attr) for each attribute in bytes until fn returns false (an
// error); returns false then.
template <class Fn>
bool ForEachAttr(std::span<const uint8_t> bytes, Fn&& fn) {
  while (bytes.size() >= sizeof(nlattr)) {
    nlattr a;
    std::memcpy(&a, bytes.data(), sizeof a);
    if (a.nla_len < sizeof(nlattr) || a.nla_len > bytes.size()) break;
    if (!fn(Attr{static_cast<uint16_t>(a.nla_type & NLA_TYPE_MASK),
                 bytes.subspan(MNL_ATTR_HDRLEN, a.nla_len - MNL_ATTR_HDRLEN)})) {
      return false;
    }
    bytes = bytes.subspan(std::min<size_t>(MNL_ALIGN(a.nla_len), bytes.size()));
  }
  return true;
}

// A nest holds nothing or at least one attribute header.
bool ValidNest(const Attr& a) { return a.payload.empty() || a.payload.size() >= MNL_ATTR_HDRLEN; }

bool ReadCounter(std::span<const uint8_t> nest, uint64_t& bytes) {
  return ForEachAttr(nest, [&](const Attr& a) {
    if (a.type == CTA_COUNTERS_BYTES) {
      uint64_t v;
      if (a.payload.size() != sizeof v) return false;
      std::memcpy(&v, a.payload.data(), sizeof v);
      bytes = be64toh(v);
    } else if (a.type == CTA_COUNTERS32_BYTES) {  // kernels before 64-bit counters
      uint32_t v;
      if (a.payload.size() != sizeof v) return false;
      std::memcpy(&v, a.payload.data(), sizeof v);
      bytes = be32toh(v);
    }
    return true;
  });
}

bool ReadAddress(const Attr& a, net::IPAddress& out, int family) {
  const size_t len = family == 4 ? 4 : 16;
  if (a.payload.size() != len) return false;
  out.family = family;
  std::memcpy(out.bytes.data(), a.payload.data(), len);
  return true;
}

struct ParseState {
  FlowList* out;
  bool out_of_memory = false;
  bool malformed = false;
};

int ReadFlow(const nlmsghdr* nlh, ParseState* st);

int OnFlowMessage(const nlmsghdr* nlh, void* data) {
  auto* st = static_cast<ParseState*>(data);
  int rc = ReadFlow(nlh, st);
  if (rc == MNL_CB_ERROR && !st->out_of_memory) st->malformed = true;
  return rc;
}

int ReadFlow(const nlmsghdr* nlh, ParseState* st) {
  const size_t offset = MNL_ALIGN(sizeof(nfgenmsg));
  const size_t payload = nlh->nlmsg_len - MNL_NLMSG_HDRLEN;
  if (payload < offset) return MNL_CB_OK;  // nothing but headers
  std::span<const uint8_t> tuple_orig, counters_orig, counters_reply;
  bool has_tuple = false, has_orig = false, has_reply = false;
  const bool ok = ForEachAttr(
      std::span<const uint8_t>(static_cast<const uint8_t*>(mnl_nlmsg_get_payload(nlh)) + offset, payload - offset),
      [&](const Attr& a) {
        switch (a.type) {
          case CTA_TUPLE_ORIG: tuple_orig = a.payload, has_tuple = true; break;
          case CTA_COUNTERS_ORIG: counters_orig = a.payload, has_orig = true; break;
          case CTA_COUNTERS_REPLY: counters_reply = a.payload, has_reply = true; break;
          default: return true;  // not looked at
        }
        return ValidNest(a);
      });
  if (!ok) return MNL_CB_ERROR;
  if (!has_tuple) return MNL_CB_OK;  // a flow without its tuple says nothing
  std::span<const uint8_t> ip;
  bool has_ip = false;
  if (!ForEachAttr(tuple_orig, [&](const Attr& a) {
        if (a.type != CTA_TUPLE_IP) return true;  // ports and protocol are not needed
        ip = a.payload, has_ip = true;
        return ValidNest(a);
      })) {
    return MNL_CB_ERROR;
  }
  if (!has_ip) return MNL_CB_OK;
  net::IPAddress src, dst;
  src.family = dst.family = 0;
  if (!ForEachAttr(ip, [&](const Attr& a) {
        switch (a.type) {
          case CTA_IP_V4_SRC: return ReadAddress(a, src, 4);
          case CTA_IP_V4_DST: return ReadAddress(a, dst, 4);
          case CTA_IP_V6_SRC: return ReadAddress(a, src, 6);
          case CTA_IP_V6_DST: return ReadAddress(a, dst, 6);
          default: return true;
        }
      })) {
    return MNL_CB_ERROR;
  }
  if (src.family == 0 || dst.family == 0 || src.family != dst.family) return MNL_CB_OK;
  ConntrackFlow f{FlowAddress::From(src.Unmap()), FlowAddress::From(dst.Unmap())};
  // Without accounting the counters are absent and count as zero.
  if (has_orig && !ReadCounter(counters_orig, f.orig_bytes)) return MNL_CB_ERROR;
  if (has_reply && !ReadCounter(counters_reply, f.reply_bytes)) return MNL_CB_ERROR;
  // No exception may cross the C library's frames.
  try {
    st->out->push_back(f);
  } catch (const std::bad_alloc&) {
    st->out_of_memory = true;
    return MNL_CB_ERROR;
  }
  return MNL_CB_OK;
}

struct SocketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

// Big enough for what the kernel puts in one dump reply, so each receive
// takes a whole batch of flows.
constexpr size_t kReceiveBuffer = 64 << 10;

class NetlinkConntrackConn final : public ConntrackConn {
 public:
  explicit NetlinkConntrackConn(mnl_socket* s) : sock_(s), buf_(kReceiveBuffer) {}

  Result<std::span<const ConntrackFlow>> Dump() override {
    flows_.clear();
    Status st = Run();
    if (!st) {
      flows_.clear();
      return Fail(st.error());
    }
    return std::span<const ConntrackFlow>(flows_);
  }

  void Settle() override { SettleFlowList(flows_); }

 private:
  Status Run() {
    const uint32_t seq = ++seq_;
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf_.data());
    nlh->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
    // A plain dump, not a dump-and-reset: the counters are lifetime sums and
    // the sampler works with their growth.
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = seq;
    auto* nfg = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    nfg->nfgen_family = AF_UNSPEC;  // both families
    nfg->version = NFNETLINK_V0;
    nfg->res_id = 0;
    if (mnl_socket_sendto(sock_.get(), nlh, nlh->nlmsg_len) < 0) {
      return Fail(SysError("dump", "conntrack table", errno));
    }
    const uint32_t portid = mnl_socket_get_portid(sock_.get());
    for (;;) {
      ssize_t n = mnl_socket_recvfrom(sock_.get(), buf_.data(), buf_.size());
      if (n < 0) return Fail(SysError("dump", "conntrack table", errno));
      auto done = ParseConntrackDump(std::span<const uint8_t>(buf_.data(), static_cast<size_t>(n)), seq, portid,
                                     flows_);
      if (!done) return Fail(done.error());
      if (*done) return Ok();
    }
  }

  std::unique_ptr<mnl_socket, SocketCloser> sock_;
  std::vector<uint8_t> buf_;
  FlowList flows_;
  uint32_t seq_ = 0;
};

}  // namespace

Result<bool> ParseConntrackDump(std::span<const uint8_t> chunk, uint32_t seq, uint32_t portid, FlowList& out) {
  ParseState st{&out};
  errno = 0;
  int rc = mnl_cb_run(chunk.data(), chunk.size(), seq, portid, OnFlowMessage, &st);
  const int err = errno;
  if (st.out_of_memory) return Fail("dump conntrack table: out of memory");
  if (st.malformed) return Fail("dump conntrack table: malformed flow message");
  if (rc == MNL_CB_STOP) return true;
  if (rc >= MNL_CB_OK) return false;
  // The kernel's error message, a reply to another request, or a dump the
  // kernel broke off.
  return Fail(SysError("dump", "conntrack table", err != 0 ? err : EPROTO));
}

Result<std::unique_ptr<ConntrackConn>> DialConntrack() {
  mnl_socket* s = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (!s) return Fail(SysError("open", "conntrack netlink socket", errno));
  std::unique_ptr<mnl_socket, SocketCloser> owned(s);
  if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) return Fail(SysError("open", "conntrack netlink socket", errno));
  return std::make_unique<NetlinkConntrackConn>(owned.release());
}

}  // namespace tl::traffic
