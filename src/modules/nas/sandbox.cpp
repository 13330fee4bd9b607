/*
 * Implements the sandbox use case over three injected stores. SandboxService adds a prefix to the
 * tool's commit, exit and reset failures and narrows the disk list to external disks. It prepares
 * an overlay partition by unmounting it, formatting it, listing the disks again and rewriting the
 * mount table. Sandbox builds a fresh service from the ports factory for every call through
 * WithService, and the stores of that call are dropped when it returns. Only FormatPartition also
 * holds the shared storage lock for its whole run.
 */
#include "modules/nas/sandbox.h"

namespace tl::nas {
namespace {

// A partition counts as mounted when its mount point is neither empty nor the "-" placeholder.
bool Mounted(const storage::PartitionInfo& p) { return !p.mount_point.empty() && p.mount_point != "-"; }

}  // namespace

Status SandboxService::Action(const Context& ctx, std::string_view action, std::string_view failed_prefix) {
  // The runtime store's error text is appended right after the prefix, e.g. "提交失败" followed by the
  // runner's message, with no separator.
  if (Status s = runtime_.RunAction(ctx, action); !s) return Fail(std::string(failed_prefix) + s.error().text());
  return Ok();
}

Status SandboxService::Commit(const Context& ctx) { return Action(ctx, "commit", "提交失败"); }
Status SandboxService::Exit(const Context& ctx) { return Action(ctx, "exit", "退出失败"); }
Status SandboxService::Reset(const Context& ctx) { return Action(ctx, "reset", "重置失败"); }

Result<std::vector<storage::NasDiskInfo>> SandboxService::ListDisks(const Context& ctx) {
  auto all = disks_.ReadAll(ctx);
  if (!all) return Fail(all.error());
  std::vector<storage::NasDiskInfo> out;
  // Matching records are moved out of the listing, which is not used afterwards; every entry
  // without is_external_disk is dropped.
  for (storage::NasDiskInfo& d : *all) {
    if (d.is_external_disk) out.push_back(std::move(d));
  }
  return out;
}

std::string SandboxService::ReadStatus(const Context& ctx) {
  // A missing binary answers "unsupport" without running the tool; a failed or empty status read
  // maps there too, so callers never see an error.
  if (!runtime_.HasSandboxBinary()) return std::string(kSandboxUnsupported);
  auto st = runtime_.ReadStatus(ctx);
  if (!st || st->empty()) return std::string(kSandboxUnsupported);
  return *st;
}

Status SandboxService::FormatPartition(const Context& ctx, std::string_view path) {
  auto disks = disks_.ReadAll(ctx);
  if (!disks) return Fail(disks.error());
  const storage::PartitionInfo* found = nullptr;
  for (const storage::NasDiskInfo& d : *disks) {
    for (const storage::PartitionInfo& p : d.childrens) {
      // The first matching partition across all disks wins, because found is only set while it is
      // still null.
      if (!found && p.path == path) found = &p;
    }
  }
  // An unlisted "/dev/sdb9" fails with "partition not found/dev/sdb9", the path appended with no
  // space.
  if (!found) return Fail(std::string(kPartitionNotFound) + std::string(path));
  // The partition is unmounted before mkfs; an unmount error is returned unchanged and nothing is
  // formatted.
  if (Mounted(*found)) {
    if (Status s = partitions_.Unmount(found->mount_point); !s) return s;
  }
  if (Status s = partitions_.Ext4Partition(path); !s) return s;
  // Waits kSandboxFormatSettle (3 s) so the new UUID is visible to the next listing; with no pause
  // function the listing follows at once.
  if (pause_) pause_(kSandboxFormatSettle);

  // The disks are listed again because mkfs changed the UUID; found pointed into the old listing
  // and is not used after this.
  disks = disks_.ReadAll(ctx);
  if (!disks) return Fail(disks.error());
  const storage::PartitionInfo* formatted = nullptr;
  for (const storage::NasDiskInfo& d : *disks) {
    for (const storage::PartitionInfo& p : d.childrens) {
      // After formatting, the same path must be listed and unmounted, otherwise the format is
      // treated as failed.
      if (!formatted && p.path == path && !Mounted(p)) formatted = &p;
    }
  }
  if (!formatted) return Fail(std::string(kSandboxFormatError));
  // Only one "/overlay" entry may stay: the start-up would take any of them.
  partitions_.ClearOverlayMounts(ctx);
  // The new UUID is staged only after the old "/overlay" sections are gone; a staging failure
  // returns before anything is committed.
  if (Status s = partitions_.AddOverlayFstab(formatted->uuid); !s) return s;
  return partitions_.CommitFstab();
}

Status Sandbox::Commit(const Context& ctx) {
  return WithService([&](SandboxService& s) { return s.Commit(ctx); });
}
Status Sandbox::Exit(const Context& ctx) {
  return WithService([&](SandboxService& s) { return s.Exit(ctx); });
}
Status Sandbox::Reset(const Context& ctx) {
  return WithService([&](SandboxService& s) { return s.Reset(ctx); });
}
Result<std::vector<storage::NasDiskInfo>> Sandbox::ListDisks(const Context& ctx) {
  return WithService([&](SandboxService& s) { return s.ListDisks(ctx); });
}
std::string Sandbox::ReadStatus(const Context& ctx) {
  return WithService([&](SandboxService& s) { return s.ReadStatus(ctx); });
}

// Only this entry point takes lock_; the other operations run without it.
Status Sandbox::FormatPartition(const Context& ctx, std::string_view path) {
  // mkfs and the mount-table rewrite must not interleave with disk set-up or
  // RAID changes on the same disks or the same table.
  std::lock_guard hold(lock_);
  return WithService([&](SandboxService& s) { return s.FormatPartition(ctx, path); });
}

}  // namespace tl::nas
