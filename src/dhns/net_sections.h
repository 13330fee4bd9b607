// The router's UCI network interfaces as the recovery controller sees them:
// only those with a device, a protocol and an IPv4 address with a mask it can
// tell (DHCP: the device's live address; static: the configured one). A
// section that does not qualify is absent for every planner.
//
//   std::map<std::string, Section> s = Collect(reader, net::GetInterfaceIpv4);
//   if (auto lan = s.find("lan"); lan != s.end()) ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/ip.h"

namespace tl::uci {
class Tree;
}

namespace tl::dhns {

// An IPv4 address and its mask. The mask may be missing (a static interface
// whose netmask does not parse): such a network contains nothing.
struct Ipv4Net {
  uint32_t ip = 0;
  std::optional<uint32_t> mask;

  bool Contains(uint32_t address) const { return mask && (address & *mask) == (ip & *mask); }
  std::string Address() const;  // dotted
  std::string Mask() const;     // dotted; "" without a mask

  friend bool operator==(const Ipv4Net&, const Ipv4Net&) = default;
};
// IPv4 (dotted or mapped) as a number.
std::optional<uint32_t> ParseIpv4Number(std::string_view text);
std::string Ipv4Text(uint32_t address);

struct Section {
  std::string name;
  std::string device;
  std::string proto;
  std::string gateway;  // "" when the option is missing
  Ipv4Net net;
  // The prefix length a static `ipaddr` was written with ("a/len"); nullopt
  // for a plain address or a DHCP interface. A move of the address keeps it.
  std::optional<int> ipaddr_prefix;
  bool up = false;  // live state, filled by the worker for lan, planb and wan

  friend bool operator==(const Section&, const Section&) = default;
};

// The UCI reads Collect makes.
class SectionReader {
 public:
  virtual ~SectionReader() = default;
  // The last value of an option; false when the option has none.
  virtual std::pair<std::string, bool> Last(std::string_view package, std::string_view section,
                                            std::string_view option) = 0;
  // Section names of a type, in file order; false when the package cannot
  // be read.
  virtual std::pair<std::vector<std::string>, bool> Sections(std::string_view package, std::string_view type) = 0;
};
// Over a UCI tree: a private one, or (nullptr) the process's, whose caller
// reloads "network" first.
class UciTreeReader final : public SectionReader {
 public:
  explicit UciTreeReader(uci::Tree* tree = nullptr) : tree_(tree) {}
  std::pair<std::string, bool> Last(std::string_view package, std::string_view section,
                                    std::string_view option) override;
  std::pair<std::vector<std::string>, bool> Sections(std::string_view package, std::string_view type) override;

 private:
  uci::Tree* tree_;
};
// The reader over the process's tree.
SectionReader& ProcessTreeReader();

// The first IPv4 address of a device with its mask.
using Ipv4Lookup = std::function<Result<net::IPNet>(std::string_view device)>;

// Interfaces of package "network" by section name, "loopback" left out.
std::map<std::string, Section> Collect(SectionReader& reader, const Ipv4Lookup& lookup);

}  // namespace tl::dhns
