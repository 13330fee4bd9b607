/*
 * Gathers LAN device observations from the neighbour tables, the DHCPv4 and DHCPv6 lease files,
 * host hints and Wi-Fi associations into one snapshot. Each parser turns its source's lines into
 * DeviceInventoryObservation rows and silently drops any line it cannot read or whose lease has
 * expired. SystemDeviceInventorySource::Read queries the sources in a fixed order through its
 * ports. It adds a reason for each source that fails, so one broken source leaves the other
 * sources' rows in place. NDP is read before the host hints because its MACs decide which
 * link-local IPv6 hints are kept.
 */
#include "devices/device_sources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "json/record.h"

namespace tl::devices {

// A null lister; Read skips the Wi-Fi step whenever select_wifi yields null.
std::shared_ptr<WifiAssocLister> NoWifi() { return nullptr; }

namespace {

using Obs = DeviceInventoryObservation;

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  // A lone sign, such as "+", leaves s empty and is refused below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The negative bound is one larger, so "-9223372036854775808" parses while the same digits
  // without the sign do not.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Exact overflow test before multiplying: v*10+d stays within limit only if v <= (limit-d)/10.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 becomes the most negative int64.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// A lease end that has passed: above 0 and not after now. 0 and negative
// values never expire.
bool Expired(int64_t end, int64_t now) { return end > 0 && end <= now; }

// Fields are end time, MAC, IPv4 address and name; extra fields are ignored, and an end time of 0
// keeps the lease.
std::optional<Obs> DHCPv4Line(std::string_view line, int64_t now) {
  auto f = SplitFields(line);
  if (f.size() < 4) return std::nullopt;
  auto expiry = ParseInt64(f[0]);
  if (!expiry || Expired(*expiry, now)) return std::nullopt;
  std::string mac = net::NormalizeInventoryMAC(f[1]);
  if (mac.empty() || !net::ValidIPv4(f[2])) return std::nullopt;
  std::string_view name = TrimSpace(f[3]);
  Obs o;
  o.mac = std::move(mac);
  o.ipv4 = std::string(f[2]);
  // "*" marks a lease without a host name.
  if (name != "*") o.hostname = std::string(name);
  return o;
}

// The first field is the address; IPv4, unspecified and multicast addresses are dropped.
std::optional<Obs> NDPLine(std::string_view line) {
  auto f = SplitFields(line);
  if (f.size() < 4) return std::nullopt;
  auto ip = net::ParseIPAddress(TrimSpace(f[0]));
  if (!ip || ip->family == 4 || ip->IsUnspecified() || ip->IsMulticast()) return std::nullopt;
  std::string mac;
  for (size_t i = 0; i < f.size(); ++i) {
    // A FAILED or INCOMPLETE token anywhere on the line drops the line, even after the MAC was
    // seen.
    if (f[i] == "FAILED" || f[i] == "INCOMPLETE") return std::nullopt;
    // The token after "lladdr" supplies the MAC; if "lladdr" appears more than once, the last one
    // wins.
    if (f[i] == "lladdr" && i + 1 < f.size()) mac = net::NormalizeInventoryMAC(f[i + 1]);
  }
  if (mac.empty()) return std::nullopt;
  Obs o;
  o.mac = std::move(mac);
  o.ipv6 = ip->String();
  o.online = true;
  return o;
}

// odhcpd writes each lease's address lines first and then one comment line
// that names the interface, DUID, IAID, host name and end time; only the last
// address line before the comment pairs with it.
class OdhcpdParser {
 public:
  // iface_ is a reference, so the caller's string must outlive the parser; both callers pass their
  // own parameter.
  OdhcpdParser(int64_t now, const std::string& iface) : now_(now), iface_(iface) {}

  void Line(std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return;
    if (line[0] == '#') {
      auto f = SplitFields(line.substr(1));
      // After '#' the fields are interface, DUID, IAID, host name and end time; at least six
      // fields are required.
      if (pendingAddr_.empty() || f.size() < 6 || f[0] != iface_) return;
      auto end = ParseInt64(f[4]);
      if (end && !Expired(*end, now_)) {
        std::string duid = NormalizeInventoryHexID(f[1]);
        std::string iaid = NormalizeInventoryHexID(f[2]);
        if (!duid.empty() && !iaid.empty()) {
          Obs o;
          o.ipv6 = pendingAddr_;
          o.duid = std::move(duid);
          o.iaid = std::move(iaid);
          // A name in the comment wins; "*" or an empty name falls back to the name from the
          // address line.
          o.hostname = (f[3] == "*" || f[3].empty()) ? pendingName_ : std::string(f[3]);
          rows.push_back(std::move(o));
        }
      }
      // A matching comment consumes the pending address whether or not it produced a row.
      pendingAddr_.clear();
      pendingName_.clear();
      return;
    }
    // Any address line replaces the pending one; an IPv4 or unreadable line leaves nothing
    // pending.
    pendingAddr_.clear();
    pendingName_.clear();
    auto f = SplitFields(line);
    if (f.empty()) return;
    auto ip = net::ParseIPAddress(f[0]);
    if (!ip || ip->family == 4) return;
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

Result<std::vector<Obs>> ParseDeviceInventoryDHCPv4(std::string_view text, int64_t now) {
  std::vector<Obs> rows;
  // Lines are parsed one by one: a bad line is skipped, and only a scan error fails the call.
  Status st = ScanLines(text, [&](std::string_view l) {
    if (auto o = DHCPv4Line(l, now)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> ReadDeviceInventoryDHCPv4(const std::string& path, int64_t now) {
  std::vector<Obs> rows;
  Status st = ScanFileLines(path, [&](std::string_view l) {
    if (auto o = DHCPv4Line(l, now)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> ParseDeviceInventoryNDP(std::string_view text) {
  std::vector<Obs> rows;
  Status st = ScanLines(text, [&](std::string_view l) {
    if (auto o = NDPLine(l)) rows.push_back(std::move(*o));
  });
  if (!st) return Fail(st.error());
  return rows;
}

Result<std::vector<Obs>> ParseDeviceInventoryDHCPv6(std::string_view text, int64_t now, const std::string& iface) {
  OdhcpdParser p(now, iface);
  Status st = ScanLines(text, [&](std::string_view l) { p.Line(l); });
  if (!st) return Fail(st.error());
  return std::move(p.rows);
}

Result<std::vector<Obs>> ReadDeviceInventoryDHCPv6(const std::string& path, int64_t now, const std::string& iface) {
  OdhcpdParser p(now, iface);
  Status st = ScanFileLines(path, [&](std::string_view l) { p.Line(l); });
  if (!st) return Fail(st.error());
  return std::move(p.rows);
}

// Example: " 0A1B " becomes "0a1b". Any other character, including ':' or an inner space, gives
// "", which the callers treat as missing.
std::string NormalizeInventoryHexID(std::string_view text) {
  std::string out = AsciiLower(TrimSpace(text));
  for (char c : out) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return out;
}

std::string BuildHostHintHostname(std::string_view name) {
  // The greedy "^(.+)\." over the first line: everything before the last dot
  // that is not the first character. A dot never matches a line feed.
  std::string_view first = name.substr(0, name.find('\n'));
  size_t dot = first.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(first.substr(0, dot));
}

bool AddressInPrefixes(const net::IPAddress& ip, const std::vector<IPPrefix>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const IPPrefix& p) { return p.Contains(ip); });
}

std::set<std::string> InventoryMACSet(const std::vector<Obs>& observations) {
  std::set<std::string> out;
  for (const auto& o : observations) {
    // Invalid MACs are dropped and the set removes duplicates.
    std::string mac = net::NormalizeInventoryMAC(o.mac);
    if (!mac.empty()) out.insert(std::move(mac));
  }
  return out;
}

// Keyed by normalized MAC; when two reply keys normalize to the same MAC, the later one in the
// reply's order replaces the earlier.
std::map<std::string, HostHintSnapshot> BuildLANHostHints(const UbusHostHintMap& reply,
                                                          const std::vector<IPPrefix>& prefixes,
                                                          const std::set<std::string>& neighbour_macs) {
  std::map<std::string, HostHintSnapshot> out;
  for (const auto& [key, item] : reply) {
    if (!item) continue;
    std::string mac = net::NormalizeInventoryMAC(key);
    if (mac.empty()) continue;
    std::vector<std::string> v4, v6;
    for (const auto& a : item->ipaddrs) {
      auto ip = net::ParseIPAddress(TrimSpace(a));
      // Addresses are kept in the form String() gives and later deduplicated and sorted, so
      // differently written duplicates collapse.
      if (ip && ip->family == 4 && AddressInPrefixes(*ip, prefixes)) v4.push_back(ip->String());
    }
    for (const auto& a : item->ip6addrs) {
      auto ip = net::ParseIPAddress(TrimSpace(a));
      if (!ip || ip->family == 4 || !AddressInPrefixes(*ip, prefixes)) continue;
      // A link-local address says little unless the neighbour table confirms
      // the device is really on our link.
      if (ip->IsLinkLocalUnicast() && !neighbour_macs.contains(mac)) continue;
      v6.push_back(ip->String());
    }
    // A device with no address left inside the prefixes gets no hint at all.
    if (v4.empty() && v6.empty()) continue;
    out[mac] = HostHintSnapshot{BuildHostHintHostname(item->name), UniqueSortedStrings(v4),
                                UniqueSortedStrings(v6)};
  }
  return out;
}

Status FromJSON(const json::Value& v, UbusHostHintItem& it) {
  json::ObjectReader in(v);
  in.Get("name", it.name).Get("ipaddrs", it.ipaddrs).Get("ip6addrs", it.ip6addrs);
  return in.status();
}

Result<UbusHostHintMap> DecodeHostHintReply(std::string_view text) {
  UbusHostHintMap m;
  if (Status st = json::Decode(text, m); !st) return Fail(st.error());
  return m;
}

DeviceInventorySourceSnapshot SystemDeviceInventorySource::Read(const Context& ctx) {
  DeviceInventorySourceSnapshot snap;
  // Whole seconds since the clock's epoch, the unit the lease end times are compared in.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(ports_.clock.Now().time_since_epoch()).count();

  // IPv4 neighbours.
  if (auto rows = ports_.read_neighbours(ctx); !rows) {
    snap.reasons.push_back(kReasonARP);
  } else {
    for (const auto& [ip, mac] : *rows) {
      std::string a(TrimSpace(ip));
      // Neighbour MACs are upper-cased here, while the other sources go through
      // NormalizeInventoryMAC.
      std::string m = net::UpperCaseMAC(TrimSpace(mac));
      if (a.empty() || m.empty()) continue;
      snap.arp.push_back(Obs{.mac = std::move(m), .ipv4 = std::move(a), .online = true});
    }
  }

  // DHCPv4 leases; a missing file just means no leases.
  if (auto rows = ReadDeviceInventoryDHCPv4(ports_.dhcpv4_path, now)) {
    snap.dhcpv4 = std::move(*rows);
  } else if (!HasErrno(rows.error(), ENOENT)) {
    snap.reasons.push_back(kReasonDHCPv4);
  }

  // IPv6 neighbours; the rows also vouch for link-local host-hint addresses.
  if (auto out = ports_.read_ndp(ctx, ports_.lan_device); !out) {
    // A failed read and a failed parse give the same reason.
    snap.reasons.push_back(kReasonNDP);
  } else if (auto rows = ParseDeviceInventoryNDP(*out)) {
    snap.ndp = std::move(*rows);
  } else {
    snap.reasons.push_back(kReasonNDP);
  }

  if (auto rows = ReadDeviceInventoryDHCPv6(ports_.dhcpv6_path, now, ports_.lan_device)) {
    snap.dhcpv6 = std::move(*rows);
  } else if (!HasErrno(rows.error(), ENOENT)) {
    snap.reasons.push_back(kReasonDHCPv6);
  }

  // Host hints, limited to the LAN's own prefixes.
  if (auto hints = ports_.read_host_hints(ctx); !hints) {
    snap.reasons.push_back(kReasonHostHints);
  } else if (auto prefixes = ports_.read_lan_prefixes(ctx); !prefixes) {
    snap.reasons.push_back(kReasonLANPrefixes);
  } else {
    // When NDP failed, snap.ndp is empty, so every link-local hint is dropped.
    snap.host_hints = BuildLANHostHints(*hints, *prefixes, InventoryMACSet(snap.ndp));
  }

  // Wi-Fi associations; a board without a known radio family has none.
  if (auto wifi = ports_.select_wifi()) {
    if (auto macs = wifi->AssocMacList(ctx); !macs) {
      snap.reasons.push_back(kReasonWifiAssoc);
    } else {
      for (const auto& m : *macs) {
        std::string n = net::NormalizeInventoryMAC(m);
        if (!n.empty()) snap.wifi_macs.insert(std::move(n));
      }
    }
  }
  return snap;
}

}  // namespace tl::devices
