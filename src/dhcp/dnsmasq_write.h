// The write rule of /etc/config/dhcp that every writer of the whole file
// shares (static assignments, the LAN DHCP settings): keep the file's bytes
// and mode, write through a private tree, reload dnsmasq and check that it
// runs, and put the old bytes back when anything after the snapshot fails.
//
//   ports::PackageLock held = uci.Lock("dhcp");                      // before the first read
//   Result<dhcp::DhcpSnapshot> snap = dhcp::snapshotDhcpConfig(dir);
//   ... mutate through uci::NewTree(dir) and commit ...
//   if (Status s = dhcp::reloadAndVerifyDnsmasq(ctx, runner); !s)
//     return dhcp::rollbackDhcpConfig(ctx, runner, dir, *snap, Error::Wrap("reload dnsmasq", s.error()));
//
// The caller holds the "dhcp" package lock across all of it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

#include "core/context.h"
#include "core/error.h"

namespace tl::ports {
class CommandRunner;
}

namespace tl::dhcp {

inline constexpr std::string_view kDnsmasqInit = "/etc/init.d/dnsmasq";
// Prefix of the temporary file of a restore, in the configuration directory.
inline constexpr std::string_view kRollbackTempPrefix = ".tessalune-dhcp-rollback-";

struct DhcpSnapshot {
  std::string bytes;
  mode_t mode = 0;  // the nine permission bits
};

// stat, then read <dir>/dhcp whole.
Result<DhcpSnapshot> snapshotDhcpConfig(const std::string& dir);

struct DnsmasqCheckOptions {
  int attempts = 4;
  std::chrono::milliseconds interval{250};  // after each failed check
};
// "/etc/init.d/dnsmasq reload" (combined output; failure "<output>: <err>"),
// then up to `attempts` "running" checks with a wait after each failed one;
// a context that ends during a wait gives its error; otherwise "dnsmasq is
// not running: <output>: <err>" of the last check.
Status reloadAndVerifyDnsmasq(const Context& ctx, ports::CommandRunner& runner, const DnsmasqCheckOptions& opts = {});

// Puts the snapshot back over <dir>/dhcp through a temporary file (prefix
// above, the saved mode, fsync, rename), then reloads and checks dnsmasq.
Status restoreDhcpConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                         const DhcpSnapshot& snap, const DnsmasqCheckOptions& opts = {});

// The restore after a failed write: the cause unchanged when the restore
// succeeds, "<cause>; rollback failed: <restore error>" when it does not.
Error rollbackDhcpConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                         const DhcpSnapshot& snap, Error cause, const DnsmasqCheckOptions& opts = {});

}  // namespace tl::dhcp
