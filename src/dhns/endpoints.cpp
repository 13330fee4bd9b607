#include "dhns/endpoints.h"

#include "net/address.h"
#include "net/dial.h"

namespace tl::dhns {
namespace {

void Refuse(httpapi::Response& w, std::string_view text) {
  w.header().Set("Connection", "close");
  httpapi::WriteError(w, text, 400);
}

}  // namespace

std::optional<Conn> TakeOver(httpapi::Response& w) {
  Result<httpapi::Hijacked> h = w.Hijack();
  if (!h) return std::nullopt;
  return std::make_unique<net::FdStream>(std::move(h->fd), std::move(h->buffered));
}

void ServeConnect(DhnsServer& link, logger::Logger& debug, httpapi::Request&, httpapi::Response& w) {
  std::optional<Conn> c = TakeOver(w);
  if (!c) return;
  debug.Debugln("dhns connect in");
  link.HandleConn(std::move(*c));
}

void ServeProxy(DhnsServer& link, logger::Logger& debug, httpapi::Request& r, httpapi::Response& w) {
  std::string id = r.header.Get(kProxyIdHeader);
  if (id.empty()) return Refuse(w, "proxy error");
  std::optional<Conn> c = TakeOver(w);
  if (!c) return;
  debug.Debugln("dhns proxy in");
  (void)link.PutDhnsConn(std::move(id), std::move(*c));
}

bool ValidForwardTarget(std::string_view target) {
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = target.substr(0, colon), port = target.substr(colon + 1);
  if (port != "22" && port != "80") return false;
  if (!net::ValidIPv4(host) || host != net::ParseIPAddress(host).value_or(net::IPAddress{}).String()) return false;
  return host.starts_with("127.");
}

ForwardDialer DefaultForwardDialer() {
  return [](const std::string& target) { return net::DialTCP(target, kForwardDialTimeout); };
}

void ServeForward(logger::Logger& debug, const ForwardDialer& dial, httpapi::Request& r, httpapi::Response& w) {
  const std::string target = r.header.Get(kTargetAddrHeader);
  if (!ValidForwardTarget(target)) return Refuse(w, "target addr error");
  std::optional<Conn> local = TakeOver(w);
  if (!local) return;
  Result<exec::UniqueFd> remote = dial(target);
  if (!remote) {
    debug.Debugf("remote dial failed: {}\n", remote.error().text());
    return;  // the taken connection closes
  }
  net::FdStream out(std::move(*remote));
  CopyBothWays(**local, out);
}

}  // namespace tl::dhns
