// DDNS and remote access of the setup guide: a DDNS account per address
// family written into the DDNS client's configuration (package "ddns") and
// the client started, the domains in use, the remote-access service enabled
// with a token and its address stored, its device id. Every use case is built
// for one request over its ports and dropped.
//
//   GuideDDNSService ddns(reader, writer);
//   ddns.Update(ctx, sid, "me.example.net", "ipv4", "pw", "oray", "me");  // {"success":0}
//
// A write whose `uci` line fails stops there: nothing after it runs, and the
// section it wrote is reverted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "modules/guideddns/records.h"

namespace tl::guideddns {

using Commands = std::vector<std::string>;

// Settings (tessalune "settings" options) and their defaults.
struct DdnsSettings {
  std::string oray_service, dnspod_service, ali_service;  // ddns-scripts service names
  std::string ipv4_check_url, ipv6_check_url;             // public-address checks
  std::string remvix_prefix, remvix_domain;               // the generated remote-access host
};
DdnsSettings CurrentDdnsSettings();

struct GuideDDNSInterfaceSnapshot {
  std::string interface_name, device_name, ip, gateway, proto;
  std::vector<std::string> dns;
};
struct GuideDDNSOutboundSnapshot {
  std::optional<GuideDDNSInterfaceSnapshot> ipv4, ipv6;
};
struct GuideDDNSInterfaceState {
  std::string interface_name;
  std::string ip;
  bool is_public = false;
};
struct GuideDDNSRuntime {
  std::string section;    // myddns_ipv4 / myddns_ipv6
  std::string use_ipv6;   // "0" / "1"
  std::string interface;  // the logical interface
  bool from_interface = false;
  std::string check_url;  // empty when from_interface
};

// "IPVersion参数错误<text>" for anything but "ipv4" / "ipv6" with its state.
Result<GuideDDNSRuntime> ResolveGuideDDNSRuntime(const std::string& ip_version,
                                                 const std::optional<GuideDDNSInterfaceState>& v4,
                                                 const std::optional<GuideDDNSInterfaceState>& v6,
                                                 const DdnsSettings& settings);
// The sixteen rows in order, then "uci commit ddns"; every option-and-value
// argument one single-quoted word.
Commands BuildGuideDDNSApplyCommands(const std::string& section, const std::string& use_ipv6,
                                     const std::string& service_name, const std::string& domain,
                                     const std::string& user_name, const std::string& password,
                                     const std::string& interface, bool from_interface, const std::string& check_url);

struct GuideDDNSStatusSnapshot {
  std::string ipv4_domain, ipv6_domain, remvix_domain;
};

class GuideDDNSReader {
 public:
  virtual ~GuideDDNSReader() = default;
  virtual bool IsPublicIPv4(const std::string& ip) = 0;
  virtual bool IsPublicIPv6(const std::string& ip) = 0;
  // Whether the web session holds staged "ddns" changes.
  virtual Result<bool> ReadDDNSPendingChanges(const Context& ctx, const std::string& session_id) = 0;
  virtual Result<GuideDDNSOutboundSnapshot> ReadOutboundInterfaces(const Context& ctx) = 0;
};

class GuideDDNSWriter {
 public:
  virtual ~GuideDDNSWriter() = default;
  // Stops at the first failing line and reverts ddns.<section>.
  virtual Status ApplyDDNSConfig(const Context& ctx, const std::string& section, const Commands& commands) = 0;
  // Standard error of the failing run with its error.
  virtual Result<std::string> EnableRemvix(const Context& ctx, const std::string& token) = 0;
  virtual Status StartDDNSService(const Context& ctx, const std::string& section) = 0;
  virtual Result<std::string> UpdateRemvixAddress(const Context& ctx, const std::string& address) = 0;
};

// A failed remvix run: its standard error text rides in the detail.
struct StderrDetail : ErrorDetail {
  explicit StderrDetail(std::string s) : err(std::move(s)) {}
  std::string err;
};

class GuideStatusReadsReader {
 public:
  virtual ~GuideStatusReadsReader() = default;
  virtual Result<GuideDDNSStatusSnapshot> ReadDDNSStatus(const Context& ctx) = 0;
  // The device id (line feeds trimmed); "" when the command fails.
  virtual std::string ReadRemvixDeviceID(const Context& ctx) = 0;
};

class GuideDDNSService {
 public:
  GuideDDNSService(GuideDDNSReader& r, GuideDDNSWriter& w, DdnsSettings s)
      : reader_(r), writer_(w), settings_(std::move(s)) {}
  Result<json::SDKNormalResponse> Update(const Context& ctx, const std::string& session_id, const std::string& domain,
                                         const std::string& ip_version, const std::string& password,
                                         const std::string& service_name, const std::string& user_name);

 private:
  GuideDDNSReader& reader_;
  GuideDDNSWriter& writer_;
  DdnsSettings settings_;
};

// Enable: "remvix启动失败<stderr>"; UpdateAddress: "remvix地址信息保存失败<stderr>".
class GuideRemvixService {
 public:
  explicit GuideRemvixService(GuideDDNSWriter& w) : writer_(w) {}
  Result<json::SDKNormalResponse> Enable(const Context& ctx, const std::string& token);
  Result<json::SDKNormalResponse> UpdateAddress(const Context& ctx, const std::string& address);

 private:
  GuideDDNSWriter& writer_;
};

class GuideDDNSStatusService {
 public:
  explicit GuideDDNSStatusService(GuideStatusReadsReader& r) : reader_(r) {}
  Result<GuideDdnsResponseResult> Get(const Context& ctx);
  // {"deviceId", "netAddr":"127.0.0.1"}.
  Result<GuideRemvixConfigResponseResult> GetRemvixConfig(const Context& ctx);

 private:
  GuideStatusReadsReader& reader_;
};

struct GuideDDNSPorts {
  std::unique_ptr<GuideDDNSReader> reader;
  std::unique_ptr<GuideDDNSWriter> writer;
  std::unique_ptr<GuideStatusReadsReader> status;
};
// The router's own.
GuideDDNSPorts NewDefaultGuideDDNSPorts();

}  // namespace tl::guideddns
