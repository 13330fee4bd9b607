/*
 * Helpers for the service's link endpoints: taking a connection from the HTTP server with its
 * read-ahead, refusing a link, checking a forward target, and relaying a forwarded stream to its
 * dialled end.
 */
#include "dhns/endpoints.h"

#include "net/address.h"
#include "net/dial.h"

namespace tl::dhns {

std::optional<Conn> TakeOver(httpapi::Response& w) {
  Result<httpapi::Hijacked> h = w.Hijack();
  if (!h) return std::nullopt;
  return std::make_unique<net::FdStream>(std::move(h->fd), std::move(h->buffered));
}

void RefuseLink(httpapi::Response& w, std::string_view text) {
  w.header().Set("Connection", "close");
  httpapi::WriteError(w, text, 400);
}

bool ValidForwardTarget(std::string_view target) {
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = target.substr(0, colon), port = target.substr(colon + 1);
  // The port is compared as text, so "080" and "8080" both fail.
  if (port != "22" && port != "80") return false;
  // ValidIPv4 refuses shorthand and leading zeros but trims blanks first.
  if (host.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  return net::ValidIPv4(host) && host.starts_with("127.");
}

ForwardDialer DefaultForwardDialer() {
  return [](const std::string& target) { return net::DialTCP(target, kForwardDialTimeout); };
}

Status ForwardTo(Conn local, const std::string& target, const ForwardDialer& dial) {
  Result<UniqueFd> remote = dial(target);
  // The local connection closes unanswered when its Conn leaves scope.
  if (!remote) return Fail(remote.error());
  net::FdStream out(std::move(*remote));
  CopyBothWays(*local, out);
  return Ok();
}

}  // namespace tl::dhns
