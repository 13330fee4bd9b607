// `serve`: the HTTP service on TCP and, when a path is given, on a unix socket.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cmd/command_table.h"
#include "cmd/serve.h"
#include "core/atomic_file.h"
#include "httpapi/server.h"
#include "httpapi/session.h"
#include "server/routers.h"
#include "service/service_backend.h"

namespace tl::cmd {
namespace {

// The socket is for root's local processes (hooks, the namespace client).
constexpr mode_t kSocketMode = 0600;
constexpr mode_t kSocketDirMode = 0755;


// Runs beside the TCP server until the process ends (or srv is shut down).
void ServeUnix(const std::string& path, httpapi::Server& srv) {
  // One level only: the parent must exist; a failure shows at the listen.
  std::string dir = DirOf(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(dir.c_str(), kSocketDirMode);
  // A socket left by an earlier run would block the listen. Anything else at
  // the path (a file, a link) is not ours to remove: the listen then fails.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  Result<httpapi::Listener> l = httpapi::Listener::Unix(path, kSocketMode);
  if (!l) {
    MainLog().Warnln("listen unix addr failed, err=", l.error().text());
    return;
  }
  (void)srv.Serve(std::move(*l));
}

}  // namespace

Status StartMain(const std::string& addr, const std::string& unix_path) {
  MainLog().Debugln("start serve at", addr, "unix at", unix_path);
  std::shared_ptr<service::ServiceBackend> backend = service::NewServiceBackend();
  // One session cache for the life of the process: the web interface's
  // calls of one page load share its answers.
  auto router = server::RouterInit(*backend, std::make_shared<httpapi::UbusSessionChecker>());
  if (!router) return Fail(router.error());
  auto unix_router = server::UnixRouterInit(*backend);
  if (!unix_router) return Fail(unix_router.error());

  Result<httpapi::Listener> tcp = httpapi::Listener::TCP(addr);
  if (!tcp) return Fail(tcp.error());

  // One body budget for both sockets: it bounds the process, not a socket.
  // A share of it is the own processes' (hooks, display feeds, the namespace
  // client), so no flood of network peers can stall them.
  auto budget =
      std::make_shared<httpapi::BodyBudget>(httpapi::BodyBudget::kDefaultCapacity, httpapi::BodyBudget::kOwnShare);
  httpapi::Server unix_server(
      (*unix_router)->AsHandler(),
      httpapi::ServerOptions{.keep_alive = true, .body_budget = budget, .own_share = true, .allow_hijack = true},
      (*unix_router)->AsHeadCheck(), (*unix_router)->AsReadyHandler(), (*unix_router)->AsBodyGate());
  std::jthread unix_task;
  if (!unix_path.empty()) unix_task = std::jthread([&] { ServeUnix(unix_path, unix_server); });

  // The web interface's handlers all end soon: its bursts queue for a
  // bounded pool. The unix socket's forwarded links hold their threads.
  httpapi::Server tcp_server((*router)->AsHandler(),
                             httpapi::ServerOptions{.keep_alive = false,
                                                    .body_budget = budget,
                                                    .handler_max_threads = httpapi::BoundedHandlerThreads()},
                             (*router)->AsHeadCheck(), (*router)->AsReadyHandler(), (*router)->AsBodyGate());
  (void)tcp_server.Serve(std::move(*tcp));  // its outcome does not change ours
  unix_server.Shutdown();
  return Ok();
}

Status RunServe(Invocation& inv) { return StartMain(inv.String("addr"), inv.String("unix")); }

}  // namespace tl::cmd
