// The guide's default ports: committed reads through the process's UCI tree
// (netbasics), staged writes as `uci` lines through the command runner's
// shell batches, commits through the UCI writer. One set per request: the
// writer remembers what it staged, so a failed request can take it back.
#include "exec/ubus_record.h"
#include "logger/logger.h"
#include "modules/guidecore/network_basics.h"
#include "modules/guidecore/network_basics_lines.h"
#include "modules/guidecore/transparent_gateway.h"
#include "net/interfaces.h"
#include "net/ip.h"
#include "netbasics/uci_routines.h"

namespace tl::guidecore {
namespace {

// What every default port of one request shares.
struct Shared {
  // The command runner every staged line and every revert goes through; the factories set it right
  // after construction, and the methods dereference it without a check.
  std::shared_ptr<ports::CommandRunner> runner;
  // Locks packages and commits them; one set of ports shares it, so a lock taken by the writer and
  // the commit done by the applier use the same writer.
  std::shared_ptr<ports::UciWriter> uci;
  // Obtained when the Shared is built. All reads of one port set go through it, and the reads here
  // come from the committed tree.
  std::shared_ptr<netbasics::ConfigReader> reader = netbasics::NewSystemConfigReader();
  // The package.section paths written in this request. Revert takes back exactly these, so every
  // write adds its paths before its lines run, and a batch that fails halfway is still covered.
  netbasics::StagedPaths staged;

  // Holds references into this Shared, so the result is only valid while the Shared lives; the
  // ports' shared_ptr keeps it alive.
  netbasics::Env env() { return netbasics::Env{.runner = *runner, .uci = *uci, .reader = *reader}; }
  // Runs the lines as one batch and keeps only the status, so the runner's output is dropped.
  Status Batch(const Context& ctx, const Commands& lines) { return runner->Batch(ctx, lines, 0).status; }

  // Every batch runs; a failing one is only logged. The builder's refusal
  // (after batch 1 ran) is the outcome.
  Status uciSetInterfaceWithoutCommit(const Context& ctx, const std::string& iface, const std::string& proto,
                                      const std::string& mask, const std::string& ip, const std::string& gateway) {
    // The builder runs before anything is staged or run. With a refused ip or mask, b.batches
    // holds batch 1 alone and b.error carries the refusal.
    InterfaceBatches b = BuildInterfaceCommandBatches(iface, proto, mask, ip, gateway);
    // wan and lan are staged for every iface, and iface is staged again after them. When iface is
    // "wan" or "lan", the same path is added twice.
    for (const char* p : {"network.wan", "network.lan"}) staged.Add(p);
    staged.Add("network." + iface);
    // A failing batch does not stop the later ones: a failed address batch still lets the gateway
    // batch run. Because only b.error is returned, a runner failure on its own still yields Ok.
    for (const Commands& batch : b.batches) {
      if (Status s = Batch(ctx, batch); !s) logger::ServiceLog().Warnf("interface {} batch failed: {}", iface, s.error().text());
    }
    return b.error;
  }

  // Batch 1 deletes options that may be missing: its outcome says nothing.
  Status uciSetDNSWithoutCommit(const Context& ctx, const std::string& iface, const std::string& proto,
                                const std::vector<std::string>& servers) {
    // Indexed without a check: the builder always returns batch 1, and batch 2 only for "manual"
    // with servers.
    std::vector<Commands> b = BuildDNSCommandBatches(iface, proto, servers);
    for (const char* p : {"network.wan", "network.lan"}) staged.Add(p);
    staged.Add("network." + iface);
    // The status is dropped, since deleting options that are not there may fail without meaning
    // anything.
    Batch(ctx, b[0]);
    // The outcome is that of the server batch alone; without it the call is Ok.
    return b.size() > 1 ? Batch(ctx, b[1]) : Ok();
  }

  // network.lan6 is staged first, so either branch can be reverted. Off deletes the section, with
  // "|| true" so a missing section is no failure. On creates it with DHCPv6 on @lan.
  Status Lan6(const Context& ctx, bool on) {
    staged.Add("network.lan6");
    if (!on) return Batch(ctx, {"uci -q delete network.lan6 || true"});
    // The lines form one here-doc fed to `uci -q batch`, so "EOF" must stay last. Its output goes
    // to /dev/null.
    return Batch(ctx, {"uci -q batch <<-EOF >/dev/null", "set network.lan6=interface", "set network.lan6.proto=dhcpv6",
                       "set network.lan6.device=@lan", "EOF"});
  }
};

// Read side of the guide's network pages. UCI values come from the Shared reader; the outbound
// interface and the WAN runtime come from net and ubus.
class Reader final : public GuideNetworkBasicsReader {
 public:
  explicit Reader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  Result<GuideDefaultOutboundInterfaceSnapshot> ReadDefaultOutboundInterface(const Context&) override {
    // A failure finding the outbound interface is passed on unchanged; the snapshot copies its
    // three names.
    Result<net::DefaultInterface> d = net::outboundInterface();
    if (!d) return Fail(d.error());
    return GuideDefaultOutboundInterfaceSnapshot{
        .interface_name = d->interfaceName, .device_name = d->deviceName, .proto = d->proto};
  }

  Result<GuideDNSConfigSnapshot> ReadDNSConfig(const Context& ctx) override {
    // DNS settings follow the current outbound interface rather than a fixed "wan", so the
    // interface named in the reply can change with routing.
    Result<GuideDefaultOutboundInterfaceSnapshot> out = ReadDefaultOutboundInterface(ctx);
    if (!out) return Fail(out.error());
    netbasics::DnsClient c = netbasics::uciGetNetDNSClient(*s_->reader, out->interface_name);
    return GuideDNSConfigSnapshot{
        .interface_name = out->interface_name, .dns_proto = c.proto, .manual_dns_ip = std::move(c.servers)};
  }

  // Never fails. The pool addresses are only filled while the LAN DHCP server is enabled;
  // otherwise both stay "".
  GuideLANConfigSnapshot ReadLANConfig(const Context&) override {
    netbasics::ConfigReader& r = *s_->reader;
    netbasics::IPAndMask lan = netbasics::uciGetIPAndMask(r, "lan");
    GuideLANConfigSnapshot out{.lan_ip = lan.ip, .net_mask = lan.mask, .enable_dhcp = netbasics::isLanDHCPServerEnabled(r),
                               .dhcp_start = "", .dhcp_end = ""};
    if (out.enable_dhcp) {
      std::tie(out.dhcp_start, out.dhcp_end) = BuildLANRange(out.lan_ip, netbasics::LastValue(r, "dhcp", "lan", "start"),
                                                             netbasics::LastValue(r, "dhcp", "lan", "limit"));
    }
    return out;
  }

  GuideWANConfigSnapshot ReadWANConfig(const Context&) override {
    netbasics::ConfigReader& r = *s_->reader;
    GuideWANConfigSnapshot out;
    out.wan_proto = netbasics::LastValue(r, "network", "wan", "proto");
    // Existence rests on proto alone: a wan section without proto counts as missing.
    out.exists = !out.wan_proto.empty();
    netbasics::IPAndMask a = netbasics::uciGetIPAndMask(r, "wan");
    out.static_ip = a.ip;
    out.subnet_mask = a.mask;
    out.gateway = netbasics::LastValue(r, "network", "wan", "gateway");
    netbasics::DnsClient c = netbasics::uciGetNetDNSClient(r, "wan");
    out.dns_proto = c.proto;
    out.manual_dns_ip = std::move(c.servers);
    out.pppoe_account = netbasics::LastValue(r, "network", "wan", "username");
    return out;
  }

  // Live state from `network.interface.<name> status` on ubus; a failed call is returned as the
  // failure.
  Result<GuideWANRuntimeSnapshot> ReadWANRuntime(const Context& ctx, const std::string& name) override {
    net::ubusNetworkInterface st;
    if (Status s = exec::UbusCallWithObject(ctx, "network.interface." + name + " status", st); !s) {
      return Fail(s.error());
    }
    GuideWANRuntimeSnapshot out;
    if (!st.ipv4Address.empty()) {
      out.static_ip = st.ipv4Address.front().address;
      // Only the first IPv4 address is used. Its prefix is clamped to [-1, 33] before narrowing to
      // int, so an out-of-range int64 cannot wrap; for example, 24 passes through as 24.
      out.subnet_mask = net::LenToSubNetMask(static_cast<int>(std::clamp<int64_t>(st.ipv4Address.front().mask, -1, 33)));
    }
    for (const net::ubusNetworkInterfaceRoute& rt : st.route) {
      if (rt.target == "0.0.0.0" && rt.mask == 0) {
        out.gateway = rt.nexthop;
        break;
      }
    }
    return out;
  }

 private:
  std::shared_ptr<Shared> s_;
};

// Every Set stages its paths and runs `uci` lines without committing. The caller then commits
// through the Applier, or calls Revert to take the staged lines back.
class Writer final : public GuideNetworkBasicsWriter {
 public:
  explicit Writer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  // The returned PackageLock holds every listed package.
  ports::PackageLock Lock(std::vector<std::string_view> packages) override { return s_->uci->LockAll(packages); }

  Status SetDNSConfig(const Context& ctx, const std::string& iface, const std::string& dns_proto,
                      const std::vector<std::string>& servers) override {
    return s_->uciSetDNSWithoutCommit(ctx, iface, dns_proto, servers);
  }

  Result<std::vector<std::string>> SetLANConfig(const Context& ctx, const std::string& lan_ip,
                                                const std::string& net_mask, bool enable_dhcp,
                                                const std::string& dhcp_start, const std::string& dhcp_end) override {
    if (enable_dhcp) {
      // The pool is worked out from the texts and the mask before anything is staged, so a refused
      // range changes nothing.
      Result<net::StartAndLimit> pool = net::CalcStartAndLimit(dhcp_start, dhcp_end, net_mask);
      if (!pool) return Fail(pool.error());
      s_->staged.Add("dhcp.lan");
      // BuildLANRange reads the stored limit back as a last address of start + limit - 1, so
      // storing pool->limit + 1 shows the last address as start + pool->limit.
      if (Status s = s_->Batch(ctx, BuildLanDHCPRangeCommands(pool->start, pool->limit + 1)); !s) return Fail(s.error());
    }
    // The caller holds the dhcp and network locks.
    if (Status s = netbasics::LanSettingLocked(ctx, s_->env(), lan_ip, net_mask, true); !s) return Fail(s.error());
    // The returned names are the packages the caller commits. Without DHCP, only network is
    // committed, and dhcp is neither enabled nor committed here.
    if (!enable_dhcp) return std::vector<std::string>{"network"};
    netbasics::enabledLanDHCPServer(ctx, s_->env(), s_->staged);
    return std::vector<std::string>{"dhcp", "network"};
  }

  Status SetPPPoE(const Context& ctx, const std::string& account, const std::string& password) override {
    // Stages wan and lan before the single PPPoE batch.
    for (const char* p : {"network.wan", "network.lan"}) s_->staged.Add(p);
    return s_->Batch(ctx, BuildPPPoECommands(account, password));
  }

  Status SetWANInterfaceMode(const Context& ctx, const std::string& iface, const std::string& wan_proto,
                             const std::string& static_ip, const std::string& subnet_mask,
                             const std::string& gateway) override {
    // The arguments are reordered: the builder takes the mask before the ip.
    return s_->uciSetInterfaceWithoutCommit(ctx, iface, wan_proto, subnet_mask, static_ip, gateway);
  }

  Status DeleteLan6(const Context& ctx) override { return s_->Lan6(ctx, false); }
  // The returned flag tells the caller whether to commit firewall as well.
  bool SetLanMasq(const Context& ctx, bool on) override { return netbasics::uciSetLanMasq(ctx, s_->env(), on, s_->staged); }
  void EnableLanDHCPServer(const Context& ctx) override { netbasics::enabledLanDHCPServer(ctx, s_->env(), s_->staged); }
  void Revert(const Context& ctx) override { s_->staged.Revert(ctx, *s_->runner); }

 private:
  std::shared_ptr<Shared> s_;
};

// One applier serves both port sets. It commits and applies exactly the packages it is given.
class Applier final : public GuideNetworkBasicsApply, public GuideTransparentGatewayApply {
 public:
  explicit Applier(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Status Apply(const Context& ctx, const std::vector<std::string>& packages) override {
    return s_->uci->CommitAndApply(ctx, packages);
  }

 private:
  std::shared_ptr<Shared> s_;
};

// The DNS field is the last stored lan dns value only, so the earlier entries of a list are not
// shown.
class TGReader final : public GuideTransparentGatewayReader {
 public:
  explicit TGReader(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  GuideTransparentGatewaySnapshot ReadTransparentGateway(const Context&) override {
    netbasics::ConfigReader& r = *s_->reader;
    netbasics::IPAndMask lan = netbasics::uciGetIPAndMask(r, "lan");
    return GuideTransparentGatewaySnapshot{.static_lan_ip = lan.ip,
                                           .subnet_mask = lan.mask,
                                           .gateway = netbasics::LastValue(r, "network", "lan", "gateway"),
                                           .static_dns_ip = netbasics::LastValue(r, "network", "lan", "dns"),
                                           .enable_dhcp = netbasics::isLanDHCPServerEnabled(r)};
  }

 private:
  std::shared_ptr<Shared> s_;
};

class TGWriter final : public GuideTransparentGatewayWriter {
 public:
  explicit TGWriter(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ports::PackageLock Lock(std::vector<std::string_view> packages) override { return s_->uci->LockAll(packages); }

  // Stages dhcp.lan first. Off only sets ignore=1 and leaves the pool options in place. On clears
  // ignore ("|| true" when it is absent) and writes a fixed pool of start 100, limit 150 and lease
  // 12h.
  Status SetDHCP(const Context& ctx, bool on) override {
    s_->staged.Add("dhcp.lan");
    if (!on) return s_->Batch(ctx, {"uci set dhcp.lan.ignore=1"});
    return s_->Batch(ctx, {"uci -q del dhcp.lan.ignore || true", "uci set dhcp.lan.dhcpv4=server",
                           "uci set dhcp.lan.start=100", "uci set dhcp.lan.limit=150",
                           "uci set dhcp.lan.leasetime=12h"});
  }
  Status SetDNS(const Context& ctx, const std::string& server) override {
    // The one server goes in as a manual list on lan; batch 1 first clears the dns of wan and lan.
    return s_->uciSetDNSWithoutCommit(ctx, "lan", "manual", {server});
  }
  Status SetInterface(const Context& ctx, const std::string& lan_ip, const std::string& mask,
                      const std::string& gateway) override {
    // The LAN is always made static here, and the gateway is set when it is given.
    return s_->uciSetInterfaceWithoutCommit(ctx, "lan", "static", mask, lan_ip, gateway);
  }
  Status SetLan6(const Context& ctx, bool on) override { return s_->Lan6(ctx, on); }
  bool SetNat(const Context& ctx, bool on) override { return netbasics::uciSetLanMasq(ctx, s_->env(), on, s_->staged); }
  void Revert(const Context& ctx) override { s_->staged.Revert(ctx, *s_->runner); }

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace

// Each call builds its own Shared, so the staged paths and the reader are shared by the three
// ports of one set but never between sets. The comment on the file asks for one set per request.
GuideNetworkBasicsPorts NewDefaultGuideNetworkBasicsPorts(std::shared_ptr<ports::CommandRunner> runner,
                                                          std::shared_ptr<ports::UciWriter> uci) {
  // Default-built, with runner and uci empty until the next two lines; no port may be used before
  // then.
  auto s = std::make_shared<Shared>();
  s->runner = std::move(runner);
  s->uci = std::move(uci);
  return GuideNetworkBasicsPorts{.reader = std::make_unique<Reader>(s),
                                 .writer = std::make_unique<Writer>(s),
                                 .apply = std::make_unique<Applier>(s)};
}

GuideTransparentGatewayPorts NewDefaultGuideTransparentGatewayPorts(std::shared_ptr<ports::CommandRunner> runner,
                                                                    std::shared_ptr<ports::UciWriter> uci) {
  auto s = std::make_shared<Shared>();
  s->runner = std::move(runner);
  s->uci = std::move(uci);
  return GuideTransparentGatewayPorts{.reader = std::make_unique<TGReader>(s),
                                      .writer = std::make_unique<TGWriter>(s),
                                      .apply = std::make_unique<Applier>(s)};
}

}  // namespace tl::guidecore
