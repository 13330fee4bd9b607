/*
 * Converts the Samba and WebDAV settings between their stored text records and the request
 * records, and builds the uci batch lines for their writes. Reads go straight to the Store without
 * a lock. Each update checks its input first and holds the package lock only around the Store
 * write.
 */
#include "modules/share/protocol.h"

#include "core/text.h"
#include "exec/shell.h"
#include "modules/share/rules.h"

namespace tl::share::protocol {
namespace {

// The largest port number a WebDAV request may set.
inline constexpr int64_t kMaxPort = 65535;

// Switch("macos", true) gives "set samba4.@samba[0].macos=1", while Switch("macos", false) gives
// "del samba4.@samba[0].macos".
std::string Switch(std::string_view option, bool on) {
  return on ? "set samba4.@samba[0]." + std::string(option) + "=1" : "del samba4.@samba[0]." + std::string(option);
}

}  // namespace

Result<ShareProtocolSambaConfig> Service::SambaConfig(const Context& ctx) {
  auto r = store_.ReadSamba(ctx);
  if (!r) return Fail(r.error());
  return ShareProtocolSambaConfig{.allow_legacy = r->allow_legacy_protocols == "1",
                                  .description = r->description,
                                  .disable_netbios = r->disable_netbios == "1",
                                  .enable_macos_compatible = r->macos == "1",
                                  .workgroup = r->workgroup};
}

Status Service::UpdateSamba(const Context& ctx, const ShareProtocolSambaConfig& in) {
  // Emptiness is checked before control bytes, so an empty workgroup together with a bad
  // description replies with the workgroup error.
  if (in.workgroup.empty()) return Fail(std::string(kInvalidWorkgroup));
  if (in.description.empty()) return Fail(std::string(kInvalidDescription));
  if (HasControlByte(in.workgroup)) return Fail(std::string(kInvalidWorkgroup));
  if (HasControlByte(in.description)) return Fail(std::string(kInvalidDescription));
  ports::PackageLock held = uci_.Lock(kSambaPackage);
  return store_.UpdateSamba(ctx, in);
}

Status Service::UpdateWebdav(const Context& ctx, const ShareProtocolWebdavConfig& in) {
  // Checked before taking the lock, so 0 and negative ports are refused without waiting.
  if (in.port < 1 || in.port > kMaxPort) return Fail(std::string(kInvalidPort));
  ports::PackageLock held = uci_.Lock(kPackage);
  return store_.UpdateWebdav(ctx, in);
}

Result<ShareProtocolWebdavConfig> Service::WebdavConfig(const Context& ctx) {
  auto r = store_.ReadWebdav(ctx);
  if (!r) return Fail(r.error());
  // An unset port is not an error: the default record is returned.
  if (r->port.empty()) return ShareProtocolWebdavConfig{};
  auto port = ParseDecimalInt64(r->port);
  // A stored value that is not a number is reported with its text in quotes. A stored port is not
  // range-checked on read.
  if (!port) return Fail("invalid stored webdav port \"" + r->port + "\"");
  return ShareProtocolWebdavConfig{.port = *port};
}

std::vector<std::string> SambaLines(const ShareProtocolSambaConfig& in) {
  return {
      "set samba4.@samba[0].workgroup=" + exec::ShellQuote(in.workgroup),
      "set samba4.@samba[0].description=" + exec::ShellQuote(in.description),
      Switch("disable_netbios", in.disable_netbios),
      Switch("macos", in.enable_macos_compatible),
      Switch("allow_legacy_protocols", in.allow_legacy),
      "commit samba4",
  };
}

std::vector<std::string> WebdavLines(const ShareProtocolWebdavConfig& in) {
  // The port is written as plain decimal digits, with no quoting.
  return {"set cordashe.@global[0].webdav_port=" + std::to_string(in.port), "commit cordashe"};
}

}  // namespace tl::share::protocol
