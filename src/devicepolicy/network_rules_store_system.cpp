// The network rule store's steps that touch the system: the file snapshot
// and restore, the service reload, and the two dhcp deleters.
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/file_snapshot.h"
#include "core/no_destroy.h"
#include "core/temp_sweep.h"
#include "core/text.h"
#include "devicepolicy/network_rules_store.h"
#include "net/address.h"
#include "policystore/device_restriction.h"
#include "ports/command_runner.h"
#include "uci/uci.h"

namespace tl::devicepolicy {
namespace {

// Temporary names of the restore, beside each file it puts back.
constexpr std::string_view kRestoreTempPrefix = ".tessalune-network-rules-";

// A restore killed mid-write leaves its temporary file beside the file; the
// next restore in a later process removes it.
TempSweep& RestoreSweep() {
  static NoDestroy<TempSweep> sweep{std::string(kRestoreTempPrefix)};
  return sweep.value;
}

// Every "host" section whose last "mac" normalises to the rule's MAC loses
// the options; none matched is `missing`.
Status ClearHostOptionsAt(const std::string& dir, std::string_view mac, std::initializer_list<std::string_view> options,
                          std::string_view missing) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir);
  if (Status s = tree->LoadConfig("dhcp", true); !s) return s;
  const std::string want = net::NormalizeInventoryMAC(mac);
  bool matched = false;
  if (!want.empty()) {
    auto [hosts, ok] = tree->GetSections("dhcp", "host");
    for (const std::string& host : hosts) {
      auto [host_mac, found] = tree->GetLast("dhcp", host, "mac");
      if (!found || net::NormalizeInventoryMAC(host_mac) != want) continue;
      matched = true;
      for (std::string_view option : options) tree->Del("dhcp", host, option);
    }
  }
  if (!matched) return Fail(std::string(missing));
  return tree->Commit();
}

}  // namespace

std::vector<std::string> networkRuleFilePaths(const std::string& dir) {
  return {dir + "/dhcp", dir + "/eqos", dir + "/firewall", policystore::accessIncludePath(dir)};
}

Result<std::vector<networkRulesFileSnapshot>> snapshotNetworkRuleFiles(const std::vector<std::string>& paths) {
  std::vector<networkRulesFileSnapshot> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) {
    Result<FileSnapshot> f = SnapshotFile(path);
    if (!f) return Fail(f.error());
    out.push_back({.Path = path, .Data = std::move(f->bytes), .Mode = f->mode, .Exists = f->existed});
  }
  return out;
}

Status restoreNetworkRuleFiles(const Context& ctx, const std::vector<networkRulesFileSnapshot>& snaps,
                               const std::function<Status(const Context&)>& reload) {
  for (const networkRulesFileSnapshot& snap : snaps) {
    // Never in place: a write that fails halfway would leave a torn file
    // for the reloads below to load.
    if (snap.Exists) RestoreSweep().FirstWriteTo(DirOf(snap.Path));
    if (Status s = RestoreFileSnapshot(snap.Path, {.bytes = snap.Data, .mode = snap.Mode, .existed = snap.Exists},
                                       kRestoreTempPrefix);
        !s) {
      return s;
    }
  }
  return reload ? reload(ctx) : Ok();
}

Status reloadNetworkRuleServices(const Context& ctx, ports::CommandRunner& runner, const std::string& root) {
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"/etc/init.d/dnsmasq", "reload"}, {"/etc/init.d/firewall", "reload"}, {"/etc/init.d/eqos", "restart"}};
  for (const auto& [path, verb] : kSteps) {
    const std::string script(path);
    struct stat st {};
    if (::stat((root + script).c_str(), &st) != 0) continue;  // not installed
    ports::CommandResult r = runner.RunCombined(ctx, {script, std::string(verb)});
    if (!r.status) return Fail(Error::Wrap(script + ": " + std::string(TrimSpace(r.out)), r.status.error()));
  }
  return Ok();
}

Status clearNetworkRuleStaticAt(const std::string& dir, std::string_view mac) {
  return ClearHostOptionsAt(dir, mac, {"ip", "name", "enabled"}, "address reservation rule no longer exists");
}

Status clearNetworkRuleRouteAt(const std::string& dir, std::string_view mac) {
  return ClearHostOptionsAt(dir, mac, {"tag", "tag_title"}, "gateway route rule no longer exists");
}

}  // namespace tl::devicepolicy
