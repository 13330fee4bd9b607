/*
 * Turns a status read into the JSON reply and adds the online state. GetNetworkStatus asks the
 * reader, and buildResult copies the snapshot and DNS settings into the result. When a checker is
 * present, it gets the result's IPv4 address, gateway and DNS list and produces the networkInfo
 * text. Only when asked, and only after a state other than detecting or failed, does the marker
 * record the finished setup. NetworkStatus wires the router's own reader, checker wrapper and
 * marker into a fresh Service on every call.
 */
#include "netstatus/status.h"

#include "json/record.h"
#include "net/format.h"

namespace tl::netstatus {

void to_json(json::Value& v, const NetworkStatusResponseResult& r) {
  json::ObjectWriter w(v);
  // dnsList is the one field written even when empty, as JSON null, so the key is always present;
  // the other fields go through OmitEmpty.
  w.OmitEmpty("defaultInterface", r.default_interface);
  if (r.dns_list.empty()) {
    w.Field("dnsList", json::Value(nullptr));
  } else {
    w.Field("dnsList", r.dns_list);
  }
  w.OmitEmpty("dnsProto", r.dns_proto)
      .OmitEmpty("gateway", r.gateway)
      .OmitEmpty("ipv4addr", r.ipv4addr)
      .OmitEmpty("ipv4mask", r.ipv4mask)
      .OmitEmpty("ipv6addr", r.ipv6addr)
      .OmitEmpty("networkInfo", r.network_info)
      .OmitEmpty("proto", r.proto)
      .OmitEmpty("uptime", r.uptime)
      .OmitEmpty("uptimeStamp", r.uptime_stamp);
}

NetworkStatusResponseResult buildResult(const StatusRead& read) {
  NetworkStatusResponseResult r;
  r.default_interface = read.snapshot.resolved_if_name;
  r.dns_list = read.dns.dns_list;
  r.dns_proto = read.dns.proto;
  r.ipv6addr = read.snapshot.ipv6_addr;
  // Without an IPv4 snapshot the address, mask, protocol, gateway and uptime stay empty or zero.
  if (const auto& v4 = read.snapshot.ipv4) {
    r.ipv4addr = v4->address;
    r.ipv4mask = static_cast<int32_t>(v4->mask);
    r.proto = v4->proto;
    r.gateway = v4->gateway;
    // An uptime of 0 leaves both uptime fields empty; e.g. 3600 sets uptime_stamp to 3600 and
    // uptime to SecondsToHuman(3600).
    if (v4->uptime_seconds > 0) {
      r.uptime_stamp = v4->uptime_seconds;
      r.uptime = net::SecondsToHuman(v4->uptime_seconds);
    }
  }
  return r;
}

Result<NetworkStatusResponse> Service::GetNetworkStatus(const Context& ctx, bool mark_setup) {
  Result<StatusRead> read = reader_->Read(ctx);
  if (!read) return Fail(read.error());
  NetworkStatusResponse reply;
  reply.result = buildResult(*read);
  NetworkStatusResponseResult& r = *reply.result;
  // The checker runs after buildResult because it is fed the result's own address, gateway and DNS
  // list, and its error fails the whole reply. With no checker, network_info stays empty and setup
  // is never marked.
  if (checker_) {
    Result<std::string> state = checker_->GetStatus(r.ipv4addr, r.gateway, r.dns_list);
    if (!state) return Fail(state.error());
    r.network_info = *state;
    if (mark_setup && marker_ && r.network_info != OnlineStatusText(kNetDetecting) &&
        r.network_info != OnlineStatusText(kNetFailed)) {
      marker_->MarkSetupFinish(ctx);
    }
  }
  return reply;
}

Result<std::string> defaultNetworkOnlineStatusChecker::GetStatus(const std::string& ip, const std::string& gateway,
                                                                  const std::vector<std::string>& dns) {
  // With no back-end checker the detecting text is returned and nothing is started.
  if (checker_ == nullptr) return std::string(OnlineStatusText(kNetDetecting));
  return std::string(OnlineStatusText(checker_->GetStatus(ip, gateway, dns)));
}

void defaultNetworkSetupMarker::MarkSetupFinish(const Context& ctx) { markSetupFinish(ctx); }

Result<NetworkStatusResponse> NetworkStatus(const Context& ctx, NetworkOnlineChecker* checker, bool mark_setup) {
  Service svc(std::make_shared<defaultNetworkStatusReader>(),
              std::make_shared<defaultNetworkOnlineStatusChecker>(checker),
              std::make_shared<defaultNetworkSetupMarker>());
  return svc.GetNetworkStatus(ctx, mark_setup);
}

}  // namespace tl::netstatus
