// The connection table over netlink, with libnetfilter-conntrack.
#include <arpa/inet.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/sys_error.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

struct HandleCloser {
  void operator()(nfct_handle* h) const { nfct_close(h); }
};

bool CopyAddress(const nf_conntrack* ct, int family, enum nf_conntrack_attr attr, net::IPAddress& out) {
  if (nfct_attr_is_set(ct, attr) <= 0) return false;
  const void* p = nfct_get_attr(ct, attr);
  if (!p) return false;
  out.family = family;
  std::memcpy(out.bytes.data(), p, family == 4 ? 4 : 16);
  return true;
}

uint64_t Counter(const nf_conntrack* ct, enum nf_conntrack_attr attr) {
  return nfct_attr_is_set(ct, attr) > 0 ? nfct_get_attr_u64(ct, attr) : 0;
}

class NetlinkConntrackConn final : public ConntrackConn {
 public:
  explicit NetlinkConntrackConn(nfct_handle* h) : h_(h) {
    nfct_callback_register(h_.get(), NFCT_T_ALL, &NetlinkConntrackConn::OnFlow, this);
  }

  Result<std::span<const ConntrackFlow>> Dump() override {
    flows_.clear();
    sink_ = &flows_;
    out_of_memory_ = false;
    uint32_t family = AF_UNSPEC;
    // NFCT_Q_DUMP, not NFCT_Q_DUMP_RESET: the counters are lifetime sums and
    // the sampler works with their growth.
    int rc = nfct_query(h_.get(), NFCT_Q_DUMP, &family);
    int err = errno;
    sink_ = nullptr;
    if (out_of_memory_) return Fail("dump conntrack table: out of memory");
    if (rc < 0) {
      flows_.clear();
      return Fail(SysError("dump", "conntrack table", err));
    }
    return std::span<const ConntrackFlow>(flows_);
  }

 private:
  static int OnFlow(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data) {
    auto* self = static_cast<NetlinkConntrackConn*>(data);
    ConntrackFlow f;
    bool ok = false;
    switch (nfct_get_attr_u8(ct, ATTR_L3PROTO)) {
      case AF_INET:
        ok = CopyAddress(ct, 4, ATTR_ORIG_IPV4_SRC, f.src) && CopyAddress(ct, 4, ATTR_ORIG_IPV4_DST, f.dst);
        break;
      case AF_INET6:
        ok = CopyAddress(ct, 6, ATTR_ORIG_IPV6_SRC, f.src) && CopyAddress(ct, 6, ATTR_ORIG_IPV6_DST, f.dst);
        break;
      default:
        break;
    }
    if (!ok || !self->sink_) return NFCT_CB_CONTINUE;
    f.src = f.src.Unmap();
    f.dst = f.dst.Unmap();
    f.orig_bytes = Counter(ct, ATTR_ORIG_COUNTER_BYTES);
    f.reply_bytes = Counter(ct, ATTR_REPL_COUNTER_BYTES);
    // No exception may cross the C library's frames.
    try {
      self->sink_->push_back(std::move(f));
    } catch (const std::bad_alloc&) {
      self->out_of_memory_ = true;
      return NFCT_CB_FAILURE;
    }
    return NFCT_CB_CONTINUE;
  }

  std::unique_ptr<nfct_handle, HandleCloser> h_;
  std::vector<ConntrackFlow> flows_;
  std::vector<ConntrackFlow>* sink_ = nullptr;
  bool out_of_memory_ = false;
};

}  // namespace

Result<std::unique_ptr<ConntrackConn>> DialConntrack() {
  nfct_handle* h = nfct_open(CONNTRACK, 0);
  if (!h) return Fail(SysError("open", "conntrack netlink socket", errno));
  return std::make_unique<NetlinkConntrackConn>(h);
}

}  // namespace tl::traffic
