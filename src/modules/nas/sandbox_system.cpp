// The sandbox's stores on the router: the disk views, the mount-table steps
// of disk set-up, and the firmware's sandbox tool.
#include "exec/process.h"
#include "exec/shell.h"
#include "modules/nas/sandbox.h"
#include "pkg/path_pattern.h"
#include "storage/disk_commands.h"
#include "storage/disk_list.h"

namespace tl::nas {
namespace {

class SystemSandboxDiskReader final : public SandboxDiskReader {
 public:
  explicit SystemSandboxDiskReader(storage::StorageEnv env) : env_(std::move(env)) {}
  Result<std::vector<storage::NasDiskInfo>> ReadAll(const Context& ctx) override {
    return storage::getAllDisks(ctx, env_);
  }

 private:
  const storage::StorageEnv env_;
};

class SystemSandboxPartitionStore final : public SandboxPartitionStore {
 public:
  SystemSandboxPartitionStore(std::shared_ptr<ports::CommandRunner> runner, storage::DiskCommandOptions options)
      : runner_(std::move(runner)), options_(std::move(options)), commands_(*runner_, options_) {}

  Status AddOverlayFstab(std::string_view uuid) override {
    auto target = commands_.AddFstab(uuid, kOverlayTarget, false);
    if (!target) return Fail(target.error());
    return Ok();
  }

  void ClearOverlayMounts(const Context&) override {
    std::vector<std::string> overlay;
    for (const storage::FstabMount& m : storage::loadFstabMounts(options_.fstab_dir)) {
      if (m.target == kOverlayTarget) overlay.push_back(m.name);
    }
    // From the last to the first: deleting an unnamed section ("@mount[N]")
    // moves only the ones after it. Each delete is committed at once, as
    // the start-up reads only the committed table. Like the other mount-table
    // steps it runs to the end even when the client has gone.
    for (auto it = overlay.rbegin(); it != overlay.rend(); ++it) {
      (void)runner_->Batch(Context::Background(), {"uci del " + exec::ShellQuote("fstab." + *it), "uci commit fstab"});
    }
  }

  Status CommitFstab() override { return commands_.CommitFstab(); }
  Status Ext4Partition(std::string_view device_path) override { return commands_.Ext4Partition(device_path); }
  Status Unmount(std::string_view mount_point) override { return commands_.Unmount(mount_point); }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
  const storage::DiskCommandOptions options_;
  storage::SystemDiskCommandStore commands_;
};

class SystemSandboxRuntimeStore final : public SandboxRuntimeStore {
 public:
  explicit SystemSandboxRuntimeStore(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}

  bool HasSandboxBinary() override { return pkg::canAccessPath(kSandboxTool); }

  Status RunAction(const Context& ctx, std::string_view action) override {
    if (action != "commit" && action != "reset" && action != "exit") {
      return Fail(std::string(kUnsupportedSandboxAction));
    }
    // The reboot follows only a successful action.
    auto r = runner_->Batch(ctx, {std::string(kSandboxTool) + " " + std::string(action) + " && reboot"});
    return r.status;
  }

  Result<std::string> ReadStatus(const Context& ctx) override {
    auto r = runner_->Batch(ctx, {std::string(kSandboxTool) + " status"});
    if (r.status) return std::string(kSandboxRunning);
    const auto* exit = r.status.error().Find<exec::ExitDetail>();
    if (exit && exit->signal == 0 && exit->code == 1) return std::string(kSandboxStopped);
    return Fail(r.status.error());
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace

SandboxPortsFactory DefaultSandboxPorts(storage::DiskSetupEnv env) {
  return [env = std::move(env)] {
    return SandboxPorts{
        .disks = std::make_unique<SystemSandboxDiskReader>(env.storage),
        .partitions = std::make_unique<SystemSandboxPartitionStore>(env.storage.runner, env.commands),
        .runtime = std::make_unique<SystemSandboxRuntimeStore>(env.storage.runner),
        .pause = env.pause,
    };
  };
}

}  // namespace tl::nas
