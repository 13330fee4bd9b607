// Commands that are a thin call of another area's operation (see
// operations.h): they pass their flags on and print the outcome.
#include "cmd/operations.h"
#include "cmd/command_table.h"
#include "json/json.h"
#include "json/record.h"

namespace tl::cmd {
namespace {

// A command whose outcome is never reported still says when its area is
// missing from the build, rather than pretending to have done something.
Status OnlyIfMissing(const Status& s) {
  if (!s && IsNotAvailable(s.error())) return s;
  return Ok();
}

// Compact JSON of a record; the records here always encode.
std::string Compact(const json::Value& v) {
  Result<std::string> text = json::Encode(v);
  return text ? *text : std::string("{}");
}

}  // namespace

Status RunLan(Invocation& inv) {
  const std::string& ip = inv.String("ip");
  const std::string& mask = inv.String("mask");
  inv.out << "ip= " << ip << " mask= " << mask << '\n';
  return OnlyIfMissing(inv.ops.LanSetting(ip, mask, false));
}

Status RunShowLanIP(Invocation& inv) {
  Result<models::GuideLanSettingResponse> r = inv.ops.GuideGetLanSetting(Context::Background());
  if (!r) return Fail(r.error());
  inv.out << "lanIp= " << (r->result ? r->result->lan_ip : std::string()) << '\n';
  return Ok();
}

Status RunBlockChange(Invocation& inv) { return OnlyIfMissing(inv.ops.SmartReloadDisks()); }

Status RunGetTransparentGateway(Invocation& inv) {
  Result<models::GuideGatewayRouterRequest> r = inv.ops.GuideGetTransparentGateway();
  if (!r) {
    inv.out << R"({"result":"FAILED"})" << '\n';
    return Ok();
  }
  inv.out << Compact(json::ToValue(*r)) << '\n';
  return Ok();
}

Status RunSetTransparentGateway(Invocation& inv) {
  models::GuideGatewayRouterRequest req{
      .dhcp6c = false,
      .enable_dhcp = inv.Bool("dhcp"),
      .enable_nat = inv.Bool("nat"),
      .gateway = inv.String("gateway"),
      .static_dns_ip = inv.String("dns"),
      .static_lan_ip = inv.String("ip"),
      .subnet_mask = inv.String("mask"),
  };
  Result<json::SDKNormalResponse> r = inv.ops.SetTransparentGateway(inv.ctx, req);
  if (inv.Bool("json")) {
    // Keys in alphabetical order.
    json::Value v = json::Value::object();
    if (!r) v["message"] = r.error().text();
    v["result"] = r ? "OK" : "FAILED";
    inv.out << Compact(v) << '\n';
  } else if (r) {
    inv.out << "OK\n";
  } else {
    inv.out << "FAILED, err= " << r.error().text() << '\n';
  }
  return Ok();
}

Status RunDhns(Invocation& inv) {
  if (Status s = inv.ops.NewDhnsClient(inv.String("unix")); !s) return s;
  BlockForever();
  return Ok();
}

}  // namespace tl::cmd
