/*
 * Implements the snapshot, reload-and-check, restore and rollback steps of the dhcp write rule.
 * snapshotDhcpConfig records the file's bytes and permission bits. restoreDhcpConfig writes them
 * back atomically and then runs reloadAndVerifyDnsmasq. rollbackDhcpConfig wraps the restore and
 * joins any failure of it to the original cause. A process-wide TempSweep, never destroyed, clears
 * leftover rollback temporary files from a directory before the first restore writes there.
 */
#include "dhcp/dnsmasq_write.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/temp_sweep.h"
#include "core/text.h"
#include "ports/command_runner.h"

namespace tl::dhcp {
namespace {

std::string DhcpPath(const std::string& dir) { return dir + "/dhcp"; }

// A restore killed mid-write leaves its temporary file in the configuration
// directory; the next restore in a later process removes it.
TempSweep& RollbackSweep() {
  static NoDestroy<TempSweep> sweep{std::string(kRollbackTempPrefix)};
  return sweep.value;
}

// "<trimmed output>: <error>", the cause kept.
Error WithOutput(const ports::CommandResult& r) { return Error::Wrap(TrimSpace(r.out), r.status.error()); }

}  // namespace

Result<DhcpSnapshot> snapshotDhcpConfig(const std::string& dir) {
  const std::string path = DhcpPath(dir);
  struct stat st {};
  // A missing or unreadable file fails here with the stat error, so no snapshot exists to restore.
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return Fail(bytes.error());
  // Only the nine permission bits are kept: mode 0100644 gives 0644.
  return DhcpSnapshot{.bytes = std::move(*bytes), .mode = static_cast<mode_t>(st.st_mode & 0777)};
}

Status reloadAndVerifyDnsmasq(const Context& ctx, ports::CommandRunner& runner, const DnsmasqCheckOptions& opts) {
  const std::string init(kDnsmasqInit);
  ports::CommandResult reload = runner.RunCombined(ctx, {init, "reload"});
  if (!reload.status) return Fail(WithOutput(reload));
  ports::CommandResult check;
  // With the defaults, four checks each fail and are each followed by a 250 ms wait, about one
  // second in all before giving up.
  for (int i = 0; i < opts.attempts; ++i) {
    check = runner.RunCombined(ctx, {init, "running"});
    if (check.status) return Ok();
    // A context that ends during a wait stops the loop with its own error, or "context canceled"
    // when it reports none.
    if (!ctx.SleepFor(opts.interval)) return Fail(ctx.Err().value_or(Error("context canceled")));
  }
  // This is reached with a passing status only when the loop never ran, that is with zero or
  // negative attempts.
  if (check.status) return Fail("dnsmasq is not running");  // no attempts asked for
  return Fail(Error::Wrap("dnsmasq is not running", WithOutput(check)));
}

Status restoreDhcpConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                         const DhcpSnapshot& snap, const DnsmasqCheckOptions& opts) {
  // The shared writer removes its temporary file on every failure.
  RollbackSweep().FirstWriteTo(dir);
  // Writing with the saved mode keeps the restored file's old permissions.
  if (Status s = WriteFileAtomicWith(DhcpPath(dir), snap.bytes, {.temp_prefix = kRollbackTempPrefix, .mode = snap.mode});
      !s) {
    return s;
  }
  return reloadAndVerifyDnsmasq(ctx, runner, opts);
}

Error rollbackDhcpConfig(const Context& ctx, ports::CommandRunner& runner, const std::string& dir,
                         const DhcpSnapshot& snap, Error cause, const DnsmasqCheckOptions& opts) {
  Status restored = restoreDhcpConfig(ctx, runner, dir, snap, opts);
  // After a successful restore the caller sees only the original failure.
  if (restored) return cause;
  std::string text = cause.text() + "; rollback failed: " + restored.error().text();
  // The restore error stays attached as the wrapped error; the cause survives only in the text.
  return Error(std::move(text), restored.error());
}

}  // namespace tl::dhcp
