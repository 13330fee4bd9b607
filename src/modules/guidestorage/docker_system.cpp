// The router's own Docker ports: `which`, the running check, `uci`, the init
// script, `findmnt`, `cp -a` and the disk list.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/text.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "json/json.h"
#include "logger/logger.h"
#include "modules/guidestorage/system.h"
#include "pkg/app_installed.h"
#include "pkg/path_pattern.h"
#include "ports/package_lock.h"

namespace tl::guidestorage {
namespace {

using exec::ShellQuote;

// Init script used to start, stop and restart the daemon.
constexpr std::string_view kInit = "/etc/init.d/dockerd";

// Drops every line feed, not just a trailing one: "true\n" becomes "true" and "0\n" becomes "0",
// which the exact comparisons below rely on.
std::string NoLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

// Runs one shell line and returns its raw output, trailing newline included; a failed status
// becomes the error and the output is discarded.
Result<std::string> Output(const Context& ctx, ports::CommandRunner& runner, const std::string& line) {
  ports::CommandResult r = runner.Batch(ctx, {line}, 0);
  if (!r.status) return Fail(r.status.error());
  return std::move(r.out);
}

// The longest prefix of a resolved path that exists ("/" at worst).
std::string ExistingAncestor(const std::string& resolved) {
  // Errors from exists count as missing, so the walk keeps climbing: "/mnt/sdb1/new/docker" with
  // only "/mnt/sdb1" present gives "/mnt/sdb1", and "/" has no relative part, which ends the loop.
  std::filesystem::path p(resolved);
  std::error_code ec;
  while (p.has_relative_path() && !std::filesystem::exists(p, ec)) p = p.parent_path();
  return p.string();
}

// Returns the data root stored in uci, with surrounding whitespace trimmed.
Result<std::string> ReadDataRoot(const Context& ctx, ports::CommandRunner& runner) {
  auto out = Output(ctx, runner, "uci get dockerd.globals.data_root");
  if (!out) return Fail(out.error());
  return std::string(TrimSpace(*out));
}

class RuntimeReader final : public GuideDockerRuntimeReader {
 public:
  explicit RuntimeReader(storage::StorageEnv env) : env_(std::move(env)) {}
  Result<GuideDockerRuntimeSnapshot> ReadDockerRuntime(const Context& ctx) override {
    GuideDockerRuntimeSnapshot s;
    // A failed lookup and an empty answer both mean not installed, and both return a default
    // snapshot without an error.
    auto which = Output(ctx, *env_.runner, "which dockerd");
    if (!which || TrimSpace(*which).empty()) return s;
    s.installed = true;
    // Once the daemon is installed, a failure reading the root or the disk list fails the whole
    // status instead of returning a partial snapshot.
    s.running = pkg::CheckAppIsRunning("dockerd");
    auto root = ReadDataRoot(ctx, *env_.runner);
    if (!root) return Fail(root.error());
    s.path = std::move(*root);
    auto disks = storage::getAllDisks(ctx, env_);
    if (!disks) return Fail(disks.error());
    s.error_info = DockerRootWarning(*disks);
    return s;
  }

 private:
  storage::StorageEnv env_;
};

class RuntimeWriter final : public GuideDockerRuntimeWriter {
 public:
  explicit RuntimeWriter(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}
  Status Start(const Context& ctx) override { return runner_->Batch(ctx, {std::string(kInit) + " start"}, 0).status; }
  Status Stop(const Context& ctx) override { return runner_->Batch(ctx, {std::string(kInit) + " stop"}, 0).status; }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

class TransferReader final : public GuideDockerTransferReader {
 public:
  explicit TransferReader(storage::StorageEnv env) : env_(std::move(env)) {}
  Result<GuideDockerRootSnapshot> ReadDockerRootPath(const Context& ctx) override {
    auto root = ReadDataRoot(ctx, *env_.runner);
    if (!root) return Fail(root.error());
    return GuideDockerRootSnapshot{std::move(*root)};
  }
  Result<std::vector<PartitionCandidate>> ReadPartitionCandidates(const Context& ctx) override {
    auto disks = storage::getAllDisks(ctx, env_);
    if (!disks) return Fail(disks.error());
    return BuildPartitionCandidates(*disks);
  }
  // Resolution comes first so the partition check sees the real location; an unresolvable path and
  // a disallowed one give the same kSystemOrMntRoot.
  Result<std::string> ResolveOverwriteTarget(const Context& ctx, const std::string& path) override {
    std::optional<std::string> resolved = pkg::ResolvePathBelowExisting(path);
    if (!resolved) return Fail(std::string(kSystemOrMntRoot));
    auto disks = storage::getAllDisks(ctx, env_);
    if (!disks) return Fail(disks.error());
    if (!OverwriteTargetAllowed(*resolved, *disks)) return Fail(std::string(kSystemOrMntRoot));
    return *resolved;
  }

 private:
  storage::StorageEnv env_;
};

class TransferWriter final : public GuideDockerTransferWriter {
 public:
  explicit TransferWriter(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}

  // Runs in order: the same-directory check, resolution, findmnt on the nearest existing ancestor,
  // device lookups for /overlay and the current root, the rule check, and only then folder
  // creation. Any failing command stops it with that command's error.
  Status ValidateTargetPath(const Context& ctx, const std::string& path, const std::string& root) override {
    if (path == root) return Fail(std::string(kSameDirectory));
    // Nothing is created before the checks pass: the mount facts come from
    // the nearest existing folder, where a new one would be made.
    std::optional<std::string> resolved = pkg::ResolvePathBelowExisting(path);
    if (!resolved) return Fail(std::string(kSystemOrMntRoot));
    // With -J, findmnt prints an object whose filesystems array holds the mount containing the
    // path; only its first entry is read.
    const std::string cmd = "findmnt -T " + ShellQuote(ExistingAncestor(*resolved)) + " -o SOURCE,FSTYPE -J";
    auto out = Output(ctx, *runner_, cmd);
    if (!out) {
      logger::ServiceLog().Debugln(cmd, out.error().text());
      return Fail(out.error());
    }
    auto doc = json::Parse(*out);
    if (!doc) {
      logger::ServiceLog().Debugln("UnmarshalJSON", doc.error().text());
      return Fail(doc.error());
    }
    const json::Value* list = doc->is_object() && doc->contains("filesystems") ? &(*doc)["filesystems"] : nullptr;
    if (list == nullptr || !list->is_array() || list->empty()) return Fail(std::string(kPathInfoFailed));
    const json::Value& first = (*list)[0];
    // A missing or non-string field reads as "" rather than failing.
    auto text = [&](const char* key) {
      return first.is_object() && first.contains(key) && first[key].is_string() ? first[key].get<std::string>() : "";
    };
    std::string source = text("source"), fstype = text("fstype");
    auto overlay = Output(ctx, *runner_, "findmnt -T /overlay -o SOURCE|sed -n 2p");
    if (!overlay) {
      logger::ServiceLog().Debugln(overlay.error().text());
      return Fail(overlay.error());
    }
    auto root_source = Output(ctx, *runner_, "findmnt -T " + ShellQuote(root) + " -o SOURCE|sed -n 2p");
    if (!root_source) {
      logger::ServiceLog().Debugln(root_source.error().text());
      return Fail(root_source.error());
    }
    std::string rs = NoLineFeeds(std::move(*root_source));
    // The overlay and root devices lose their line feeds so they can compare equal to the source
    // string from the JSON.
    Status s = ValidatePathSnapshot(path, root, source, fstype, NoLineFeeds(std::move(*overlay)), rs);
    logger::ServiceLog().Debugln(rs, " ==? ", source);
    if (!s) return s;
    const std::string q = ShellQuote(*resolved);
    // The folder is created at the resolved location, and an existing directory is left as it is.
    return runner_->Batch(ctx, {"[ -d " + q + " ] || mkdir -p " + q}, 0).status;
  }

  // A missing target is created and filled, and an empty one is filled. A non-empty one fails with
  // kTargetNotEmpty unless force is set. With force but not overwrite_dir nothing is copied; with
  // both, the target is emptied and refilled. After a successful copy the daemon is left stopped.
  Result<std::optional<GuideDockerTransferResponseResult>> TransferPath(const Context& ctx, const std::string& path,
                                                                        bool force, bool overwrite_dir,
                                                                        const std::string& root) override {
    const std::string q = ShellQuote(path);
    // Copying root/. into path/ takes every entry of the root, hidden ones included, without
    // nesting the root folder itself; -a keeps owners, modes and links.
    const std::string copy = "cp -a " + ShellQuote(root + "/.") + " " + ShellQuote(path + "/");
    auto is_dir = Output(ctx, *runner_, "[ -d " + q + " ] && echo true || echo false");
    if (!is_dir) return Fail(is_dir.error());
    logger::ServiceLog().Debugln("文件夹是否存在", NoLineFeeds(*is_dir));
    if (NoLineFeeds(*is_dir) != "true") {
      logger::ServiceLog().Debugln("文件夹不存在，复制文件");
      if (Status s = StopDaemon(ctx); !s) return Fail(s.error());
      return CopyOrRestart(ctx, "mkdir -p " + q + " && " + copy);
    }
    // ls -A counts hidden entries too, so a folder holding only dotfiles is not empty.
    auto count = Output(ctx, *runner_, "ls -A " + q + " | wc -l");
    if (!count) return Fail(count.error());
    const bool empty = NoLineFeeds(*count) == "0";
    logger::ServiceLog().Debugln("文件夹判断", "文件是否为空", empty);
    if (empty) {
      logger::ServiceLog().Debugln("文件夹为空，复制文件");
      if (Status s = StopDaemon(ctx); !s) return Fail(s.error());
      return CopyOrRestart(ctx, copy);
    }
    if (!force) {
      logger::ServiceLog().Debugln("文件夹不为空，弹框提示");
      return Fail(std::string(kTargetNotEmpty));
    }
    if (!overwrite_dir) {
      logger::ServiceLog().Debugln("仅迁移目录");
      // There is no stop and no copy here: the folder's present contents become the new root once
      // Transfer updates the option.
      return std::optional<GuideDockerTransferResponseResult>{};
    }
    logger::ServiceLog().Debugln("覆盖迁移");
    if (Status s = StopDaemon(ctx); !s) return Fail(s.error());
    // The steps run as remove, recreate, then copy. The first failing step restarts the daemon and
    // returns that step's error, so a copy that fails after the rm leaves the target empty or
    // partial.
    const std::pair<const char*, std::string> steps[] = {
        {"删除文件夹", "rm -r " + q}, {"创建文件夹", "mkdir -p " + q}, {"复制文件", copy}};
    for (const auto& [what, line] : steps) {
      logger::ServiceLog().Debugln(what, line);
      if (Status s = runner_->Batch(ctx, {line}, 0).status; !s) {
        StartAgain(ctx);
        return Fail(s.error());
      }
    }
    logger::ServiceLog().Debugln("文件迁移完成");
    return std::optional<GuideDockerTransferResponseResult>{};
  }

  Status UpdateDockerRootPath(const Context& ctx, const std::string& path) override {
    // The package lock is held for the whole set, commit and restart, and is released when held
    // leaves scope.
    ports::PackageLock held = ports::LockPackage("dockerd");
    // A refused set or commit must fail the move (the daemon would keep its
    // old root), and nothing of it may wait in staging for another commit.
    Status s = runner_
                   ->Batch(ctx,
                           exec::StopOnFailureScript({"uci set " + ShellQuote("dockerd.globals.data_root=" + path),
                                                      "uci commit dockerd", std::string(kInit) + " restart"}),
                           0)
                   .status;
    // The revert's own outcome is ignored, and the original failure is returned.
    if (!s) (void)runner_->Batch(ctx, {"uci revert dockerd"}, 0);
    return s;
  }

 private:
  // The daemon must not write into its data while it is copied.
  Status StopDaemon(const Context& ctx) {
    // Any stop failure is reported as kDockerStopFailed, which hides the runner's error.
    if (!runner_->Batch(ctx, {std::string(kInit) + " stop"}, 0).status) return Fail(std::string(kDockerStopFailed));
    return Ok();
  }
  // A failed move must not leave Docker down; its own result does not
  // change the answer.
  void StartAgain(const Context& ctx) { (void)runner_->Batch(ctx, {std::string(kInit) + " start"}, 0); }
  // Runs the copy line; on failure the daemon is started again and the fixed kCopyFailed replaces
  // the command's error.
  Result<std::optional<GuideDockerTransferResponseResult>> CopyOrRestart(const Context& ctx, const std::string& line) {
    if (!runner_->Batch(ctx, {line}, 0).status) {
      StartAgain(ctx);
      return Fail(std::string(kCopyFailed));
    }
    return std::optional<GuideDockerTransferResponseResult>{};
  }

  std::shared_ptr<ports::CommandRunner> runner_;
};

}  // namespace

// These factories build the system ports: the readers take the storage environment, whose runner
// they use, and the writers take a shared command runner.
std::unique_ptr<GuideDockerRuntimeReader> NewDefaultGuideDockerRuntimeReader(storage::StorageEnv env) {
  return std::make_unique<RuntimeReader>(std::move(env));
}
std::unique_ptr<GuideDockerRuntimeWriter> NewDefaultGuideDockerRuntimeWriter(
    std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_unique<RuntimeWriter>(std::move(runner));
}
std::unique_ptr<GuideDockerTransferReader> NewDefaultGuideDockerTransferReader(storage::StorageEnv env) {
  return std::make_unique<TransferReader>(std::move(env));
}
std::unique_ptr<GuideDockerTransferWriter> NewDefaultGuideDockerTransferWriter(
    std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_unique<TransferWriter>(std::move(runner));
}

}  // namespace tl::guidestorage
