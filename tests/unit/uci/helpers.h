// Small fixtures shared by the UCI tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uci/uci.h"

namespace tl::uci::testing {

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tl-uci-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
  mode_t Mode(const std::string& name) const {
    struct stat st {};
    ::stat(file(name).c_str(), &st);
    return st.st_mode & 07777;
  }
  // Every entry of the directory, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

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
