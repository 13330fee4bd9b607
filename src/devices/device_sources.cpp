#include "devices/device_sources.h"

#include <algorithm>
#include <cctype>

#include "devices/line_scan.h"
#include "json/record.h"

namespace tl::devices {

Replaceable<std::shared_ptr<WifiAssocLister>()> wifiSelect([] { return std::shared_ptr<WifiAssocLister>(); });

namespace {

using Obs = deviceInventoryObservation;
using addr::Fields;
using addr::TrimSpace;

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// A lease end that has passed: above 0 and not after now. 0 and negative
// values never expire.
bool Expired(int64_t end, int64_t now) { return end > 0 && end <= now; }

std::optional<Obs> DHCPv4Line(std::string_view line, int64_t now) {
  auto f = Fields(line);
  if (f.size() < 4) return std::nullopt;
  auto expiry = ParseInt64(f[0]);
  if (!expiry || Expired(*expiry, now)) return std::nullopt;
  std::string mac = addr::normalizeInventoryMAC(f[1]);
  if (mac.empty() || !addr::validIPv4(f[2])) return std::nullopt;
  std::string_view name = TrimSpace(f[3]);
  Obs o;
  o.MAC = std::move(mac);
  o.IPv4 = std::string(f[2]);
  if (name != "*") o.Hostname = std::string(name);
  return o;
}

std::optional<Obs> NDPLine(std::string_view line) {
  auto f = Fields(line);
  if (f.size() < 4) return std::nullopt;
  auto ip = addr::ParseIP(TrimSpace(f[0]));
  if (!ip || ip->v4 || ip->IsUnspecified() || ip->IsMulticast()) return std::nullopt;
  std::string mac;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == "FAILED" || f[i] == "INCOMPLETE") return std::nullopt;
    if (f[i] == "lladdr" && i + 1 < f.size()) mac = addr::normalizeInventoryMAC(f[i + 1]);
  }
  if (mac.empty()) return std::nullopt;
  Obs o;
  o.MAC = std::move(mac);
  o.IPv6 = ip->String();
  o.Online = true;
  return o;
}

// odhcpd writes each lease's address lines first and then one comment line
// that names the interface, DUID, IAID, host name and end time; only the last
// address line before the comment pairs with it.
class OdhcpdParser {
 public:
  OdhcpdParser(int64_t now, const std::string& iface) : now_(now), iface_(iface) {}

  void Line(std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return;
    if (line[0] == '#') {
      auto f = Fields(line.substr(1));
      if (pendingAddr_.empty() || f.size() < 6 || f[0] != iface_) return;
      auto end = ParseInt64(f[4]);
      if (end && !Expired(*end, now_)) {
        std::string duid = normalizeInventoryHexID(f[1]);
        std::string iaid = normalizeInventoryHexID(f[2]);
        if (!duid.empty() && !iaid.empty()) {
          Obs o;
          o.IPv6 = pendingAddr_;
          o.DUID = std::move(duid);
          o.IAID = std::move(iaid);
          o.Hostname = (f[3] == "*" || f[3].empty()) ? pendingName_ : std::string(f[3]);
          rows.push_back(std::move(o));
        }
      }
      pendingAddr_.clear();
      pendingName_.clear();
      return;
    }
    pendingAddr_.clear();
    pendingName_.clear();
    auto f = Fields(line);
    if (f.empty()) return;
    auto ip = addr::ParseIP(f[0]);
    if (!ip || ip->v4) return;
    pendingAddr_ = ip->String();
    if (f.size() >= 2 && f[1] != "*") pendingName_ = std::string(f[1]);
  }

  std::vector<Obs> rows;

 private:
  int64_t now_;
  const std::string& iface_;
  std::string pendingAddr_;
  std::string pendingName_;
};

}  // namespace

Result<std::vector<Obs>> parseDeviceInventoryDHCPv4(std::string_view text, int64_t now) {
  std::vector<Obs> rows;
  Status st = ScanLines(text, [&](std::string_view l) {
    if (auto o = DHCPv4Line(l, now)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> readDeviceInventoryDHCPv4(const std::string& path, int64_t now) {
  std::vector<Obs> rows;
  Status st = ScanFileLines(path, [&](std::string_view l) {
    if (auto o = DHCPv4Line(l, now)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> parseDeviceInventoryNDP(std::string_view text) {
  std::vector<Obs> rows;
  Status st = ScanLines(text, [&](std::string_view l) {
    if (auto o = NDPLine(l)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> parseDeviceInventoryDHCPv6(std::string_view text, int64_t now, const std::string& iface) {
  OdhcpdParser p(now, iface);
  Status st = ScanLines(text, [&](std::string_view l) { p.Line(l); });
  if (!st) return Fail(st.error());
  return std::move(p.rows);
}

Result<std::vector<Obs>> readDeviceInventoryDHCPv6(const std::string& path, int64_t now, const std::string& iface) {
  OdhcpdParser p(now, iface);
  Status st = ScanFileLines(path, [&](std::string_view l) { p.Line(l); });
  if (!st) return Fail(st.error());
  return std::move(p.rows);
}

std::string normalizeInventoryHexID(std::string_view text) {
  std::string out(TrimSpace(text));
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return out;
}

std::string buildHostHintHostname(std::string_view name) {
  // The greedy "^(.+)\." over the first line: everything before the last dot
  // that is not the first character. A dot never matches a line feed.
  std::string_view first = name.substr(0, name.find('\n'));
  size_t dot = first.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(first.substr(0, dot));
}

bool addressInPrefixes(const addr::IP& ip, const std::vector<addr::Prefix>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const addr::Prefix& p) { return p.Contains(ip); });
}

std::set<std::string> inventoryMACSet(const std::vector<Obs>& observations) {
  std::set<std::string> out;
  for (const auto& o : observations) {
    std::string mac = addr::normalizeInventoryMAC(o.MAC);
    if (!mac.empty()) out.insert(std::move(mac));
  }
  return out;
}

std::map<std::string, HostHintSnapshot> buildLANHostHints(const ubusHostHintMap& reply,
                                                          const std::vector<addr::Prefix>& prefixes,
                                                          const std::set<std::string>& neighbourMACs) {
  std::map<std::string, HostHintSnapshot> out;
  for (const auto& [key, item] : reply) {
    if (!item) continue;
    std::string mac = addr::normalizeInventoryMAC(key);
    if (mac.empty()) continue;
    std::vector<std::string> v4, v6;
    for (const auto& a : item->ipaddrs) {
      auto ip = addr::ParseIP(TrimSpace(a));
      if (ip && ip->v4 && addressInPrefixes(*ip, prefixes)) v4.push_back(ip->String());
    }
    for (const auto& a : item->ip6addrs) {
      auto ip = addr::ParseIP(TrimSpace(a));
      if (!ip || ip->v4 || !addressInPrefixes(*ip, prefixes)) continue;
      // A link-local address says little unless the neighbour table confirms
      // the device is really on our link.
      if (ip->IsLinkLocalUnicast() && !neighbourMACs.contains(mac)) continue;
      v6.push_back(ip->String());
    }
    if (v4.empty() && v6.empty()) continue;
    out[mac] = HostHintSnapshot{buildHostHintHostname(item->name), addr::uniqueSortedStrings(v4),
                                addr::uniqueSortedStrings(v6)};
  }
  return out;
}

Status FromJSON(const json::Value& v, ubusHostHintItem& it) {
  json::ObjectReader in(v);
  in.Get("name", it.name).Get("ipaddrs", it.ipaddrs).Get("ip6addrs", it.ip6addrs);
  return in.status();
}

Result<ubusHostHintMap> decodeHostHintReply(std::string_view text) {
  ubusHostHintMap m;
  if (Status st = json::Decode(text, m); !st) return Fail(st.error());
  return m;
}

deviceInventorySourceSnapshot systemDeviceInventorySource::Read(const Context& ctx) {
  deviceInventorySourceSnapshot snap;
  const int64_t now = ports_.nowUnix();

  // IPv4 neighbours.
  if (auto rows = ports_.readNeighbours(ctx); !rows) {
    snap.Reasons.push_back(kReasonARP);
  } else {
    for (const auto& [ip, mac] : *rows) {
      std::string a(TrimSpace(ip));
      std::string m(TrimSpace(mac));
      std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::toupper(c); });
      if (a.empty() || m.empty()) continue;
      snap.ARP.push_back(Obs{.MAC = std::move(m), .IPv4 = std::move(a), .Online = true});
    }
  }

  // DHCPv4 leases; a missing file just means no leases.
  if (auto rows = readDeviceInventoryDHCPv4(ports_.dhcpv4Path, now)) {
    snap.DHCPv4 = std::move(*rows);
  } else if (!rows.error().Find<FileNotFound>()) {
    snap.Reasons.push_back(kReasonDHCPv4);
  }

  // IPv6 neighbours; the rows also vouch for link-local host-hint addresses.
  if (auto out = ports_.readNDP(ctx, ports_.lanDevice); !out) {
    snap.Reasons.push_back(kReasonNDP);
  } else if (auto rows = parseDeviceInventoryNDP(*out)) {
    snap.NDP = std::move(*rows);
  } else {
    snap.Reasons.push_back(kReasonNDP);
  }

  if (auto rows = readDeviceInventoryDHCPv6(ports_.dhcpv6Path, now, ports_.lanDevice)) {
    snap.DHCPv6 = std::move(*rows);
  } else if (!rows.error().Find<FileNotFound>()) {
    snap.Reasons.push_back(kReasonDHCPv6);
  }

  // Host hints, limited to the LAN's own prefixes.
  if (auto hints = ports_.readHostHints(ctx); !hints) {
    snap.Reasons.push_back(kReasonHostHints);
  } else if (auto prefixes = ports_.readLANPrefixes(ctx); !prefixes) {
    snap.Reasons.push_back(kReasonLANPrefixes);
  } else {
    snap.HostHints = buildLANHostHints(*hints, *prefixes, inventoryMACSet(snap.NDP));
  }

  // Wi-Fi associations; a board without a known radio family has none.
  if (auto wifi = ports_.selectWifi()) {
    if (auto macs = wifi->AssocMacList(ctx); !macs) {
      snap.Reasons.push_back(kReasonWifiAssoc);
    } else {
      for (const auto& m : *macs) {
        std::string n = addr::normalizeInventoryMAC(m);
        if (!n.empty()) snap.WifiMACs.insert(std::move(n));
      }
    }
  }
  return snap;
}

}  // namespace tl::devices
