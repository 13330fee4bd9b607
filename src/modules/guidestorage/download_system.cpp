// The router's own download-service ports: init scripts, `uci`, the running
// check, the folder's creation and the public tracker list.
#include <chrono>
#include <filesystem>
#include <memory>

#include "core/text.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "modules/guidestorage/system.h"
#include "net/http_client.h"
#include "net/settings.h"
#include "netbasics/uci_routines.h"
#include "pkg/app_installed.h"
#include "pkg/path_pattern.h"
#include "ports/package_lock.h"

namespace tl::guidestorage {
namespace {

using exec::ShellQuote;

class Reader final : public GuideDownloadServicesReader {
 public:
  explicit Reader(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}

  // The web path is set before the status check, so even a not-installed aria2 reports it. The
  // port goes through ParsePort, so an unset or unusable option reports 6800 rather than 0.
  Result<Aria2Snapshot> ReadAria2Status(const Context& ctx) override {
    Aria2Snapshot s;
    s.web_path = kAria2WebPath;
    auto st = ServiceStatus(ctx, "aria2", "aria2c");
    if (!st) return Fail(st.error());
    s.status = *st;
    if (s.status == kStatusNotInstalled) return s;
    s.config_path = Get(ctx, "aria2.main.config_dir");
    s.download_path = Get(ctx, "aria2.main.dir");
    s.rpc_token = Get(ctx, "aria2.main.rpc_secret");
    s.rpc_port = ParsePort(Get(ctx, "aria2.main.rpc_listen_port"));
    return s;
  }
  Result<QbittorrentSnapshot> ReadQbittorrentStatus(const Context& ctx) override {
    QbittorrentSnapshot s;
    auto st = ServiceStatus(ctx, "qbittorrent", "qbittorrent");
    if (!st) return Fail(st.error());
    s.status = *st;
    if (s.status == kStatusNotInstalled) return s;
    s.config_path = Get(ctx, "qbittorrent.main.profile");
    s.download_path = Get(ctx, "qbittorrent.main.SavePath");
    // The web path is ":" plus the port option, e.g. Port 8080 gives ":8080". With no port set the
    // field stays empty.
    if (std::string port = Get(ctx, "qbittorrent.main.Port"); !port.empty()) s.web_path = ":" + port;
    return s;
  }
  Result<TransmissionSnapshot> ReadTransmissionStatus(const Context& ctx) override {
    TransmissionSnapshot s;
    auto st = ServiceStatus(ctx, "transmission", "transmission");
    if (!st) return Fail(st.error());
    s.status = *st;
    if (s.status == kStatusNotInstalled) return s;
    // Transmission keeps its options in the first anonymous section, hence the "@transmission[0]"
    // keys.
    s.config_path = Get(ctx, "transmission.@transmission[0].config_dir");
    s.download_path = Get(ctx, "transmission.@transmission[0].download_dir");
    if (std::string port = Get(ctx, "transmission.@transmission[0].rpc_port"); !port.empty()) s.web_path = ":" + port;
    return s;
  }

 private:
  // "not installed", "running" or "stopped".
  Result<std::string> ServiceStatus(const Context& ctx, std::string_view script, std::string_view process) {
    // The test prints "true" or "false" and always exits with success. This separates a missing
    // script from a runner that could not run at all, and only the runner failure fails the read.
    // An installed service is then judged by whether the named process is running.
    ports::CommandResult r =
        runner_->Batch(ctx, {"[ -e /etc/init.d/" + std::string(script) + " ] && echo true || echo false"}, 0);
    if (!r.status) return Fail(r.status.error());
    if (TrimSpace(r.out) != "true") return std::string(kStatusNotInstalled);
    return std::string(pkg::CheckAppIsRunning(process) ? kStatusRunning : kStatusStopped);
  }
  // Any failed read, an unset option included, becomes "". A caller cannot tell a missing option
  // from an empty one.
  std::string Get(const Context& ctx, std::string_view key) {
    return netbasics::uciGet(ctx, *runner_, key).value_or("");
  }
  // Empty input, more than ten characters, any non-digit, zero, or a value above UINT32_MAX all
  // give 6800. For example "6801" gives 6801, "68a0" gives 6800 and "4294967296" gives 6800. The
  // ten-digit cap keeps v at most 9999999999, so the uint64 sum cannot overflow before the range
  // check.
  static uint32_t ParsePort(std::string_view s) {
    uint64_t v = 0;
    if (s.empty() || s.size() > 10) return kAria2DefaultPort;
    for (char c : s) {
      if (c < '0' || c > '9') return kAria2DefaultPort;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > UINT32_MAX) return kAria2DefaultPort;
    return static_cast<uint32_t>(v);
  }

  std::shared_ptr<ports::CommandRunner> runner_;
};

// bases_ are the roots a download path must sit strictly below. They are resolved again on every
// validation, not once at construction.
class Writer final : public GuideDownloadServicesWriter {
 public:
  Writer(std::shared_ptr<ports::CommandRunner> runner, std::vector<std::string> bases)
      : runner_(std::move(runner)), bases_(std::move(bases)) {}

  ports::PackageLock Lock(std::string_view package) override { return ports::LockPackage(package); }
  bool CanAccessPath(const std::string& path) override { return pkg::canAccessPath(path); }
  Result<std::vector<std::string>> EnsureDownloadDir(const Context& ctx, const std::string& path) override {
    // What `mkdir -p` will make: the path and its parents up to the first
    // that exists (a link, even a dangling one, exists).
    std::vector<std::string> missing;
    std::error_code ec;
    // The walk goes from the full path upward and ends at "/", which has no relative path. For
    // example, with only /mnt/sdb1 present, "/mnt/sdb1/a/b" records "/mnt/sdb1/a/b" and then
    // "/mnt/sdb1/a", deepest first, which is the order rmdir needs. Any type other than not_found
    // stops the walk.
    for (std::filesystem::path p(path); p.has_relative_path(); p = p.parent_path()) {
      if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) break;
      missing.push_back(p.string());
    }
    // The list must be taken before mkdir runs, because afterwards every folder exists and the
    // walk would record none.
    if (Status s = runner_->Batch(ctx, BuildEnsureDownloadDirCommands(path), 0).status; !s) {
      RemoveDirs(ctx, missing);  // `mkdir -p` may have made some before it failed
      return Fail(s.error());
    }
    // The caller keeps these so a later failing step can hand them to RemoveDirs.
    return missing;
  }
  void RemoveDirs(const Context& ctx, const std::vector<std::string>& made) override {
    if (made.empty()) return;
    // rmdir removes only empty folders: whatever a service put there stays.
    std::string line = "rmdir";
    // All folders go on one rmdir line. Deepest first means a child is removed before the parent
    // it was keeping non-empty. The line's outcome is ignored, so folders that are not empty
    // simply stay.
    for (const std::string& d : made) line += " " + ShellQuote(d);
    (void)runner_->Batch(ctx, {line}, 0);
  }
  Status RestartAria2(const Context& ctx) override { return Restart(ctx, "aria2"); }
  Status RestartQbittorrent(const Context& ctx) override { return Restart(ctx, "qbittorrent"); }
  Status RestartTransmission(const Context& ctx) override { return Restart(ctx, "transmission"); }
  // Each base falls back to its literal text when it cannot be resolved. This lets a request that
  // resolves through a link still compare against a base that is itself a link.
  Result<std::string> ValidateDownloadPath(const std::string& path) override {
    std::optional<std::string> resolved = pkg::ResolvePathBelowExisting(path);
    std::vector<std::string> bases;
    for (const std::string& b : bases_) bases.push_back(pkg::ResolvePathBelowExisting(b).value_or(b));
    if (Status s = CheckDownloadPath(path, resolved, bases); !s) return Fail(s.error());
    // CheckDownloadPath refuses an unresolvable path, so resolved holds a value whenever this line
    // is reached.
    return *resolved;
  }
  Status WriteAria2Config(const Context& ctx, const Aria2InitInput& in) override {
    return Staged(ctx, "aria2", BuildAria2ConfigCommands(in));
  }
  Status WriteAria2Trackers(const Context& ctx, const std::vector<std::string>& trackers) override {
    // An empty list stages nothing and succeeds.
    if (trackers.empty()) return Ok();
    // Staged values count: the set-up's own options wait for the restart's commit.
    const bool exists = runner_->Batch(ctx, {"uci -q get aria2.main.bt_tracker"}, 0).status.has_value();
    // Each batch is staged on its own. The first refused line stops the loop, and Staged's revert
    // then drops every aria2 line staged so far, including those from WriteAria2Config.
    for (const std::string& line : BuildAria2TrackerCommandBatches(trackers, exists)) {
      if (Status s = Staged(ctx, "aria2", {line}); !s) return s;
    }
    return Ok();
  }
  Status WriteQbittorrentConfig(const Context& ctx, const QbittorrentInitInput& in) override {
    return Staged(ctx, "qbittorrent", BuildQbittorrentConfigCommands(in));
  }
  Status WriteTransmissionConfig(const Context& ctx, const TransmissionInitInput& in) override {
    return Staged(ctx, "transmission", BuildTransmissionConfigCommands(in));
  }
  // The result is dropped. Callers use this only on paths that are already failing.
  void Revert(const Context& ctx, std::string_view package) override {
    (void)runner_->Batch(ctx, {"uci revert " + std::string(package)}, 0);
  }

 private:
  // The lines up to the first that fails; then the package's staged lines
  // are taken back, so a value `uci` refused never passes for written.
  Status Staged(const Context& ctx, std::string_view package, const std::vector<std::string>& lines) {
    Status s = runner_->Batch(ctx, exec::StopOnFailureScript(lines), 0).status;
    // The revert covers the whole package, so lines staged by an earlier write in the same set-up
    // are discarded as well.
    if (!s) Revert(ctx, package);
    return s;
  }
  Status Restart(const Context& ctx, const std::string& name) {
    // A refused commit must fail the set-up, not hide behind the restart.
    return runner_->Batch(ctx, exec::StopOnFailureScript({"uci commit " + name, "/etc/init.d/" + name + " restart"}), 0)
        .status;
  }

  std::shared_ptr<ports::CommandRunner> runner_;
  std::vector<std::string> bases_;
};

// Trackers typed by the user always win. Only an empty field triggers a fetch, which uses a
// two-second timeout and the configured CA file.
class Runtime final : public GuideDownloadServicesRuntime {
 public:
  explicit Runtime(TrackerListSource source) : source_(std::move(source)) {}
  Result<std::vector<std::string>> ResolveAria2Trackers(const Context& ctx, const std::string& bt_tracker) override {
    if (!bt_tracker.empty()) return ParseTrackers(bt_tracker);
    net::HttpClientOptions o;
    o.timeout = std::chrono::seconds(2);
    o.ca_file = source_.ca_file;
    net::HttpClient client(o);
    // The host comes from the tracker-list source, so a setting can point the fetch at another
    // server.
    auto r = client.Get(ctx, "https://" + source_.host + "/best_aria2.txt");
    // An error page is no tracker list.
    if (!r || r->status != 200) return Fail(std::string(kTrackerFetchFailed));
    return ParseTrackers(r->body);
  }

 private:
  TrackerListSource source_;
};

class PartitionReader final : public GuideDownloadPartitionReader {
 public:
  explicit PartitionReader(storage::StorageEnv env) : env_(std::move(env)) {}
  // A failed disk listing passes through unchanged. Choosing which partitions can hold downloads
  // is left to BuildDownloadPartitions.
  Result<std::vector<std::string>> ReadDownloadPartitions(const Context& ctx) override {
    auto disks = storage::getAllDisks(ctx, env_);
    if (!disks) return Fail(disks.error());
    return BuildDownloadPartitions(*disks);
  }

 private:
  storage::StorageEnv env_;
};

}  // namespace

// The reader and writer factories each take a runner handle, so both can share one CommandRunner.
std::unique_ptr<GuideDownloadServicesReader> NewDefaultGuideDownloadServicesReader(
    std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_unique<Reader>(std::move(runner));
}
std::unique_ptr<GuideDownloadServicesWriter> NewDefaultGuideDownloadServicesWriter(
    std::shared_ptr<ports::CommandRunner> runner, std::vector<std::string> bases) {
  return std::make_unique<Writer>(std::move(runner), std::move(bases));
}
std::unique_ptr<GuideDownloadPartitionReader> NewDefaultGuideDownloadPartitionReader(storage::StorageEnv env) {
  return std::make_unique<PartitionReader>(std::move(env));
}
std::unique_ptr<GuideDownloadServicesRuntime> NewDefaultGuideDownloadServicesRuntime(TrackerListSource source) {
  return std::make_unique<Runtime>(std::move(source));
}
TrackerListSource DefaultTrackerListSource() {
  // Both values come from settings. The host falls back to its default and the CA file falls back
  // to "".
  return {net::Setting(kTrackerHostSetting, kTrackerHostDefault), net::Setting(kTrackerCaFileSetting, "")};
}

}  // namespace tl::guidestorage
