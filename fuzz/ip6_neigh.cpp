// Fuzz target for the parser of `ip -6 neigh show` output: any text gives a
// list or an error, and the same text always gives the same answer.
#include <cstdint>

#include "devices/device_sources.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tl::fuzz::Text(data, size);
  auto a = tl::devices::ParseDeviceInventoryNDP(input);
  auto b = tl::devices::ParseDeviceInventoryNDP(input);
  if (a.has_value() != b.has_value() || (a && *a != *b)) tl::fuzz::Broken("parse is not repeatable", input);
  return 0;
}
