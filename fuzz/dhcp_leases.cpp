// Fuzz target for the DHCPv4 lease file parser: any text gives a list or an
// error, and the same text always gives the same answer.
#include <cstdint>

#include "devices/device_sources.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tl::fuzz::Text(data, size);
  auto a = tl::devices::ParseDeviceInventoryDHCPv4(input, 1700000000);
  auto b = tl::devices::ParseDeviceInventoryDHCPv4(input, 1700000000);
  if (a.has_value() != b.has_value() || (a && *a != *b)) tl::fuzz::Broken("parse is not repeatable", input);
  return 0;
}
