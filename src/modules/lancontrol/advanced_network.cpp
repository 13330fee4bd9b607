/*
 * Runs the LAN management probe and builds the advanced network view. Probe first passes the
 * request through ValidateTarget (cheap shape checks, then the inventory lookup), then waits for
 * one of the slots guarded by mu_ and slot_freed_, sends a single HEAD request through the
 * module's client under its own time-out, frees the slot and shapes the reply.
 * AdvancedCapabilities builds a fixed capability map, and Status joins it to the audit log's
 * recent events, reading the Bandix state anew on each call.
 */
#include "modules/lancontrol/advanced_network.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "journal/staged_apply.h"

namespace tl::lancontrol {
namespace {

// ValidateTarget searches this list for the request's port, so any other port, such as 22 or 8000,
// is refused before any inventory read.
constexpr std::array<int64_t, 4> kProbePorts = {80, 443, 8080, 8443};
// Every failed client call gets this same text, so the client's own error is not passed on to the
// reply.
constexpr std::string_view kUnreachable = "management interface did not respond within the safe timeout";

// 10/8, 172.16/12, 192.168/16 and fc00::/7, or link-local unicast
// (169.254/16, fe80::/10); mapped IPv4 addresses count as IPv4.
bool PrivateOrLinkLocal(const net::IPAddress& parsed) {
  net::IPAddress a = parsed.Unmap();
  const auto& b = a.bytes;
  if (a.family == 4) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  // Masking the low bit accepts both 0xfc and 0xfd as the first byte, which covers fc00::/7.
  return (b[0] & 0xfe) == 0xfc || a.IsLinkLocalUnicast();
}

// duration_cast truncates, so 1999.7 ms reports as 1999.
int64_t WholeMilliseconds(MonoTime::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

ManagementProbeResponse ManagementProbeFailure(std::string_view code, std::string_view message) {
  ManagementProbeResponse out;
  // Only error is set; every other result field keeps its default.
  out.result.emplace().error = journal::Refusal(code, message);
  return out;
}

std::shared_ptr<const net::HttpClient> NewManagementProbeClient() {
  // The 2 s limit becomes 2000 ms and is used both as the overall time-out and as the connect
  // time-out.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kManagementProbeTimeout);
  return std::make_shared<const net::HttpClient>(net::HttpClientOptions{
      .timeout = limit,
      .connect_timeout = limit,
      .follow_redirects = false,
      .use_proxy = false,
      .verify_tls = false,
      .scope_interface = kManagementProbeScopeInterface,
  });
}

// ---- management probe ----

ManagementProbeModule::ManagementProbeModule(std::shared_ptr<devices::DeviceInventorySnapshotter> inventory,
                                             std::shared_ptr<ports::AuditRecorder> audit,
                                             ManagementProbeOptions options)
    : inventory_(std::move(inventory)),
      audit_(std::move(audit)),
      clock_(std::move(options.clock)),
      client_(options.client ? std::move(options.client) : NewManagementProbeClient()),
      slots_(std::max(options.slots, 1)),
      timeout_(options.timeout) {}

// The address is canonicalised on both sides, so different spellings of the same address match.
// The device id must match exactly, and an empty snapshot or empty canonical form ends in the
// ownership refusal.
Result<net::IPAddress> ManagementProbeModule::ValidateTarget(const Context& ctx, const ManagementProbeRequest* req) {
  if (req == nullptr || TrimSpace(req->device_id).empty()) return Fail("deviceId is required");
  if (req->scheme != "http" && req->scheme != "https") return Fail("scheme must be http or https");
  if (std::find(kProbePorts.begin(), kProbePorts.end(), req->port) == kProbePorts.end()) {
    return Fail("port is not in the management probe allowlist");
  }
  std::optional<net::IPAddress> addr = net::ParseIPAddress(TrimSpace(req->address));
  if (!addr || !PrivateOrLinkLocal(*addr)) return Fail("address must be a private LAN IP");
  if (!inventory_) return Fail("device inventory is unavailable");
  Result<devices::InventoryList> list = inventory_->Snapshot(ctx);
  if (!list) return Fail(list.error());
  const std::string want = net::CanonicalInventoryAddress(addr->String());
  if (*list && (*list)->result && !want.empty()) {
    for (const devices::DeviceInventoryItem& d : (*list)->result->devices) {
      // The id as sent: no trimming, case counts.
      if (d.device_id != req->device_id) continue;
      for (const devices::DeviceInventoryAddress& a : d.addresses.current) {
        if (net::CanonicalInventoryAddress(a.address) == want) return *addr;
      }
    }
  }
  return Fail("address is not currently owned by this device");
}

bool ManagementProbeModule::TakeSlot(const Context& ctx) {
  std::unique_lock lk(mu_);
  // If the context ends before a slot frees, busy_ is left unchanged, so the caller must not call
  // FreeSlot.
  if (!ctx.Wait(slot_freed_, lk, [this] { return busy_ < slots_; })) return false;
  ++busy_;
  return true;
}

void ManagementProbeModule::FreeSlot() {
  {
    std::lock_guard lk(mu_);
    --busy_;
  }
  // The notify comes after the unlock; one slot freed wakes one waiter.
  slot_freed_.notify_one();
}

Result<ManagementProbeResponse> ManagementProbeModule::Probe(const Context& ctx, const ManagementProbeRequest* req) {
  const MonoTime start = clock_.Mono();
  Result<net::IPAddress> target = ValidateTarget(ctx, req);
  // A validation refusal is returned as a reply with a code. It comes before TakeSlot, so refused
  // requests never hold a slot.
  if (!target) return ManagementProbeFailure(journal::kCodeValidationFailed, target.error().text());
  if (!TakeSlot(ctx)) return Fail(ctx.Err().value_or(Error("context canceled")));

  std::string host = target->String();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url = req->scheme + "://" + host + ":" + std::to_string(req->port) + "/";

  net::HttpRequest head;
  head.method = "HEAD";
  head.url = url;
  Result<net::HttpResponse> reply;
  {
    // The probe's context is derived from the caller's, so cancelling the caller's context also
    // ends the request. Cancel then releases the time-out right away.
    Context probe_ctx = Context::WithTimeout(ctx, std::chrono::duration_cast<MonoTime::duration>(timeout_));
    reply = client_->Do(probe_ctx, head);
    probe_ctx.Cancel();
  }
  // Every path that took a slot passes here, and the slot is freed before the reply is built.
  FreeSlot();

  ManagementProbeResponse out;
  ManagementProbeResult& res = out.result.emplace();
  res.url = url;
  // start was taken before validation, so the reported duration includes the inventory read and
  // any wait for a slot.
  res.duration_ms = WholeMilliseconds(clock_.Mono() - start);
  if (!reply) {
    res.error = journal::Refusal("unreachable", kUnreachable);
    return out;
  }
  // Any HTTP status counts as reachable, for example 401 or 404, and only reachable probes are
  // audited.
  res.reachable = true;
  res.status_code = reply->status;
  if (audit_) audit_->Record(ctx, req->device_id, "management_probe", "probe", "success", "");
  return out;
}

// ---- advanced network view ----

std::map<std::string, AdvancedCapability> AdvancedCapabilities(const traffic::TrafficInsightsCapability& bandix) {
  std::map<std::string, AdvancedCapability> m;
  // connection_insights is the only entry that depends on the Bandix state; every other entry is
  // fixed.
  if (bandix.state == "not_installed") {
    m["connection_insights"] = {"not_installed", bandix.reason,
                                "Optional Bandix adapter; not shown in the default device columns."};
  } else {
    m["connection_insights"] = {
        "unsupported", "adapter_contract_not_verified",
        "Bandix was detected, but this firmware has not enabled a verified connection-insights adapter."};
  }
  m["ipv6_reservation"] = {"unsupported", "firmware_contract_not_verified",
                           "IPv6 devices remain visible; no unsupported reservation control is exposed."};
  m["dns_insights"] = {"unsupported", "dns_privacy_default",
                       "DNS names are private and are not collected or recorded by default."};
  m["management_probe"] = {"available", "",
                           "LAN inventory addresses only; ports 80, 443, 8080 and 8443; four concurrent probes."};
  m["segmentation"] = {"unsupported", "segmentation_adapter_not_installed",
                       "Guest and IoT segmentation is independent from DHCP gateway assignment."};
  m["multi_wan"] = {"unsupported", "multi_wan_adapter_not_installed",
                    "Multi-WAN policy routing is independent from DHCP gateway assignment."};
  m["identification_updates"] = {
      "available", "built_in_rules_only",
      "Built-in source is rollback-safe; remote rule updates require a signed source contract."};
  return m;
}

AdvancedNetworkModule::AdvancedNetworkModule(std::shared_ptr<devices::DeviceInventoryModule> inventory,
                                             std::shared_ptr<devicepolicy::DeviceGroupModule> groups,
                                             std::shared_ptr<traffic::TrafficInsightsModule> insights,
                                             std::shared_ptr<devices::NetworkAuditModule> audit,
                                             AdvancedNetworkOptions options)
    : audit_(audit),
      files_(std::move(options.files)),
      management_(std::move(inventory), audit, std::move(options.probe)),
      bundles_(std::move(groups), std::move(insights), std::move(audit), std::move(options.bundle_clock)) {}

Result<AdvancedNetworkResponse> AdvancedNetworkModule::Status(std::string_view device_id) {
  if (!audit_) return Fail("network audit log is unavailable");
  Result<AdvancedNetworkResponse> out = audit_->List(device_id, kAdvancedNetworkEventCount);
  if (!out) return out;
  // Capabilities are added only when the audit log's reply holds a result; an error or an empty
  // reply is returned unchanged.
  if (out->result) {
    out->result->capabilities = AdvancedCapabilities(traffic::ReadTrafficInsightsCapabilities(files_).bandix);
  }
  return out;
}

}  // namespace tl::lancontrol
