/*
 * Turns a guide DDNS request into a checked list of `uci` lines, hands them to the writer port and
 * then starts the client. It also wraps the remote-access writes and the status reads as use cases
 * that answer with the SDK envelope. Update runs in this order: it checks the text for control
 * bytes, looks for staged changes in the caller's session, snapshots the outbound interfaces,
 * resolves the family to a section with ResolveGuideDDNSRuntime, maps the provider key through the
 * settings and builds the lines with BuildGuideDDNSApplyCommands. Every use case holds its ports
 * by reference and keeps no state between calls.
 */
#include "modules/guideddns/ddns.h"

#include "core/text.h"
#include "exec/shell.h"
#include "net/settings.h"

namespace tl::guideddns {
namespace {

// Envelope returned by each successful write: code kCodeOK, with empty detail, error and scope.
json::SDKNormalResponse Ok0() { return {.detail = "", .error = "", .scope = "", .success = json::kCodeOK}; }

// Gets the captured standard error out of a failed remvix run so it can be appended to the failure
// text. An error without a StderrDetail adds nothing.
std::string StderrOf(const Error& e) {
  const StderrDetail* d = e.Find<StderrDetail>();
  return d ? d->err : std::string();
}

// Keeps only the interface name and address from the snapshot, plus the public-address verdict the
// caller computed. Device, gateway, protocol and DNS are dropped.
GuideDDNSInterfaceState StateOf(const GuideDDNSInterfaceSnapshot& s, bool is_public) {
  return {.interface_name = s.interface_name, .ip = s.ip, .is_public = is_public};
}

}  // namespace

// Each option is read by name, with a fixed default passed alongside. StatusReader gets its copy
// once, when the ports are built.
DdnsSettings CurrentDdnsSettings() {
  return DdnsSettings{
      .oray_service = net::Setting("ddns_oray_service", "oray.com"),
      .dnspod_service = net::Setting("ddns_dnspod_service", "dnspod.cn"),
      .ali_service = net::Setting("ddns_ali_service", "aliyun.com"),
      .ipv4_check_url = net::Setting("ddns_ipv4_check_url", "http://checkip.dyndns.com/"),
      .ipv6_check_url = net::Setting("ddns_ipv6_check_url", "http://checkipv6.dyndns.com/"),
      .remvix_prefix = net::Setting("remvix_prefix", "router"),
      .remvix_domain = net::Setting("remvix_domain", "remote.kelvaro.net"),
  };
}

Result<GuideDDNSRuntime> ResolveGuideDDNSRuntime(const std::string& ip_version,
                                                 const std::optional<GuideDDNSInterfaceState>& v4,
                                                 const std::optional<GuideDDNSInterfaceState>& v6,
                                                 const DdnsSettings& settings) {
  // A public address lets the client take the IP from the interface itself. A non-public one needs
  // the web check, so check_url is only filled when is_public is false.
  auto make = [](const GuideDDNSInterfaceState& s, const char* section, const char* use_ipv6,
                 const std::string& check) {
    return GuideDDNSRuntime{.section = section,
                            .use_ipv6 = use_ipv6,
                            .interface = s.interface_name,
                            .from_interface = s.is_public,
                            .check_url = s.is_public ? std::string() : check};
  };
  // Example: "ipv4" with a v4 state whose is_public is false gives section myddns_ipv4, use_ipv6
  // "0", from_interface false and the IPv4 check URL. A family with no state falls through to the
  // same error as an unknown version.
  if (ip_version == "ipv4" && v4) return make(*v4, "myddns_ipv4", "0", settings.ipv4_check_url);
  if (ip_version == "ipv6" && v6) return make(*v6, "myddns_ipv6", "1", settings.ipv6_check_url);
  return Fail("IPVersion参数错误" + ip_version);
}

// Each option-and-value string is quoted as one shell word, so a space or quote in the domain,
// user name or password cannot split the line.
Commands BuildGuideDDNSApplyCommands(const std::string& section, const std::string& use_ipv6,
                                     const std::string& service_name, const std::string& domain,
                                     const std::string& user_name, const std::string& password,
                                     const std::string& interface, bool from_interface,
                                     const std::string& check_url) {
  const std::string p = "ddns." + section;
  auto set = [](const std::string& what) { return "uci set " + exec::ShellQuote(what); };
  Commands c = {
      set(p + "=service"),
      set(p + ".enabled=1"),
      set(p + ".use_ipv6=" + use_ipv6),
      set(p + ".service_name=" + service_name),
      set(p + ".lookup_host=" + domain),
      set(p + ".domain=" + domain),
      set(p + ".username=" + user_name),
      set(p + ".password=" + password),
      set(p + ".interface=" + interface),
      set(p + ".use_syslog=2"),
      set(p + ".check_unit=minutes"),
      set(p + ".force_unit=minutes"),
      set(p + ".retry_unit=seconds"),
      set(p + ".ip_source=" + (from_interface ? "network" : "web")),
      from_interface ? set(p + ".ip_network=" + interface) : set(p + ".ip_url=" + check_url),
  };
  // When the source moves to the web check, a leftover ip_network option is removed. The writer
  // drops this line if the section has no such option, because deleting a missing option would
  // fail the batch.
  if (!from_interface) c.push_back("uci del " + exec::ShellQuote(p + ".ip_network"));
  // The commit comes last, so a failure on any earlier line leaves only staged changes, which the
  // writer reverts.
  c.push_back("uci commit ddns");
  return c;
}

Result<json::SDKNormalResponse> GuideDDNSService::Update(const Context& ctx, const std::string& session_id,
                                                         const std::string& domain, const std::string& ip_version,
                                                         const std::string& password, const std::string& service_name,
                                                         const std::string& user_name) {
  // A control character stored as it comes would split the value for every
  // reader of the file. The user name and password are checked as they will
  // be stored, trimmed.
  const std::string user(TrimSpace(user_name)), pass(TrimSpace(password));
  // These texts are refused before anything is read or written, with the same text an undecodable
  // body gets. The domain is checked untrimmed.
  if (HasControlByte(domain) || HasControlByte(user) || HasControlByte(pass)) return Fail(std::string(kBadRequest));
  // Without a sysauth cookie the session id is "", and the staged-changes check is skipped.
  if (!session_id.empty()) {
    Result<bool> pending = reader_.ReadDDNSPendingChanges(ctx, session_id);
    if (!pending) return Fail("获取ddns编辑状态失败");
    // If this web session has staged ddns edits, nothing is written. The reply carries error
    // "-100" in scope guide.ddns and no success code.
    if (*pending) return json::SDKNormalResponse{.detail = "", .error = "-100", .scope = "guide.ddns", .success = std::nullopt};
  }
  Result<GuideDDNSOutboundSnapshot> out = reader_.ReadOutboundInterfaces(ctx);
  if (!out) return Fail(out.error());
  std::optional<GuideDDNSInterfaceState> v4, v6;
  // Each family is classified on its own address, using the reader's public-address check for that
  // family.
  if (out->ipv4) v4 = StateOf(*out->ipv4, reader_.IsPublicIPv4(out->ipv4->ip));
  if (out->ipv6) v6 = StateOf(*out->ipv6, reader_.IsPublicIPv6(out->ipv6->ip));
  Result<GuideDDNSRuntime> rt = ResolveGuideDDNSRuntime(ip_version, v4, v6, settings_);
  if (!rt) return Fail(rt.error());
  std::string service;
  // Only the keys "oray", "dnspod" and "ali" are accepted, each mapped to its configured service
  // name. Any other key fails with the key appended.
  if (service_name == "oray") {
    service = settings_.oray_service;
  } else if (service_name == "dnspod") {
    service = settings_.dnspod_service;
  } else if (service_name == "ali") {
    service = settings_.ali_service;
  } else {
    return Fail("serviceName参数错误" + service_name);
  }
  Commands c = BuildGuideDDNSApplyCommands(rt->section, rt->use_ipv6, service, domain, user, pass, rt->interface,
                                           rt->from_interface, rt->check_url);
  // The writer stops at the first failing line and reverts the section, so this failure leaves no
  // half-written config behind.
  if (!writer_.ApplyDDNSConfig(ctx, rt->section, c)) return Fail("修改ddns配置失败");
  // The client's own start decides nothing here.
  static_cast<void>(writer_.StartDDNSService(ctx, rt->section));
  return Ok0();
}

Result<json::SDKNormalResponse> GuideRemvixService::Enable(const Context& ctx, const std::string& token) {
  // The token ends up in a `uci set` value, so control bytes are refused before the writer runs.
  if (HasControlByte(token)) return Fail(std::string(kBadRequest));
  Result<std::string> r = writer_.EnableRemvix(ctx, token);
  // The writer's captured standard error is appended to the fixed failure text.
  if (!r) return Fail("remvix启动失败" + StderrOf(r.error()));
  return Ok0();
}

Result<json::SDKNormalResponse> GuideRemvixService::UpdateAddress(const Context& ctx, const std::string& address) {
  // The address is stored through `uci set`, so it gets the same control-byte check as the token.
  if (HasControlByte(address)) return Fail(std::string(kBadRequest));
  Result<std::string> r = writer_.UpdateRemvixAddress(ctx, address);
  if (!r) return Fail("remvix地址信息保存失败" + StderrOf(r.error()));
  return Ok0();
}

// A failed status read is passed on unchanged. Otherwise the three domains are copied across, and
// any empty one is later left out of the JSON.
Result<GuideDdnsResponseResult> GuideDDNSStatusService::Get(const Context& ctx) {
  Result<GuideDDNSStatusSnapshot> s = reader_.ReadDDNSStatus(ctx);
  if (!s) return Fail(s.error());
  return GuideDdnsResponseResult{
      .remvix_domain = s->remvix_domain, .ipv4_domain = s->ipv4_domain, .ipv6_domain = s->ipv6_domain};
}

Result<GuideRemvixConfigResponseResult> GuideDDNSStatusService::GetRemvixConfig(const Context& ctx) {
  // This never fails. A failed device-id command gives an empty id, which is dropped from the
  // JSON, and the network address is the fixed loopback text.
  return GuideRemvixConfigResponseResult{.device_id = reader_.ReadRemvixDeviceID(ctx), .net_addr = "127.0.0.1"};
}

}  // namespace tl::guideddns
