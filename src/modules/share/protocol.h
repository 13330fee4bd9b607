// The two protocols' settings: the WebDAV port in the sharing package
// "cordashe" and the Samba server settings in "samba4". Each write commits
// its package in its batch and reloads the service that reads it, holding
// that package's lock.
//
//   share::protocol::Service svc(store, uci);
//   auto webdav = svc.WebdavConfig(ctx);   // {} when no port is set
//   Status s = svc.UpdateWebdav(ctx, {.port = 8081});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/share/records.h"
#include "ports/uci_writer.h"

namespace tl::share::protocol {

inline constexpr std::string_view kSambaPackage = "samba4";
inline constexpr std::string_view kSambaReload = "/etc/init.d/samba4 reload";

// As stored, unparsed.
struct WebdavRecord {
  std::string port;
};
struct SambaRecord {
  std::string workgroup;
  std::string description;
  std::string disable_netbios;
  std::string macos;
  std::string allow_legacy_protocols;
};

class Store {
 public:
  virtual ~Store() = default;
  // Each re-reads its package; its load failure unchanged.
  virtual Result<SambaRecord> ReadSamba(const Context& ctx) = 0;
  virtual Result<WebdavRecord> ReadWebdav(const Context& ctx) = 0;
  // One batch ending in the package's commit, then its service's reload;
  // the reload's failure is the outcome.
  virtual Status UpdateSamba(const Context& ctx, const ShareProtocolSambaConfig& in) = 0;
  virtual Status UpdateWebdav(const Context& ctx, const ShareProtocolWebdavConfig& in) = 0;
};

class Service {
 public:
  // uci gives the package locks only.
  Service(Store& store, ports::UciWriter& uci) : store_(store), uci_(uci) {}

  // The switches are true exactly for a stored "1".
  Result<ShareProtocolSambaConfig> SambaConfig(const Context& ctx);
  Status UpdateSamba(const Context& ctx, const ShareProtocolSambaConfig& in);
  // Ports 1..65535.
  Status UpdateWebdav(const Context& ctx, const ShareProtocolWebdavConfig& in);
  // Port 0 (left out of the reply) when none is stored.
  Result<ShareProtocolWebdavConfig> WebdavConfig(const Context& ctx);

 private:
  Store& store_;
  ports::UciWriter& uci_;
};

// The batch lines of each write (uci batch syntax, values quoted). A switch
// that is off is removed, never written as "0".
std::vector<std::string> SambaLines(const ShareProtocolSambaConfig& in);
std::vector<std::string> WebdavLines(const ShareProtocolWebdavConfig& in);

}  // namespace tl::share::protocol
