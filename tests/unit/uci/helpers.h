// Small fixtures shared by the UCI tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uci/uci.h"
#include "common/temp_dir.h"

namespace tl::uci::testing {

using TempDir = tl::testing::TempDir;

// A compact picture of a package for comparisons:
//   type 'name' {opt=[a|b] lst*=[c]}   (* marks a list; unnamed: no name)
inline std::string Dump(const Config& cfg) {
  std::string out;
  for (const auto& s : cfg.Sections) {
    if (!out.empty()) out += " ";
    out += s.Type;
    if (!s.Name.empty()) out += " '" + s.Name + "'";
    out += " {";
    bool first = true;
    for (const auto& o : s.Options) {
      if (!first) out += " ";
      first = false;
      out += o.Name;
      if (o.Type == OptionType::kList) out += "*";
      out += "=[";
      for (std::size_t i = 0; i < o.Values.size(); ++i) {
        if (i) out += "|";
        out += o.Values[i];
      }
      out += "]";
    }
    out += "}";
  }
  return out;
}

}  // namespace tl::uci::testing
