/*
 * Reads the ubus network service's interface dump and LAN status, decodes them with the FromJSON
 * readers below, and picks the interfaces that carry a default route. outboundInterfaces and
 * outboundInterface read the dump through ReadDump, then hand it to OutboundInterfacesOf or
 * OutboundInterfaceOf, which walk interfaces and then routes in dump order. The LAN status text
 * goes through the request memo, so readers in one request share one ubus call.
 */
#include "net/interfaces.h"

#include "core/request_memo.h"
#include "exec/ubus_record.h"
#include "json/record.h"

namespace tl::net {
namespace {

// Put in front of the ubus error when the dump call fails; the header shows callers the same text.
constexpr char kDumpFailed[] = "获取当前联网接口失败";

bool IsV4Default(const ubusNetworkInterfaceRoute& r) { return r.target == "0.0.0.0" && r.mask == 0; }
bool IsV6Default(const ubusNetworkInterfaceRoute& r) { return r.target == "::" && r.mask == 0; }
// A dump without ip4table/ip6table means the main table; an explicit table counts only when it is
// 254, so a default route in table 100 is skipped.
bool MainTable(const std::optional<int64_t>& t) { return !t || *t == 254; }

// The address and its mask come from the chosen address, the gateway from the route's next hop,
// and the rest from the interface.
DefaultInterface Fill(const ubusNetworkInterface& i, const ubusNetworkInterfaceAddress& a,
                      const ubusNetworkInterfaceRoute& r) {
  DefaultInterface d;
  d.interfaceName = i.interface;
  d.deviceName = i.device;
  d.ip = a.address;
  d.dns = i.dnsServer;
  d.mask = a.mask;
  d.gateway = r.nexthop;
  d.proto = i.proto;
  d.l3Device = i.l3Device;
  d.upTime = i.uptime;
  return d;
}

// Uses Context::Background(), so no caller's deadline or cancellation reaches the dump call.
Result<ubusNetworkInterfaceDump> ReadDump() {
  ubusNetworkInterfaceDump dump;
  if (auto st = exec::UbusCallWithObject(Context::Background(), "network.interface dump", dump); !st) {
    return Fail(Error(kDumpFailed, st.error()));
  }
  return dump;
}

}  // namespace

// Each family keeps the first match in interface-then-route order; have4/have6 stop later matches
// from replacing it. IPv6 takes the first ipv6-address, else the first prefix assignment's local
// address, and with neither that family stays empty. The loop ends early only when both families
// are found.
DefaultInterfaces OutboundInterfacesOf(const ubusNetworkInterfaceDump& dump) {
  DefaultInterfaces out;
  bool have4 = false, have6 = false;
  for (const auto& i : dump.interface) {
    for (const auto& r : i.route) {
      if (!have4 && MainTable(i.ip4table) && IsV4Default(r) && !i.ipv4Address.empty()) {
        out.ipv4 = Fill(i, i.ipv4Address.front(), r);
        have4 = true;
      }
      if (!have6 && MainTable(i.ip6table) && IsV6Default(r)) {
        const ubusNetworkInterfaceAddress* a = nullptr;
        if (!i.ipv6Address.empty()) {
          a = &i.ipv6Address.front();
        } else if (!i.ipv6PrefixAssignment.empty() && i.ipv6PrefixAssignment.front().localAddress) {
          a = &*i.ipv6PrefixAssignment.front().localAddress;
        }
        if (a != nullptr) {
          out.ipv6 = Fill(i, *a, r);
          have6 = true;
        }
      }
    }
    if (have4 && have6) break;
  }
  return out;
}

// Unlike OutboundInterfacesOf, this ignores ip4table/ip6table and the prefix-assignment fallback.
// An interface whose v6 default route is listed before its v4 one gives its IPv6 address.
DefaultInterface OutboundInterfaceOf(const ubusNetworkInterfaceDump& dump) {
  for (const auto& i : dump.interface) {
    for (const auto& r : i.route) {
      if (IsV4Default(r) && !i.ipv4Address.empty()) return Fill(i, i.ipv4Address.front(), r);
      if (IsV6Default(r) && !i.ipv6Address.empty()) return Fill(i, i.ipv6Address.front(), r);
    }
  }
  // With no match, only the two names are set: no address, gateway or DNS.
  DefaultInterface d;
  d.interfaceName = "wan";
  d.deviceName = "eth0";
  return d;
}

Result<DefaultInterfaces> outboundInterfaces() {
  auto dump = ReadDump();
  if (!dump) return Fail(dump.error());
  return OutboundInterfacesOf(*dump);
}

Result<DefaultInterface> outboundInterface() {
  auto dump = ReadDump();
  if (!dump) return Fail(dump.error());
  return OutboundInterfaceOf(*dump);
}

Result<std::string> ubusLanStatusText(const Context& ctx) {
  // Several readers of one request (the static list, the prefixes, the
  // gateway state, the router context) ask for it; the request's memo, when
  // it has one, lets the first ask ubus.
  return ReadOncePerRequest<Result<std::string>>(ctx, "ubus call network.interface.lan status",
                                                 [&] { return exec::UbusOutput(ctx, "network.interface.lan status"); });
}

// lanAddr comes from the first IPv4 address and stays empty without one. A decode failure returns
// the error and no partial record.
Result<ubusLanStatus> ubusGetLanStatus(const Context& ctx) {
  ubusLanStatus st;
  Result<std::string> text = ubusLanStatusText(ctx);
  if (!text) return Fail(text.error());
  if (auto s = json::Decode(*text, st.network); !s) return Fail(s.error());
  if (!st.network.ipv4Address.empty()) st.lanAddr = st.network.ipv4Address.front().address;
  // Only the first route counts.
  if (!st.network.route.empty() && IsV4Default(st.network.route.front())) {
    st.isDefaultGateway = true;
    st.nexthop = st.network.route.front().nexthop;
  }
  return st;
}

Status FromJSON(const json::Value& v, ubusNetworkInterfaceRoute& r) {
  json::ObjectReader in(v);
  in.Get("nexthop", r.nexthop).Get("target", r.target).Get("mask", r.mask).Get("source", r.source);
  return in.status();
}

Status FromJSON(const json::Value& v, ubusNetworkInterfaceAddress& r) {
  json::ObjectReader in(v);
  in.Get("address", r.address).Get("mask", r.mask);
  return in.status();
}

Status FromJSON(const json::Value& v, ubusIPV6PrefixAssignment& r) {
  json::ObjectReader in(v);
  in.Get("address", r.address).Get("mask", r.mask).Get("local-address", r.localAddress);
  return in.status();
}

// The free-form data object is stored as its JSON text. A null value leaves r.data unchanged, and
// a failed encode stores "".
Status FromJSON(const json::Value& v, ubusNetworkInterface& r) {
  json::ObjectReader in(v);
  json::Value data;
  in.Get("interface", r.interface)
      .Get("route", r.route)
      .Get("device", r.device)
      .Get("proto", r.proto)
      .Get("l3_device", r.l3Device)
      .Get("ipv4-address", r.ipv4Address)
      .Get("dns-server", r.dnsServer)
      .Get("ipv6-address", r.ipv6Address)
      .Get("ipv6-prefix-assignment", r.ipv6PrefixAssignment)
      .Get("uptime", r.uptime)
      .Get("ip4table", r.ip4table)
      .Get("ip6table", r.ip6table)
      .Get("data", data);
  if (!data.is_null()) r.data = json::Encode(data).value_or("");
  return in.status();
}

Status FromJSON(const json::Value& v, ubusNetworkInterfaceDump& r) {
  json::ObjectReader in(v);
  in.Get("interface", r.interface);
  return in.status();
}

}  // namespace tl::net
