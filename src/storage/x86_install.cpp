/*
 * Finds the install source and its targets. GetDiskInfoForX86Install runs lsblk under a deadline
 * and hands the JSON to X86InstallService over a store that reaches sysfs and the parted reader.
 * The boot disk is the first disk with a third partition and a /boot mount, and its third
 * partition's start is the end. Failing that, getBootDisk finds the disk under the squashfs root
 * with a shell script and takes partition 3 from parted. Every other large enough disk, except
 * loop and sr devices, becomes a target.
 */
#include "storage/x86_install.h"

#include <charconv>

#include "core/read_file.h"
#include "core/text.h"
#include "exec/shell.h"
#include "net/format.h"
#include "storage/disk_inventory.h"

namespace tl::storage {
namespace {

class SystemX86InstallStore final : public X86InstallStore {
 public:
  explicit SystemX86InstallStore(const X86InstallEnv& env) : env_(env) {}
  Result<std::optional<X86InstallRoot>> ReadFallbackBootRoot(const Context& ctx) override {
    SystemPartedStore parted(*env_.runner, env_.parted);
    auto root = getBootDisk(ctx, *env_.runner, parted, env_.boot_paths);
    if (!root) return Fail(root.error());
    return std::optional<X86InstallRoot>(std::move(*root));
  }
  Result<int64_t> ReadRootEnd(const Context&, std::string_view partition) override {
    return readRootEnd(env_.root, partition);
  }

 private:
  // Held by reference: the store lives only inside GetDiskInfoForX86Install, and env outlives it.
  const X86InstallEnv& env_;
};

}  // namespace

Result<X86Install> X86InstallService::FromLSBLK(const Context& ctx, std::string_view lsblk_json) {
  auto devices = DecodeLsblk(lsblk_json);
  if (!devices) return Fail(devices.error());
  X86Install out;
  bool found = false;
  for (const LsblkDevice& d : *devices) {
    // At least three partitions are needed, since children[2] is read.
    if (d.children.size() <= 2) continue;
    bool boot = false;
    for (const LsblkDevice& c : d.children) boot = boot || c.mountpoint == "/boot";
    if (!boot) continue;
    // The third child's start is where copying stops: a start of 262656 sectors gives 262656 × 512
    // = 134479872.
    auto end = store_.ReadRootEnd(ctx, d.children[2].name);
    if (!end) return Fail(end.error());
    // lsblk's "dos" becomes "MBR" and "gpt" becomes "GPT".
    out.root = {.name = d.name, .tran_name = d.tran, .end = *end, .ptype = AsciiUpper(d.pttype == "dos" ? "mbr" : d.pttype)};
    found = true;
    break;
  }
  if (!found) {
    auto fallback = store_.ReadFallbackBootRoot(ctx);
    // A fallback error and a nullopt both end as kRootNotFound.
    if (!fallback || !*fallback) return Fail(std::string(kRootNotFound));
    out.root = std::move(**fallback);
  }
  for (const LsblkDevice& d : *devices) {
    // Skips the boot disk, loop and sr devices, and every disk at or below 2.5 GiB, so a disk of
    // exactly 2.5 GiB is skipped too.
    if (d.name == out.root.name || d.name.starts_with("loop") || d.name.starts_with("sr") ||
        d.size <= kMinInstallTargetBytes) {
      continue;
    }
    X86InstallDev dev{.name = d.name,
                      .display_name = DisplayName(d.vendor, d.model, d.serial),
                      .target = "/dev/" + d.name,
                      .tran_name = d.tran,
                      .size_str = net::ByteCountBinary(d.size),
                      .mountpoints = {}};
    // Only the mount points of direct children are gathered.
    for (const LsblkDevice& c : d.children) {
      if (!c.mountpoint.empty()) dev.mountpoints.push_back(c.mountpoint);
    }
    out.devs.push_back(std::move(dev));
  }
  return out;
}

std::string BootDiskScript(const BootDiskPaths& paths) {
  const std::string mountinfo = exec::ShellQuote(paths.mountinfo);
  // With the rom note the squashfs is mounted at /, otherwise at /rom. Field 3 of its mountinfo
  // line is major:minor, so "8:3" becomes 8:0, which readlink under /sys/dev/block resolves to a
  // path whose last element, such as "sda", is printed.
  return "if [ -e " + exec::ShellQuote(paths.rom_note) + " ]; then\n"
         "  rootpart=$(grep -Fm1 ' / / ' " + mountinfo + " | grep -F ' - squashfs ' | cut -d' ' -f3)\n"
         "else\n"
         "  rootpart=$(grep -Fm1 ' / /rom ' " + mountinfo + " | grep -F ' - squashfs ' | cut -d' ' -f3)\n"
         "fi\n"
         "[ -n \"$rootpart\" ] || exit 1\n"
         "major=${rootpart%%:*}\n"
         "minor=${rootpart##*:}\n"
         "minor=$(( $minor & 0xfffc ))\n"
         "devpath=$(readlink " + exec::ShellQuote(paths.sys_dev_block + "/") + "\"$major:$minor\")\n"
         "[ -n \"$devpath\" ] || exit 1\n"
         "echo \"${devpath##*/}\"";
}

Result<X86InstallRoot> getBootDisk(const Context& ctx, ports::CommandRunner& runner, PartedStore& parted,
                                   const BootDiskPaths& paths) {
  // Fed to one shell: the script's own "exit 1" ends it before "exit 0".
  ports::CommandResult r = runner.Batch(ctx, {BootDiskScript(paths), "exit 0"});
  if (!r.status) return Fail(r.status.error());
  // The script's output with line feeds trimmed; empty means no disk was found.
  std::string name(TrimLineFeeds(r.out));
  if (name.empty()) return Fail(std::string(kRootNotFound));
  auto disk = PartedInfoService(parted).Read(ctx, name, false);
  if (!disk) return Fail(disk.error());
  int64_t end = 0;
  for (const PartitionInfo& p : disk->childrens) {
    // Only partition 3 counts; a disk without it, or with it at sector 0, leaves end at 0 and
    // fails below.
    if (p.number == 3) {
      end = static_cast<int64_t>(p.sec_start * 512);
      break;
    }
  }
  if (end == 0) return Fail(std::string(kRootNotFound));
  return X86InstallRoot{.name = name, .tran_name = disk->tran_name, .end = end, .ptype = disk->part_label_type};
}

Result<int64_t> readRootEnd(const std::string& sys_root, std::string_view name) {
  // A kernel name is one path element.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Fail("invalid partition name \"" + std::string(name) + "\"");
  }
  // The name was checked above, so the path stays inside <sys_root>/sys/class/block.
  auto text = ReadFile(sys_root + "/sys/class/block/" + std::string(name) + "/start");
  if (!text) return Fail(text.error());
  std::string_view digits = TrimLineFeeds(*text);
  int64_t start = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  // Text that is not wholly digits gives a start of 0 instead of an error.
  if (ec != std::errc() || end != digits.data() + digits.size()) start = 0;
  return start * 512;
}

X86InstallEnv DefaultX86InstallEnv() {
  // An empty root makes readRootEnd read /sys itself, and the fallback uses the default paths.
  return X86InstallEnv{
      .runner = ports::NewSystemCommandRunner(),
      .parted = DefaultPartedStoreOptions(),
      .root = "",
      .boot_paths = {},
  };
}

Result<X86Install> GetDiskInfoForX86Install(const Context& ctx, const X86InstallEnv& env) {
  // One deadline bounds lsblk and then every read FromLSBLK makes, since the same bounded context
  // is passed on.
  Context bounded = Context::WithTimeout(ctx, kLsblkTimeout);
  ports::CommandResult r = env.runner->Batch(bounded, {std::string(kLsblkInstallCommand)});
  if (!r.status) return Fail(r.status.error());
  SystemX86InstallStore store(env);
  return X86InstallService(store).FromLSBLK(bounded, r.out);
}

}  // namespace tl::storage
