/*
 * Builds the two small-display status feeds from injected inputs in FeedInputs: system status,
 * network status, disks, WAN speed samples and app checks. Both feeds fail when the system or
 * network status read fails, or when asked-for disks cannot be read; speeds and foreign status
 * never fail a feed. GetDiskForLCD is shared by both feeds, with the physical location filled in
 * only for the ST7789 feed, and it falls back to a single "Root" entry built from the root
 * filesystem when no disk is reported.
 */
#include "modules/lcd/feeds.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "net/format.h"

namespace tl::lcd {
namespace {

// Decimal text as a signed 64-bit number; anything else counts as 0.
int64_t ParseSize(const std::string& s) {
  int64_t v = 0;
  // "4096" gives 4096, while "12x", "" or a value past the int64 range give 0; "-5" parses as -5.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Below 1000 (negative included) the count is written as it is.
std::string Human(int64_t n) {
  // 999 gives "999 B"; from 1000 up the decimal formatter takes over.
  if (n < 1000) return std::to_string(n) + " B";
  return net::ByteCountDecimal(static_cast<uint64_t>(n));
}

// The newest slot's speeds, "0" when there is none or the sampler fails.
std::pair<std::string, std::string> Speeds(const Context& ctx, const FeedInputs& in) {
  std::pair<std::string, std::string> s{"0", "0"};
  if (!in.wan_statistic) return s;
  // A sampler error is dropped and both speeds stay "0".
  auto items = in.wan_statistic(ctx);
  if (!items || items->empty()) return s;
  const auto& last = items->back();
  s.first = Human(last.upload_speed);
  s.second = Human(last.download_speed);
  return s;
}

std::string St7789NetErr(std::string_view info) {
  if (info == "dnsFailed") return "DNSFail";
  if (info == "netFailed") return "NetFail";
  if (info == "softSourceFailed") return "SoftFail";
  // Every other value, "netSuccess" included, gives an empty string.
  return "";
}

}  // namespace

// No value or "1" asks for disks; "0" or any other text does not.
bool DisksAsked(std::string_view first_value) { return first_value.empty() || first_value == "1"; }

Result<std::vector<SimpleDiskInfo>> GetDiskForLCD(const Context& ctx, bool with_location, const FeedInputs& in) {
  auto disks = in.disks(ctx);
  if (!disks) return Fail(disks.error());
  std::vector<SimpleDiskInfo> out;
  out.reserve(disks->size());
  for (const storage::NasDiskInfo& d : *disks) {
    SimpleDiskInfo s;
    s.name = d.name;
    s.is_root = d.is_system_root;
    if (with_location) s.phy_candidate = in.phy_candidate(d.path);
    int64_t size = ParseSize(d.size_int);
    int64_t used = ParseSize(d.used_int);
    s.total_int = std::to_string(size);
    s.total = Human(size);
    s.used_int = std::to_string(used);
    s.used = Human(used);
    s.used_percent = d.usage;
    out.push_back(std::move(s));
  }
  if (out.empty()) {
    if (auto fs = in.root_fs()) {
      // One more than the byte counts, as the display has always been sent.
      uint64_t total = fs->blocks * fs->block_size + 1;
      uint64_t used = (fs->blocks - fs->available) * fs->block_size + 1;
      SimpleDiskInfo s;
      s.name = "Root";
      s.is_root = true;
      s.total_int = std::to_string(total);
      s.total = net::ByteCountDecimal(total);
      s.used_int = std::to_string(used);
      s.used = net::ByteCountDecimal(used);
      s.used_percent = static_cast<uint32_t>(used * 100 / total);
      out.push_back(std::move(s));
    }
  }
  // Root entries come first, the rest by name; the stable sort keeps the input order of equal
  // names.
  std::stable_sort(out.begin(), out.end(), [](const SimpleDiskInfo& a, const SimpleDiskInfo& b) {
    if (a.is_root != b.is_root) return a.is_root;
    return a.name < b.name;
  });
  return out;
}

Result<LcdSt7789Response> LcdSt7789(const Context& ctx, bool with_disks, const FeedInputs& in) {
  auto st = in.system_status(ctx);
  if (!st) return Fail(st.error());
  LcdSt7789Response r;
  r.cpu = st->cpu_usage;
  r.temperature = st->cpu_temperature;
  // With a temperature of 50 this gives 50*9/5+32 = 122.
  r.fahrenheit_temperature = st->cpu_temperature * 9 / 5 + 32;
  // Memory is the used share: 30 percent available shows as 70.
  r.memory = 100 - st->mem_available_percentage;
  auto net = in.network_status(ctx);
  if (!net) return Fail(net.error());
  // An empty IPv4 address is shown as "DHCP error" here, while LcdSimple puts it into net_err
  // instead.
  r.ip = net->ipv4addr.empty() ? "DHCP error" : net->ipv4addr;
  if (with_disks) {
    auto disks = GetDiskForLCD(ctx, true, in);
    if (!disks) return Fail(disks.error());
    r.disk_infos = std::move(*disks);
  }
  std::tie(r.upload, r.download) = Speeds(ctx, in);
  r.net_err = St7789NetErr(net->network_info);
  return r;
}

Result<LcdSimpleResponse> LcdSimple(const Context& ctx, bool with_disks, const FeedInputs& in) {
  auto st = in.system_status(ctx);
  if (!st) return Fail(st.error());
  LcdSimpleResponse r;
  r.cpu = st->cpu_usage;
  r.temperature = st->cpu_temperature;
  r.memory = 100 - st->mem_available_percentage;
  r.uptime = st->uptime;
  r.uptime_human = st->uptime_human;
  r.docker_ok = in.app_running("dockerd");
  r.brinmoor_ok = in.app_running("brinmoor");
  auto net = in.network_status(ctx);
  if (!net) return Fail(net.error());
  r.ipv4 = net->ipv4addr;
  r.ipv6 = net->ipv6addr;
  r.dns_list = net->dns_list;
  if (with_disks) {
    auto disks = GetDiskForLCD(ctx, false, in);
    if (!disks) return Fail(disks.error());
    r.disk_infos = std::move(*disks);
  }
  std::tie(r.upload, r.download) = Speeds(ctx, in);
  // The net_err field is "dhcpError" whenever no IPv4 address is known, whatever network_info
  // says.
  r.net_err = r.ipv4.empty() ? "dhcpError" : net->network_info;
  ForeignView f = in.foreign_status();
  r.public_ipv4 = f.public_ipv4;
  r.devices = f.devices;
  // The domestic link counts as up when the network reports "netSuccess" or a public IPv4 address
  // is known.
  r.domestic_link = r.net_err == "netSuccess" || !f.public_ipv4.empty();
  r.foreign_link = f.state == 4;
  return r;
}

}  // namespace tl::lcd
