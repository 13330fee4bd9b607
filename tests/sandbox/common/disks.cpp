/*
 * Reads and writes the /sim/disks table and mirrors the simulated disks as block nodes.
 * ReadSimDisks parses the tab-separated lines, and FormatSimDisks writes them back in the same
 * field order. For each disk, MirrorDiskNodes reads the loop device's major:minor numbers from
 * sysfs and makes a node under the router name. It then makes a node for each kernel partition
 * that RouterPartitionName maps, and deletes partition nodes that no longer have a kernel
 * partition behind them.
 */
#include "sandbox/common/disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <set>

#include "core/read_file.h"
#include "sandbox/common/io.h"

namespace tl::sandbox {
namespace fs = std::filesystem;

namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty fields are kept: "a\t\tb" gives three fields with "" in the middle, and an empty line
// gives one empty field.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> out;
  for (;;) {
    size_t tab = line.find('\t');
    out.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

// "259:3\n" of /sys/class/block/<name>/dev.
Result<dev_t> KernelNumbers(const fs::path& sys_block, const std::string& name) {
  auto text = ReadFile(sys_block / name / "dev");
  if (!text) return Fail("read " + (sys_block / name / "dev").string());
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  size_t colon = t.find(':');
  unsigned major = 0, minor = 0;
  // Each number must end exactly at its boundary, so trailing text such as "259:3x" is rejected.
  if (colon == std::string_view::npos ||
      std::from_chars(t.data(), t.data() + colon, major).ptr != t.data() + colon ||
      std::from_chars(t.data() + colon + 1, t.data() + t.size(), minor).ptr != t.data() + t.size()) {
    return Fail("bad device numbers \"" + std::string(t) + "\" of " + name);
  }
  return ::makedev(major, minor);
}

// A block node at `path` with numbers `nr`; an existing node with other
// numbers (or anything else there) is replaced.
Status MakeNode(const fs::path& path, dev_t nr) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    // A node that already matches is left alone, so repeated mirroring does not recreate it.
    if (S_ISBLK(st.st_mode) && st.st_rdev == nr) return Ok();
    std::error_code ec;
    // Errors from remove are ignored; mknod below fails if something is still in the way.
    fs::remove(path, ec);
  }
  if (::mknod(path.c_str(), S_IFBLK | 0660, nr) != 0) return Fail(ErrnoError("mknod " + path.string()));
  return Ok();
}

}  // namespace

bool IsSimDiskName(std::string_view name) {
  return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

std::string FormatSimDisks(const std::vector<SimDisk>& disks) {
  std::string out;
  for (const auto& d : disks) {
    out += d.name + "\t" + d.kernel + "\t" + d.tran + "\t" + d.vendor + "\t" + d.model + "\t" + d.serial + "\n";
  }
  return out;
}

Result<std::vector<SimDisk>> ReadSimDisks(const fs::path& path) {
  std::vector<SimDisk> out;
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives an empty list.
  if (!fs::exists(path, ec)) return out;
  auto text = ReadFile(path);
  if (!text) return Fail("read " + path.string());
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line does not need a trailing newline.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    auto f = SplitTabs(line);
    // A line needs six fields, a valid router name and a kernel name of "loop" plus digits; a bare
    // "loop" fails because IsDigits rejects "".
    if (f.size() != 6 || !IsSimDiskName(f[0]) || !f[1].starts_with("loop") || !IsDigits(f[1].substr(4))) {
      return Fail("bad line in " + path.string() + ": " + std::string(line));
    }
    out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return out;
}

std::string RouterPartitionName(const SimDisk& disk, std::string_view kernel_part) {
  std::string prefix = disk.kernel + "p";
  if (!kernel_part.starts_with(prefix) || !IsDigits(kernel_part.substr(prefix.size()))) return {};
  // Example: for disk sda on loop3, "loop3p2" gives "sda2"; for nvme0n1 it gives "nvme0n1p2", so
  // the digits stay apart.
  bool digit_end = !disk.name.empty() && disk.name.back() >= '0' && disk.name.back() <= '9';
  return disk.name + (digit_end ? "p" : "") + std::string(kernel_part.substr(prefix.size()));
}

Status MirrorDiskNodes(const fs::path& dev, const fs::path& sys_block, const std::vector<SimDisk>& disks) {
  std::error_code ec;
  for (const auto& disk : disks) {
    auto nr = KernelNumbers(sys_block, disk.kernel);
    if (!nr) return Fail(nr.error());
    if (auto st = MakeNode(dev / disk.name, *nr); !st) return st;
    // The kernel's partitions of this disk now (directories below the
    // disk's own sysfs entry).
    std::set<std::string> wanted;
    // Entries below the disk's sysfs directory whose names do not map to a partition
    // (RouterPartitionName gives "") are skipped.
    for (const auto& e : fs::directory_iterator(sys_block / disk.kernel, ec)) {
      std::string part = RouterPartitionName(disk, e.path().filename().string());
      if (part.empty()) continue;
      auto pnr = KernelNumbers(sys_block, e.path().filename().string());
      if (!pnr) return Fail(pnr.error());
      if (auto st = MakeNode(dev / part, *pnr); !st) return st;
      wanted.insert(part);
    }
    if (ec) return Fail("read " + (sys_block / disk.kernel).string() + ": " + ec.message());
    // Nodes of partitions that are gone.
    bool digit_end = disk.name.back() >= '0' && disk.name.back() <= '9';
    std::string prefix = disk.name + (digit_end ? "p" : "");
    std::vector<fs::path> gone;
    // Only block nodes named as the prefix plus digits are candidates, so "sda" itself and "sdab"
    // are kept.
    for (const auto& e : fs::directory_iterator(dev, ec)) {
      std::string n = e.path().filename().string();
      if (n.size() > prefix.size() && n.starts_with(prefix) && IsDigits(n.substr(prefix.size())) &&
          !wanted.contains(n) && e.is_block_file()) {
        gone.push_back(e.path());
      }
    }
    // Removal errors are ignored.
    for (const auto& p : gone) fs::remove(p, ec);
  }
  return Ok();
}

}  // namespace tl::sandbox
