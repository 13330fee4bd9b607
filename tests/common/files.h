// Host files a test compares: a whole file, a golden file of the end-to-end
// tests, and a digest of the parts of a disk image that set-up steps write.
//
//   EXPECT_EQ(sb.ReadFile("/etc/config/fstab").value_or(""), tl::testing::Golden("nas_fstab_init.txt"));
//   std::string before = tl::testing::ImageDigest(root / "disks/sdb.img", 34 << 20);
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace tl::testing {

inline std::string ReadHostFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifdef TL_SOURCE_DIR
// tests/e2e/testdata/<name> of the checkout.
inline std::string Golden(const std::string& name) {
  return ReadHostFile(std::string(TL_SOURCE_DIR) + "/tests/e2e/testdata/" + name);
}
#endif

// The first head_bytes (labels, dd's 32 MiB, a first partition's start) and
// the last MiB (the GPT backup) of an image, hashed; never the whole image.
inline std::string ImageDigest(const std::filesystem::path& image, uint64_t head_bytes) {
  constexpr uint64_t kTail = 1 << 20;
  std::ifstream in(image, std::ios::binary);
  std::string head(head_bytes, '\0'), tail(kTail, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  in.seekg(-static_cast<std::streamoff>(kTail), std::ios::end);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return std::to_string(std::hash<std::string>{}(head)) + "/" + std::to_string(std::hash<std::string>{}(tail));
}

}  // namespace tl::testing
