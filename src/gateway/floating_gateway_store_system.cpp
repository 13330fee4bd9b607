// The router's floating gateway store and its steps: package "skavel" on
// disk, its init script and `ip -4 addr show`, all started directly with
// their arguments under the caller's context.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/file_snapshot.h"
#include "core/sys_error.h"
#include "core/temp_sweep.h"
#include "core/text.h"
#include "dhcp/dnsmasq_write.h"
#include "gateway/floating_gateway.h"
#include "gateway/floating_gateway_store.h"
#include "pkg/app_installed.h"
#include "ports/command_runner.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::gateway {
namespace {

// For example, dir "/etc/config" gives "/etc/config/skavel".
std::string SkavelPath(const std::string& dir) { return dir + "/" + std::string(kSkavelPackage); }

// A restore killed mid-write leaves its temporary file in the configuration
// directory; the next restore in a later process removes it.
TempSweep& SkavelRollbackSweep() {
  // A function-local static, built on first use and shared by every restore in the process.
  static NoDestroy<TempSweep> sweep{std::string(kSkavelRollbackTempPrefix)};
  return sweep.value;
}

// "<trimmed output>: <error>", the cause kept.
Error WithOutput(const ports::CommandResult& r) { return Error::Wrap(TrimSpace(r.out), r.status.error()); }

// Reads go straight through without the package lock, while Apply takes the lock. Every system
// step goes through deps_, whose runner, installed check and prefix reader the factory fills in.
class SystemFloatingGatewayStore final : public floatingGatewayStore {
 public:
  explicit SystemFloatingGatewayStore(floatingGatewayStoreDeps deps) : deps_(std::move(deps)) {}

  Result<floatingGatewaySnapshot> Read(const Context& ctx) override {
    // Only a failure of the installed check aborts the read. Later lookups that fail just leave
    // their fields at the defaults.
    Result<bool> installed = deps_.installed();
    if (!installed) return Fail(installed.error());
    floatingGatewaySnapshot snap;
    snap.Installed = *installed;
    FloatingGatewayConfig cfg = defaultFloatingGatewayConfig();
    const std::string pkg(kSkavelPackage);
    Result<std::string> bytes = ReadFile(SkavelPath(uci::ConfigDir()));
    if (bytes) {
      // The version is the hash of the raw bytes, so any edit to the file changes it, even one
      // that does not parse.
      snap.Version = Sha256Hex(*bytes);
      // A file that does not parse keeps the defaults; its version still
      // describes it.
      if (uci::LoadConfig(pkg, true)) {
        // GetLast takes the final value when an option appears more than once. check_ip goes
        // through Get instead, so every peer value is kept.
        cfg.enabled = uci::GetLast(pkg, "main", "enabled").first == "1";
        cfg.role = floatingRoleFromUCI(uci::GetLast(pkg, "main", "role").first);
        cfg.virtualIP = uci::GetLast(pkg, "main", "set_ip").first;
        cfg.peerIPs = uci::Get(pkg, "main", "check_ip").first;
        cfg.healthURL = uci::GetLast(pkg, "main", "check_url").first;
        cfg.healthTimeoutSec = floatingTimeoutFromUCI(uci::GetLast(pkg, "main", "check_url_timeout").first);
      }
    } else if (!HasErrno(bytes.error(), ENOENT)) {
      return Fail(bytes.error());
    }
    // The configuration is normalised before its virtual address is used below, so the runtime and
    // inventory checks see the normalised address.
    snap.Config = normalizedFloatingConfig(cfg);
    // A failing prefix read is ignored, and the snapshot then carries no prefixes.
    if (Result<std::vector<devices::IPPrefix>> prefixes = deps_.prefixes(ctx)) snap.Prefixes = std::move(*prefixes);
    if (snap.Installed) {
      // The init script and `ip` run only when the component is installed. Otherwise Running and
      // LocalHolder stay false.
      floatingGatewayRuntime rt = readFloatingGatewayRuntime(ctx, *deps_.runner, snap.Config.virtualIP);
      snap.Running = rt.Running;
      snap.LocalHolder = rt.LocalHolder;
    }
    if (deps_.inventory) {
      Result<devices::InventoryList> list = deps_.inventory->Snapshot(ctx);
      // Facts are taken only when the snapshot call succeeds and actually returns an inventory. In
      // every other case PeerHolder stays false and UsedIPs stays empty.
      if (list && *list) {
        floatingInventoryView view = floatingInventoryFacts(**list, snap.Config.virtualIP, snap.LocalHolder);
        snap.PeerHolder = view.PeerHolder;
        snap.UsedIPs = std::move(view.UsedIPs);
      }
    }
    return snap;
  }

  // The steps run in a fixed order: lock, file snapshot, rewrite, reload and check. A failed
  // snapshot returns before anything is written, so there is nothing to roll back. A failure after
  // that point restores the snapshot.
  Status Apply(const Context& ctx, const FloatingGatewayConfig& config) override {
    // From before the snapshot to the end of any restore: the first
    // generation's switch writes the same file under the same lock.
    ports::PackageLock held = ports::LockPackage(kSkavelPackage);
    const std::string dir = uci::ConfigDir();
    Result<floatingGatewayFileSnapshot> snap = snapshotFloatingGatewayConfig(dir);
    if (!snap) return Fail(Error::Wrap("snapshot floating gateway configuration", snap.error()));
    // dhcp::rollbackOutcome joins the cause with the restore's status, and the header documents
    // the "; rollback failed" form it takes.
    auto rollback = [&](Error cause) -> Status {
      return Fail(dhcp::rollbackOutcome(std::move(cause), restoreFloatingGatewayConfig(ctx, *deps_.runner, dir, *snap)));
    };
    if (Status s = mutateFloatingGatewayConfigAt(dir, config); !s) {
      return rollback(Error::Wrap("write floating gateway configuration", s.error()));
    }
    if (Status s = reloadAndVerifyFloatingGateway(ctx, *deps_.runner, config.enabled); !s) {
      return rollback(Error::Wrap("reload floating gateway", s.error()));
    }
    // The package lock is released when `held` leaves scope, which comes after any restore has
    // finished.
    return Ok();
  }

 private:
  const floatingGatewayStoreDeps deps_;
};

}  // namespace

floatingGatewayRuntime readFloatingGatewayRuntime(const Context& ctx, ports::CommandRunner& runner,
                                                  std::string_view virtual_ip) {
  floatingGatewayRuntime rt;
  // Running is true when the init script's "running" call succeeds.
  rt.Running = static_cast<bool>(runner.Run(ctx, {std::string(kSkavelInit), "running"}).status);
  // An empty virtual address skips `ip` altogether, and LocalHolder stays false.
  if (virtual_ip.empty()) return rt;
  ports::CommandResult shown = runner.Run(ctx, {"ip", "-4", "addr", "show"});
  // If the command fails, this router does not count as the holder.
  rt.LocalHolder = shown.status && floatingAddressShown(shown.out, virtual_ip);
  return rt;
}

Result<floatingGatewayFileSnapshot> snapshotFloatingGatewayConfig(const std::string& dir) {
  Result<FileSnapshot> f = SnapshotFile(SkavelPath(dir));
  if (!f) return Fail(f.error());
  // Only the bytes, the mode and whether the file existed are carried over from the file snapshot.
  return floatingGatewayFileSnapshot{.Bytes = std::move(f->bytes), .Mode = f->mode, .Existed = f->existed};
}

Status mutateFloatingGatewayConfigAt(const std::string& dir, const FloatingGatewayConfig& config) {
  const std::string pkg(kSkavelPackage);
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  // The tree is private to this call. Nothing reaches disk until Commit.
  if (Status s = tree->LoadConfig(pkg, true); !s) return s;
  // Adds "main" when missing; a "main" of another type is the library's
  // type-mismatch error.
  if (Status s = tree->AddSection(pkg, "main", pkg); !s) return s;
  // All six options are deleted first, so a field left empty in config removes the old option
  // instead of keeping it. For example, clearing healthURL drops check_url.
  for (std::string_view opt : {"enabled", "role", "set_ip", "check_ip", "check_url", "check_url_timeout"}) {
    tree->Del(pkg, "main", opt);
  }
  auto set = [&](std::string_view opt, uci::OptionType kind, std::vector<std::string> values,
                 std::string_view failure) -> Status {
    if (!tree->SetType(pkg, "main", opt, kind, std::move(values))) return Fail(std::string(failure));
    return Ok();
  };
  // Unlike the other options, "enabled" is always written, as "1" or "0".
  if (Status s = set("enabled", uci::OptionType::kOption, {config.enabled ? "1" : "0"},
                     "set floating gateway enabled state");
      !s) {
    return s;
  }
  if (!config.role.empty()) {
    // A role outside "preferred" and "takeover" maps to an empty stored value.
    if (Status s = set("role", uci::OptionType::kOption, {floatingRoleToUCI(config.role)},
                       "set floating gateway responsibility");
        !s) {
      return s;
    }
  }
  if (!config.virtualIP.empty()) {
    if (Status s = set("set_ip", uci::OptionType::kOption, {config.virtualIP}, "set floating gateway address"); !s) {
      return s;
    }
  }
  // A list also for one peer: the component reads every value.
  if (!config.peerIPs.empty()) {
    if (Status s = set("check_ip", uci::OptionType::kList, config.peerIPs, "set peer node addresses"); !s) return s;
  }
  if (!config.healthURL.empty()) {
    if (Status s = set("check_url", uci::OptionType::kOption, {config.healthURL}, "set health URL"); !s) return s;
  }
  // A time-out of 0 or less is not written, and a later Read turns it back into 5.
  if (config.healthTimeoutSec > 0) {
    if (Status s = set("check_url_timeout", uci::OptionType::kOption, {std::to_string(config.healthTimeoutSec)},
                       "set health timeout");
        !s) {
      return s;
    }
  }
  return tree->Commit();
}

Status reloadAndVerifyFloatingGateway(const Context& ctx, ports::CommandRunner& runner, bool enabled) {
  const std::string init(kSkavelInit);
  // Combined output gives the error the script's messages along with its exit status.
  ports::CommandResult reload = runner.RunCombined(ctx, {init, "reload"});
  if (!reload.status) return Fail(WithOutput(reload));
  // A disabled configuration is not checked for a running service.
  if (!enabled) return Ok();
  // One check, no retry: the component answers once it has taken the file.
  ports::CommandResult check = runner.RunCombined(ctx, {init, "running"});
  // The error reads "service is not running: <trimmed output>: <cause>".
  if (!check.status) return Fail(Error::Wrap("service is not running", WithOutput(check)));
  return Ok();
}

Status restoreFloatingGatewayConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                                    const floatingGatewayFileSnapshot& snap) {
  // Never in place: a write that fails halfway would leave a torn file for
  // the reload below to load.
  if (snap.Existed) SkavelRollbackSweep().FirstWriteTo(dir);
  if (Status s = RestoreFileSnapshot(SkavelPath(dir), {.bytes = snap.Bytes, .mode = snap.Mode, .existed = snap.Existed},
                                     kSkavelRollbackTempPrefix);
      !s) {
    return s;
  }
  // The component is reloaded so that it takes up the restored file. A failure is reported as
  // "restore service: ...".
  ports::CommandResult reload = runner.RunCombined(ctx, {std::string(kSkavelInit), "reload"});
  if (!reload.status) return Fail(Error::Wrap("restore service", WithOutput(reload)));
  return Ok();
}

std::shared_ptr<floatingGatewayStore> NewSystemFloatingGatewayStore(floatingGatewayStoreDeps deps) {
  // Only the runner, the installed check and the prefix reader get defaults here. A null inventory
  // stays null, which turns off peer detection and the used-address list.
  if (!deps.runner) deps.runner = ports::NewSystemCommandRunner();
  if (!deps.installed) deps.installed = []() -> Result<bool> { return pkg::CheckAppIsInstalled(kSkavelPackage); };
  if (!deps.prefixes) deps.prefixes = devices::ReadSystemLANPrefixes;
  return std::make_shared<SystemFloatingGatewayStore>(std::move(deps));
}

}  // namespace tl::gateway
