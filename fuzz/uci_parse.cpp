// Fuzz target for the UCI reader and writer. Properties checked on every
// input, besides the sanitizers' own checks:
//  - parsing ends with a package or a "parse error: " message, never a crash
//    or a hang;
//  - every unnamed section is found again by its display name, every named
//    one (not starting with "@") by its name;
//  - a package the writer accepts reads back to the same text when written
//    again (the writer's output is a fixed point).
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "uci/uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tl::uci;
  using tl::fuzz::Broken;
  const std::string_view input = tl::fuzz::Text(data, size);
  auto cfg = Parse("fuzz", input);
  if (!cfg) {
    if (!cfg.error().text().starts_with("parse error: ")) Broken("error without its prefix", input);
    return 0;
  }
  for (std::size_t i = 0; i < cfg->Sections.size(); ++i) {
    const Section& s = cfg->Sections[i];
    if (s.Name.starts_with('@')) continue;  // looked up as a selector
    if (cfg->Find(cfg->SectionName(i)) != i) Broken("section not found by its display name", input);
  }
  if (CheckWritable(*cfg)) {
    const std::string once = Write(*cfg);
    auto back = Parse("fuzz", once);
    if (!back) Broken("written text does not parse", input);
    if (Write(*back) != once) Broken("written text does not read back", input);
  }
  return 0;
}
