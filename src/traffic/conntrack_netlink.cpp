// The connection table over netlink, read with libmnl: one dump request, the
// replies read into one reused buffer, and from each flow message only the
// request direction's addresses and the two byte counters.
#include <endian.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/sys_error.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

// The nested attributes of one flow message that the sampler reads.
struct FlowAttrs {
  const nlattr* tuple_orig = nullptr;
  const nlattr* counters_orig = nullptr;
  const nlattr* counters_reply = nullptr;
};

int OnFlowAttr(const nlattr* a, void* data) {
  auto* f = static_cast<FlowAttrs*>(data);
  switch (mnl_attr_get_type(a)) {
    case CTA_TUPLE_ORIG: f->tuple_orig = a; break;
    case CTA_COUNTERS_ORIG: f->counters_orig = a; break;
    case CTA_COUNTERS_REPLY: f->counters_reply = a; break;
    default: return MNL_CB_OK;  // not looked at
  }
  return mnl_attr_validate(a, MNL_TYPE_NESTED) < 0 ? MNL_CB_ERROR : MNL_CB_OK;
}

int OnTupleAttr(const nlattr* a, void* data) {
  if (mnl_attr_get_type(a) != CTA_TUPLE_IP) return MNL_CB_OK;  // ports and protocol are not needed
  if (mnl_attr_validate(a, MNL_TYPE_NESTED) < 0) return MNL_CB_ERROR;
  *static_cast<const nlattr**>(data) = a;
  return MNL_CB_OK;
}

int OnAddressAttr(const nlattr* a, void* data) {
  auto* f = static_cast<ConntrackFlow*>(data);
  net::IPAddress* out = nullptr;
  int family = 0;
  switch (mnl_attr_get_type(a)) {
    case CTA_IP_V4_SRC: out = &f->src, family = 4; break;
    case CTA_IP_V4_DST: out = &f->dst, family = 4; break;
    case CTA_IP_V6_SRC: out = &f->src, family = 6; break;
    case CTA_IP_V6_DST: out = &f->dst, family = 6; break;
    default: return MNL_CB_OK;
  }
  const size_t len = family == 4 ? 4 : 16;
  if (mnl_attr_validate2(a, MNL_TYPE_BINARY, len) < 0) return MNL_CB_ERROR;
  out->family = family;
  std::memcpy(out->bytes.data(), mnl_attr_get_payload(a), len);
  return MNL_CB_OK;
}

int OnCounterAttr(const nlattr* a, void* data) {
  auto* bytes = static_cast<uint64_t*>(data);
  switch (mnl_attr_get_type(a)) {
    case CTA_COUNTERS_BYTES:
      if (mnl_attr_validate(a, MNL_TYPE_U64) < 0) return MNL_CB_ERROR;
      *bytes = be64toh(mnl_attr_get_u64(a));
      return MNL_CB_OK;
    case CTA_COUNTERS32_BYTES:  // kernels before 64-bit counters
      if (mnl_attr_validate(a, MNL_TYPE_U32) < 0) return MNL_CB_ERROR;
      *bytes = be32toh(mnl_attr_get_u32(a));
      return MNL_CB_OK;
    default: return MNL_CB_OK;
  }
}

struct ParseState {
  std::vector<ConntrackFlow>* out;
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
  FlowAttrs attrs;
  if (mnl_attr_parse(nlh, sizeof(nfgenmsg), OnFlowAttr, &attrs) < 0) return MNL_CB_ERROR;
  const nlattr* ip = nullptr;
  if (!attrs.tuple_orig || mnl_attr_parse_nested(attrs.tuple_orig, OnTupleAttr, &ip) < 0) {
    return attrs.tuple_orig ? MNL_CB_ERROR : MNL_CB_OK;  // a flow without its tuple says nothing
  }
  ConntrackFlow f;
  if (!ip || mnl_attr_parse_nested(ip, OnAddressAttr, &f) < 0) return ip ? MNL_CB_ERROR : MNL_CB_OK;
  if (f.src.family == 0 || f.dst.family == 0 || f.src.family != f.dst.family) return MNL_CB_OK;
  f.src = f.src.Unmap();
  f.dst = f.dst.Unmap();
  // Without accounting the counters are absent and count as zero.
  if (attrs.counters_orig && mnl_attr_parse_nested(attrs.counters_orig, OnCounterAttr, &f.orig_bytes) < 0) {
    return MNL_CB_ERROR;
  }
  if (attrs.counters_reply && mnl_attr_parse_nested(attrs.counters_reply, OnCounterAttr, &f.reply_bytes) < 0) {
    return MNL_CB_ERROR;
  }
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
  std::vector<ConntrackFlow> flows_;
  uint32_t seq_ = 0;
};

}  // namespace

Result<bool> ParseConntrackDump(std::span<const uint8_t> chunk, uint32_t seq, uint32_t portid,
                                std::vector<ConntrackFlow>& out) {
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
