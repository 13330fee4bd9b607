/*
 * Runs the router's disk and fstab tools as shell batches through a CommandRunner, each on a
 * background context. Values are quoted in one of two ways, depending on where they sit. Q quotes
 * a standalone word. InQuotes escapes a value that sits inside a single-quoted span the template
 * itself opens and closes. AddFstab only stages UCI changes. CommitFstab or
 * CommitFstabAndBlockMount must run afterwards for them to reach the file and the mounts.
 */
#include "storage/disk_commands.h"

#include "core/text.h"
#include "exec/shell.h"
#include "uci/uci.h"

namespace tl::storage {
namespace {

// A value inside the template's own single quotes: each ' becomes '\''.
std::string InQuotes(std::string_view v) {
  // Example: a'b becomes a'\''b, which closes the quote, adds an escaped quote and reopens it.
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Q(std::string_view v) { return exec::ShellQuote(v); }

}  // namespace

std::vector<FstabMount> loadFstabMounts(const std::string& dir) {
  std::vector<FstabMount> out;
  // A missing or unparsable file gives no mounts, so every uuid then counts as new.
  auto cfg = uci::ReadConfig(dir, "fstab");
  if (!cfg) return out;
  for (size_t i = 0; i < cfg->Sections.size(); ++i) {
    const uci::Section& s = cfg->Sections[i];
    if (s.Type != "mount") continue;
    FstabMount m;
    // Unnamed sections get their positional name here, so later uci set lines can address them.
    m.name = cfg->SectionName(i);
    // The last value of each option counts.
    for (const uci::Option& o : s.Options) {
      if (o.Values.empty()) continue;
      if (o.Name == "uuid") m.uuid = o.Values.back();
      if (o.Name == "target") m.target = o.Values.back();
    }
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::string> SystemDiskCommandStore::AddFstab(std::string_view uuid, std::string_view target,
                                                     bool keep_existing) {
  if (options_.log) options_.log->Debugln("AddFstab", "uuid", std::string(uuid), std::string(target));
  std::vector<FstabMount> mounts = loadFstabMounts(options_.fstab_dir);
  // The fstab file is read before this check, but nothing is run when either value is empty.
  if (uuid.empty() || target.empty()) return Fail("addFstab param missing");
  const FstabMount* found = nullptr;
  for (const FstabMount& m : mounts) {
    if (m.uuid == uuid) {
      found = &m;
      break;
    }
  }
  // keep_existing matters only when the found entry has a non-empty target. An entry with an empty
  // target is overwritten like any other.
  if (found && keep_existing && !found->target.empty()) return found->target;
  std::vector<std::string> lines;
  if (found) {
    // The existing section is updated in place by name and re-enabled. The target goes through
    // InQuotes because the whole key=value sits inside one quoted word.
    lines = {"uci set fstab." + Q(found->name) + ".uuid=" + Q(uuid),
             "uci set 'fstab." + InQuotes(found->name) + ".target=" + InQuotes(target) + "'",
             "uci set fstab." + Q(found->name) + ".enabled=1"};
  } else {
    // uci add must come first: @mount[-1] then names the section it just created.
    lines = {"uci add fstab mount", "uci set fstab.@mount[-1].uuid=" + Q(uuid),
             "uci set 'fstab.@mount[-1].target=" + InQuotes(target) + "'", "uci set fstab.@mount[-1].enabled=1"};
  }
  // The staged lines are not committed here. The returned target is the requested one, not read
  // back.
  if (!runner_.Batch(Context::Background(), lines).status) return Fail("add fstab failed");
  return std::string(target);
}

Status SystemDiskCommandStore::CommitFstab() {
  // The commit alone gets kFstabCommitTimeoutSeconds instead of the runner's default.
  if (!runner_.Batch(Context::Background(), {"uci commit fstab"}, kFstabCommitTimeoutSeconds).status) {
    return Fail("commitFstab failed");
  }
  return Ok();
}

Status SystemDiskCommandStore::CommitFstabAndBlockMount() {
  if (options_.log) options_.log->Debugln("commitFstabAndBlockMount");
  // block mount follows the commit in the same batch, so it sees the committed table. Both share
  // the one timeout.
  if (!runner_.Batch(Context::Background(), {"uci commit fstab", "block mount"}, kFstabCommitTimeoutSeconds).status) {
    return Fail("block mount failed");
  }
  return Ok();
}

Status SystemDiskCommandStore::Erase(std::string_view disk_path) {
  // An empty path is refused before dd could run with no output file.
  if (disk_path.empty()) return Fail("param missing");
  // The batch's result is parted's: a failing dd alone does not fail it.
  auto r = runner_.Batch(Context::Background(), {"dd if=/dev/zero of=" + Q(disk_path) + " bs=4096 count=8192",
                                                 "parted -a optimal -s " + Q(disk_path) + " mklabel gpt"});
  // The dd writes 4096 × 8192 bytes, which is 32 MiB of zeros, at the start of the disk before the
  // new GPT label.
  if (!r.status) return Fail("erase disk failed " + std::string(disk_path));
  return Ok();
}

Status SystemDiskCommandStore::Ext4Partition(std::string_view device_path) {
  if (!runner_.Batch(Context::Background(), {"mkfs.ext4 -F " + Q(device_path)}).status) {
    return Fail("格式化ext4失败" + std::string(device_path));
  }
  return Ok();
}

Status SystemDiskCommandStore::FixGPTTable(std::string_view disk_path) {
  // printf writes "ok" and "fix" lines to parted's input, then parted prints the table.
  std::string cmd = "printf \"ok\\nfix\\n\" | parted ---pretend-input-tty " + Q(disk_path) + " print";
  if (!runner_.Batch(Context::Background(), {cmd}).status) return Fail("fix gpt table 报错" + cmd);
  return Ok();
}

Status SystemDiskCommandStore::MakePart(std::string_view disk_path) {
  if (disk_path.empty()) return Fail("param missing");
  // A single ext4 primary partition from 16M to the end of the disk.
  std::string cmd = "parted -a opt " + Q(disk_path) + " mkpart primary ext4 16M 100%";
  if (!runner_.Batch(Context::Background(), {cmd}).status) return Fail("make partition failed " + cmd);
  return Ok();
}

Status SystemDiskCommandStore::MakePartRange(std::string_view disk_path, std::string_view name, uint64_t first,
                                             uint64_t last) {
  // The name is one of the two fixed words ("primary", "UserData"), never
  // request data.
  std::string cmd = "parted -a optimal " + Q(disk_path) + " mkpart \"" + std::string(name) + "\" ext4 " +
                    std::to_string(first) + "s " + std::to_string(last) + "s";
  // first and last are sector numbers, passed with parted's "s" unit suffix.
  auto r = runner_.Batch(Context::Background(), {cmd});
  // The failure text carries the tool's stderr and stdout ahead of the command line.
  if (!r.status) return Fail(r.err + r.out + "创建分区失败 " + cmd);
  return Ok();
}

Status SystemDiskCommandStore::Mount(std::string_view device, std::string_view mount_point) {
  if (device.empty() || mount_point.empty()) {
    return Fail("mount param missing,path:" + std::string(device) + " mountPoint:" + std::string(mount_point));
  }
  // The mount point is created only when it is not already a directory. mkdir -p also creates its
  // parents.
  std::string mp = InQuotes(mount_point);
  auto r = runner_.Batch(Context::Background(), {"test -d '" + mp + "' || mkdir -p '" + mp + "'",
                                                 "busybox mount '" + InQuotes(device) + "' '" + mp + "'"});
  if (!r.status) {
    return Fail("mount '" + std::string(device) + "' '" + std::string(mount_point) + "' failed: " + r.err);
  }
  return Ok();
}

Status SystemDiskCommandStore::UnMount(std::string_view device) {
  if (device.empty()) return Fail("umount param missing,path:");
  auto r = runner_.Batch(Context::Background(), {"umount '" + InQuotes(device) + "'"});
  if (!r.status) return Fail("umount '" + std::string(device) + "' failed: " + r.err);
  return Ok();
}

Status SystemDiskCommandStore::Unmount(std::string_view mount_point) {
  // "-" means "not mounted", so there is nothing to undo.
  if (mount_point == "-") return Ok();
  if (mount_point.empty()) return Fail("unmount param missing");
  if (mount_point == "/overlay") return Fail("cannot unmount overlay");
  auto r = runner_.Batch(Context::Background(), {"umount '" + InQuotes(mount_point) + "'"});
  if (!r.status) return Fail("umount '" + std::string(mount_point) + "' failed: " + r.err);
  return Ok();
}

std::string genMountPoint(ports::CommandRunner& runner, std::string_view name) {
  // The script's stdout, with line feeds trimmed, is the proposed name. Only a failing batch leads
  // to the fallback.
  auto r = runner.Batch(Context::Background(), {"sh /usr/libexec/blockphy.sh " + Q(name)});
  if (!r.status) return "data_" + std::string(name);
  return std::string(TrimLineFeeds(r.out));
}

}  // namespace tl::storage
