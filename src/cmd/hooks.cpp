// The hook commands: the router's event hooks and the DHCP probe's client
// script tell the running service what happened, over its unix socket.
#include <cstdlib>

#include "cmd/command_table.h"
#include "cmd/serve.h"
#include "json/record.h"
#include "logger/plain.h"
#include "models/dhns.h"
#include "net/http_client.h"

namespace tl::cmd {
namespace {

Status PostHook(const Context& ctx, std::ostream& out, const std::string& unix_path, std::string_view path,
                const json::Value& body) {
  Result<std::string> text = json::Encode(body);
  if (!text) return Fail(text.error());
  net::HttpClient client(net::HttpClientOptions{.unix_socket = unix_path});
  net::HttpRequest req;
  req.method = "POST";
  req.url = "http://localhost" + std::string(path);
  // The body goes as it is, without a content type, and at once (no
  // 100-continue round trip for a long DHCP variable).
  req.headers = {{"Content-Type", ""}, {"Expect", ""}};
  req.body = std::move(*text);
  Result<net::HttpResponse> resp = client.Do(ctx, req);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail("status error code:" + std::to_string(resp->status));
  out << resp->body << '\n';
  return Ok();
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Status NetworkChange(const Context& ctx, std::ostream& out, const std::string& unix_path, const std::string& action,
                     const std::vector<std::string>* params) {
  models::DHNSChangeRequest req{.action = action, .params = std::nullopt};
  if (params) req.params = *params;
  return PostHook(ctx, out, unix_path, models::kDhnsChangePath, json::ToValue(req));
}

Status DhcpValid(const Context& ctx, std::ostream& out, const std::string& unix_path) {
  models::DHNSDhcpValidRequest req{
      .ip = Env("ip"), .gateway = Env("router"), .subnet = Env("subnet"), .dns = Env("dns")};
  return PostHook(ctx, out, unix_path, models::kDhcpValidPath, json::ToValue(req));
}

Status RunUciChange(Invocation& inv) { return NetworkChange(inv.ctx, inv.out, inv.String("unix"), "uciChange", nullptr); }

// Counts the raw process arguments, not the parser's: from the last
// "ifaceEvent" to the end, itself included, must be exactly three words. A
// --unix flag therefore makes it fail, as it always has.
Status RunIfaceEvent(Invocation& inv) {
  size_t last = inv.raw.size();
  for (size_t i = 0; i < inv.raw.size(); ++i) {
    if (inv.raw[i] == "ifaceEvent") last = i;
  }
  if (last == inv.raw.size() || inv.raw.size() - last != 3) return Fail("error input");
  logger::Plain().Print("[" + inv.raw[last] + " " + inv.raw[last + 1] + " " + inv.raw[last + 2] + "]");
  std::vector<std::string> params{inv.raw[last + 1], inv.raw[last + 2]};
  return NetworkChange(inv.ctx, inv.out, inv.String("unix"), "ifaceEvent", &params);
}

Status RunDhcpValid(Invocation& inv) {
  if (Status s = DhcpValid(inv.ctx, inv.out, inv.String("unix")); !s) {
    inv.out << "dhcp err= " << s.error().text() << '\n';
  }
  return Ok();
}

}  // namespace tl::cmd
