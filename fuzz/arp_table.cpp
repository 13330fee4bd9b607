// Fuzz target for the ARP table parser: every listed neighbour comes from a
// row of its own, with an upper-case MAC.
#include <algorithm>
#include <cstdint>

#include "devices/network_device_list.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tl::fuzz::Text(data, size);
  auto rows = tl::devices::devicelist::ParseARPDeviceList(input);
  if (rows.size() > static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1) {
    tl::fuzz::Broken("more neighbours than rows", input);
  }
  for (const auto& d : rows) {
    if (d.ipv4addr.empty()) tl::fuzz::Broken("neighbour without an address", input);
    if (std::any_of(d.mac.begin(), d.mac.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      tl::fuzz::Broken("MAC not upper-cased", input);
    }
  }
  return 0;
}
