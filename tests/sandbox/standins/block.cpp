// block (the router's block-device tool) of the simulated router. "info"
// lists the mapped disks and their partitions that carry a file system or a
// partition table, one line each in blkid's form under the router's names
// (`/dev/sdb1: UUID="..." ... TYPE="ext4"`), read with `blkid -p`. Every
// call is recorded; "mount" and the other verbs answer from /sim/answers.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/common/capture.h"
#include "sandbox/common/disks.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

namespace fs = std::filesystem;
using namespace tl::sandbox;

namespace {

bool CarriesSomething(const std::string& line) {
  return line.find(" TYPE=\"") != std::string::npos || line.find(" PTTYPE=\"") != std::string::npos;
}

int Info() {
  auto disks = ReadSimDisks(SimDir() / "disks");
  if (!disks) {
    std::fprintf(stderr, "block: %s\n", disks.error().what());
    return 1;
  }
  std::string out;
  for (const auto& disk : *disks) {
    std::vector<std::string> devs{"/dev/" + disk.name};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path("/sys/class/block") / disk.kernel, ec)) {
      std::string part = RouterPartitionName(disk, e.path().filename().string());
      if (!part.empty()) devs.push_back("/dev/" + part);
    }
    std::sort(devs.begin() + 1, devs.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& dev : devs) {
      std::string text = BlkidProbe(dev);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      if (!text.empty() && CarriesSomething(text)) out += text + "\n";
    }
  }
  // Array nodes a test made in the sandbox's /dev (md0 over a kit disk).
  std::vector<std::string> arrays;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev", ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 2 && name.starts_with("md") &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        e.is_block_file(ec)) {
      arrays.push_back(e.path().string());
    }
  }
  std::sort(arrays.begin(), arrays.end());
  for (const auto& dev : arrays) {
    std::string text = BlkidProbe(dev);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && CarriesSomething(text)) out += text + "\n";
  }
  (void)WriteAll(STDOUT_FILENO, out);
  return 0;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = RecordCall("block", args); !st) {
    std::fprintf(stderr, "block: %s\n", st.error().what());
    return 125;
  }
  // A test that needs lines no kit disk can carry (RAID members, which this
  // kernel cannot make) sets "info" under /sim/answers/block/.
  std::error_code ec;
  if (!args.empty() && args[0] == "info" && !std::filesystem::exists("/sim/answers/block/info.out", ec)) return Info();
  return PrintAnswer("block", args);
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain("block", Run, argc, argv); }
