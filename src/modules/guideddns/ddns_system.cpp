// The DDNS and remote-access default ports: ubus, the outbound interfaces,
// shell batches (stopping at the first failing line for every write), the
// process's UCI tree and the package check.
#include <array>
#include <cstddef>

#include "core/random.h"
#include "core/text.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "exec/ubus.h"
#include "httpapi/session.h"
#include "logger/logger.h"
#include "modules/guideddns/ddns.h"
#include "net/interfaces.h"
#include "net/ip.h"
#include "pkg/app_installed.h"
#include "ports/package_lock.h"
#include "uci/uci.h"

namespace tl::guideddns {
namespace {

// Prints the second whitespace-separated field of each output line. Only standard output is kept
// by ReadRemvixDeviceID.
constexpr std::string_view kDeviceIDCommand = "/usr/sbin/remvix -w | awk '{print $2}'";
// The first anonymous remvix section, the one every remvix line in this file reads or writes. It
// holds no user text, so it can appear unquoted.
constexpr std::string_view kRemvixSection = "remvix.@remvix[0]";

// Best effort only: a failed revert is logged, and the caller's own error is what reaches the
// client.
void Revert(const Context& ctx, const std::string& path) {
  if (Status s = exec::BatchRun(ctx, {"uci revert " + exec::ShellQuote(path)}, 0); !s) {
    logger::ServiceLog().Warnf("uci revert {} failed: {}", path, s.error().text());
  }
}

// The lines behind "set -e": the first failing one ends the shell; its
// standard error comes back with the failure.
Result<std::string> RunRemvixLines(const Context& ctx, const exec::Commands& lines) {
  // StopOnFailureScript wraps the lines so the first failing one ends the run. On success, the
  // captured standard error is returned as the value.
  exec::BatchOutErrResult r = exec::BatchOutErr(ctx, exec::StopOnFailureScript(lines), 0);
  if (r.status) return std::move(r.err);
  // Drops any `uci set` left staged, so a later commit cannot pick up half of this run.
  Revert(ctx, std::string(kRemvixSection));
  // The shell status text becomes the error, and the standard error travels with it as a
  // StderrDetail for GuideRemvixService to append.
  return Fail(Error(r.status.error().text()).With(std::make_shared<const StderrDetail>(r.err)));
}

GuideDDNSInterfaceSnapshot SnapshotOf(const net::DefaultInterface& d) {
  return {.interface_name = d.interfaceName, .device_name = d.deviceName, .ip = d.ip, .gateway = d.gateway,
          .proto = d.proto, .dns = d.dns};
}

class Reader final : public GuideDDNSReader {
 public:
  bool IsPublicIPv4(const std::string& ip) override { return net::PublicIPV4Check(ip); }
  bool IsPublicIPv6(const std::string& ip) override { return net::PublicIPV6Check(ip); }

  Result<bool> ReadDDNSPendingChanges(const Context& ctx, const std::string& session_id) override {
    // The id reaches ubus only as a JSON string of the one message argument.
    if (!httpapi::ValidSessionID(session_id)) return Fail("invalid session id");
    json::Value msg = json::Value::object();
    msg["config"] = "ddns";
    msg["ubus_rpc_session"] = session_id;
    // Asks uci over ubus for the changes staged in this session, for the ddns config only.
    Result<json::Lenient> r = exec::UbusInvoke(ctx, "uci", "changes", msg);
    if (!r) return Fail(r.error());
    json::Lenient changes = r->Get("changes");
    // A reply that is not an object, or has no changes array, is a failure rather than "no
    // changes", so Update refuses instead of writing.
    if (!r->IsObject() || !changes.IsArray()) return Fail("no changes list");
    // Any single staged entry counts as pending.
    return changes.Size() > 0;
  }

  Result<GuideDDNSOutboundSnapshot> ReadOutboundInterfaces(const Context&) override {
    Result<net::DefaultInterfaces> d = net::outboundInterfaces();
    if (!d) return Fail(d.error());
    // Both optionals are always filled from the lookup, so with this reader
    // ResolveGuideDDNSRuntime can only reject an unknown ip_version.
    return GuideDDNSOutboundSnapshot{.ipv4 = SnapshotOf(d->ipv4), .ipv6 = SnapshotOf(d->ipv6)};
  }
};

class Writer final : public GuideDDNSWriter {
 public:
  // Filters the batch against the loaded tree, runs it until the first failure, and reverts
  // ddns.<section> if any line fails.
  Status ApplyDDNSConfig(const Context& ctx, const std::string& section, const Commands& commands) override {
    // Held from the read to the commit or revert: another writer's commit must
    // not carry half of these lines, nor its revert drop them.
    ports::PackageLock held = ports::LockPackage("ddns");
    // Deleting an option uci does not hold fails; the line is dropped then, so
    // every failure left is real.
    static_cast<void>(uci::LoadConfig("ddns", true));
    // The config was reloaded just above, so this sees whether the section holds ip_network right
    // now.
    const bool has_network = !uci::Get("ddns", section, "ip_network").first.empty();
    // Built with the same quoting as BuildGuideDDNSApplyCommands, so the exact string comparison
    // below matches that line.
    const std::string del = "uci del " + exec::ShellQuote("ddns." + section + ".ip_network");
    Commands lines;
    for (const std::string& c : commands) {
      if (c == del && !has_network) continue;
      lines.push_back(c);
    }
    // Stopping on failure keeps later lines, the commit among them, from running after an error.
    if (Status s = exec::BatchRunStopOnFailure(ctx, lines, 0); !s) {
      Revert(ctx, "ddns." + section);
      return s;
    }
    return Ok();
  }

  Result<std::string> EnableRemvix(const Context& ctx, const std::string& token) override {
    // The lock is held through the restart, so two enables, or an enable and an address update,
    // cannot interleave.
    ports::PackageLock held = ports::LockPackage("remvix");
    // The enabled line carries no user input. The token line is quoted as one word. The restart
    // runs only after the commit succeeds.
    return RunRemvixLines(ctx, {"uci set " + std::string(kRemvixSection) + ".enabled=1",
                                "uci set " + exec::ShellQuote(std::string(kRemvixSection) + ".token=" + token),
                                "uci commit remvix", "/etc/init.d/remvix restart"});
  }

  Status StartDDNSService(const Context& ctx, const std::string& section) override {
    // The section name is quoted. Any error is returned to the caller, but Update discards it.
    return exec::BatchRun(ctx, {"/usr/lib/ddns/dynamic_dns_lucihelper.sh -S " + exec::ShellQuote(section) + " -- start"},
                          0);
  }

  Result<std::string> UpdateRemvixAddress(const Context& ctx, const std::string& address) override {
    ports::PackageLock held = ports::LockPackage("remvix");
    return RunRemvixLines(ctx, {"uci set " + exec::ShellQuote(std::string(kRemvixSection) + ".address=" + address),
                                "uci commit remvix"});
  }
};

// Builds the status reply: DDNS domains from ubus and uci, and the remote-access address, which it
// generates and stores when none is set.
class StatusReader final : public GuideStatusReadsReader {
 public:
  explicit StatusReader(DdnsSettings s) : settings_(std::move(s)) {}

  Result<GuideDDNSStatusSnapshot> ReadDDNSStatus(const Context& ctx) override {
    GuideDDNSStatusSnapshot out;
    // If the ubus call fails, both DDNS domains stay empty and are omitted, and the remote-access
    // part still runs.
    if (Result<json::Lenient> st = exec::UbusCall(ctx, "luci.ddns get_services_status"); st) {
      std::string v4 = st->Get("myddns_ipv4").Get("next_update").String();
      std::string v6 = st->Get("myddns_ipv6").Get("next_update").String();
      static_cast<void>(uci::LoadConfig("ddns", true));
      out.ipv4_domain = DomainOf(v4, "myddns_ipv4");
      out.ipv6_domain = DomainOf(v6, "myddns_ipv6");
    }
    // Without the package there is no remote-access address, so the reply carries only the DDNS
    // domains.
    if (!pkg::CheckAppIsInstalled("remvix")) return out;
    // Read and, when empty, written under the lock: an address posted
    // meanwhile is never replaced by a generated one.
    ports::PackageLock held = ports::LockPackage("remvix");
    exec::BatchOutErrResult got = exec::BatchOutErr(ctx, {"uci get " + exec::ShellQuote(std::string(kRemvixSection) + ".address")}, 0);
    // A failed get counts as an empty address and leads to generating one.
    std::string address = got.status ? std::string(TrimLineFeeds(got.out)) : std::string();
    if (address.empty()) {
      address = "https://" + settings_.remvix_prefix + "-" + ReadRemvixDeviceID(ctx) + "-" + std::to_string(Random100()) +
                "." + settings_.remvix_domain + ":443";
      exec::BatchOutErrResult w = exec::BatchOutErr(
          ctx,
          exec::StopOnFailureScript({"uci set " + exec::ShellQuote(std::string(kRemvixSection) + ".address=" + address),
                                     "uci commit remvix"}),
          0);
      // On a failed write the staged set is reverted, and the generated address goes into the
      // error text.
      if (!w.status) {
        Revert(ctx, std::string(kRemvixSection));
        return Fail("设置remvix地址失败" + address);
      }
    }
    out.remvix_domain = address;
    return out;
  }

  std::string ReadRemvixDeviceID(const Context& ctx) override {
    exec::BatchOutErrResult r = exec::BatchOutErr(ctx, {std::string(kDeviceIDCommand)}, 0);
    // The run status is not checked; the output is returned with line feeds trimmed.
    return std::string(TrimLineFeeds(r.out));
  }

 private:
  static std::string DomainOf(const std::string& next_update, const char* section) {
    // These two states are shown in place of a domain. Any other value reads the configured
    // lookup_host, taking the last value if there are several.
    if (next_update == "Stopped" || next_update == "Disabled") return next_update;
    return uci::GetLast("ddns", section, "lookup_host").first;
  }
  // Folds four random bytes big-endian, then takes the value mod 100, giving 0 to 99; a failed
  // random read gives 0. Example: bytes 00 00 01 2D make 301, which gives 1.
  static unsigned Random100() {
    std::array<std::byte, 4> b{};
    if (!RandomBytes(b)) return 0;
    uint32_t v = 0;
    for (std::byte x : b) v = (v << 8) | static_cast<uint32_t>(x);
    return v % 100;
  }

  DdnsSettings settings_;
};

}  // namespace

// Reader and writer hold no state. The status reader copies the settings as they are now, so later
// changes to the settings need new ports.
GuideDDNSPorts NewDefaultGuideDDNSPorts() {
  return GuideDDNSPorts{.reader = std::make_unique<Reader>(),
                        .writer = std::make_unique<Writer>(),
                        .status = std::make_unique<StatusReader>(CurrentDdnsSettings())};
}

}  // namespace tl::guideddns
