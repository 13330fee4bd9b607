// The namespace operations' default host: the router's shell, processes,
// interfaces and the link server's client.
#include <net/if.h>

#include <algorithm>

#include "dhns/namespace_ops.h"
#include "dhns/server.h"
#include "exec/runner.h"

namespace tl::dhns {

NamespaceHost SystemNamespaceHost(std::shared_ptr<DhnsServer> server, logger::Logger* log) {
  return NamespaceHost{
      .probe = {.batch_run = exec::BatchRun, .pid_exists = exec::PidExists},
      .batch_output = exec::BatchOutput,
      .link_exists = [](const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; },
      .http = [server = std::move(server)](const Context& ctx,
                                           const net::HttpRequest& req) -> Result<net::HttpResponse> {
        if (!server) return Fail("the namespace link is switched off");
        return server->Client().Do(ctx, req);
      },
      .sleep = [](const Context& ctx, std::chrono::milliseconds d) { return ctx.SleepFor(d); },
      .wait_lease =
          [](const Context& ctx, BoundedQueue<DhcpSignal>& waiter, std::chrono::milliseconds d) {
            // In short slices, so that the owner going away ends the wait.
            const auto end = WaitClock::now() + d;
            while (!ctx.Done()) {
              auto now = WaitClock::now();
              if (now >= end) return false;
              if (waiter.Pop(nullptr, std::min(end, now + std::chrono::milliseconds(200)))) return true;
            }
            return false;
          },
      .log = log,
  };
}

}  // namespace tl::dhns
