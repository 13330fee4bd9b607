// A fresh directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tl::testing {

// A directory made by mkdtemp under the system temp directory and removed, with all it holds, by
// the destructor; copies are deleted so that two owners never remove the same tree.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tl-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the six X's in tmpl in place, so tmpl must be the writable buffer;
    // "tl-test-XXXXXX" becomes "tl-test-" plus six characters picked to make the name unique.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Plain joining with "/": "a/b.txt" gives path_ + "/a/b.txt".
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes rel (making its directories) and returns its full path.
  std::string Put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(file(rel)).parent_path());
    std::ofstream(file(rel), std::ios::binary) << text;
    return file(rel);
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(file(rel), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(file(rel)); }
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    ::stat(file(rel).c_str(), &st);
    // Only the permission bits, including setuid, setgid and sticky: a regular file's 0100644
    // gives 0644.
    return st.st_mode & 07777;
  }
  // Every entry of the directory, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    // Only direct entries, as bare names; directory_iterator gives no set order, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace tl::testing
