/*
 * Wires the namespace link's three GET routes and two hook POST routes to the Backend. The link
 * routes check their header, then take the connection over from the HTTP server and hand it to the
 * back end. The hook routes decode a JSON body, validate it and answer in plain text. If
 * DhnsDisabled is true at registration, every path gets the same stub instead.
 */
#include "modules/dhns/routes.h"

#include "dhns/endpoints.h"
#include "httpapi/decode.h"

namespace tl::dhns {

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Asked only here, so a later change to the setting leaves the registered handlers as they are.
  if (b.DhnsDisabled()) {
    httpapi::Handler stub = [](httpapi::Request&, httpapi::Response& w) {
      httpapi::WriteError(w, "ServiceDisabled", 501);
    };
    router.Handle("GET", kConnectPath, stub);
    router.Handle("GET", kProxyPath, stub);
    router.Handle("GET", kForwardPath, stub);
    router.Handle("POST", models::kDhnsChangePath, stub);
    router.Handle("POST", models::kDhcpValidPath, stub);
    return;
  }
  router.Handle("GET", kConnectPath, [&b](httpapi::Request&, httpapi::Response& w) {
    // When TakeOver gives no connection, nothing reaches the back end and the handler just
    // returns.
    if (std::optional<Conn> c = TakeOver(w)) b.DhnsConnect(std::move(*c));
  });
  router.Handle("GET", kProxyPath, [&b](httpapi::Request& r, httpapi::Response& w) {
    std::string id = r.header.Get(kProxyIdHeader);
    // Refused before the take-over, because DhnsProxy needs a non-empty id.
    if (id.empty()) return RefuseLink(w, "proxy error");
    if (std::optional<Conn> c = TakeOver(w)) b.DhnsProxy(id, std::move(*c));
  });
  router.Handle("GET", kForwardPath, [&b](httpapi::Request& r, httpapi::Response& w) {
    std::string target = r.header.Get(kTargetAddrHeader);
    // The target is checked here because DhnsForward takes it as already validated.
    if (!ValidForwardTarget(target)) return RefuseLink(w, "target addr error");
    if (std::optional<Conn> c = TakeOver(w)) b.DhnsForward(target, std::move(*c));
  });
  router.Handle("POST", models::kDhnsChangePath, [&b](httpapi::Request& r, httpapi::Response& w) {
    models::DHNSChangeRequest req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) return httpapi::WriteError(w, s.error().text(), 400);
    // A decoded event the controller does not take is still a 400, but with its own text.
    if (!b.HandleDhnsChange(req.action, req.params)) return httpapi::WriteError(w, "error event", 400);
    w.Write("OK");
  });
  router.Handle("POST", models::kDhcpValidPath, [&b](httpapi::Request& r, httpapi::Response& w) {
    models::DHNSDhcpValidRequest req;
    if (Status s = httpapi::DecodeJSON(r, req); !s) return httpapi::WriteError(w, s.error().text(), 400);
    // HandleDhcpValid expects address, mask and gateway all set. A missing subnet or gateway is
    // reported with the same "empty ip" text as a missing address.
    if (req.ip.empty() || req.subnet.empty() || req.gateway.empty()) {
      return httpapi::WriteError(w, "empty ip", 400);
    }
    b.HandleDhcpValid(req);
    w.Write("Found DHCP Server");
  });
}

}  // namespace tl::dhns
