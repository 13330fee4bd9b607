/*
 * Maps each LAN control HTTP row to a serve function that reads its input (a query value, a JSON
 * body, or nothing), calls the matching Backend method and boxes that method's reply into a
 * generic JSON value. A body that does not decode is answered in one of three ways:
 * first-generation rows return the decoder's own error as a failure; most second-generation rows
 * answer a fresh reply whose result holds a validation_failed refusal; and a few rows build their
 * own refusal or envelope. The fixed 65-row kRoutes table holds each row's number, method, path,
 * name, flag and functions. RouteTable exposes that table, and RegisterRoutes walks it once,
 * joining kRoutePrefix to each path. It registers either a text handler with its own snapshot
 * cache or a plain JSON handler, and each handler keeps a pointer to the Backend it was given.
 */
#include "modules/lancontrol/routes.h"

#include <array>
#include <memory>
#include <string>

#include "devices/network_audit.h"
#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

// ---- how a row reads its input and hands the reply back ----

// The reply as a generic value; an absent reply is null, as the wrapper
// writes it.
template <class T>
Result<json::Value> Boxed(Result<std::shared_ptr<const T>> r) {
  // A back-end error is passed on unchanged before the pointer is looked at, so a failed call
  // never reaches the dereference below.
  if (!r) return Fail(r.error());
  // A null shared pointer is a valid reply, not a failure. For example, a back end returning
  // nullptr gives the JSON value null, and the row still succeeds.
  return *r ? json::ToValue(**r) : json::Value(nullptr);
}
using httpapi::Boxed;

// The body as one JSON value into a fresh record: unknown keys ignored,
// missing keys left at their zero values, nothing after the first value read.
// Empty or malformed text, or a value of the wrong type for a key, is a
// decode failure, carrying the decoder's own text (the first generation's
// error; a second-generation row answers its own reply instead).
template <class T>
Result<T> DecodeBody(const httpapi::Request& r) {
  // Value-initialised, so each key the body leaves out keeps its zero value (an empty string,
  // false or 0) and no field is left indeterminate.
  T req{};
  // The decoder's status becomes the Result's error. Rows that return Fail(req.error()) hand its
  // text straight to the client.
  if (Status s = json::Decode(r.body, req, json::Mode::kFirstValue); !s) return Fail(s.error());
  return req;
}

// The usual second-generation decode-failure reply: a new reply whose result
// carries only "error" = {"validation_failed", message}; status 200.
template <class Reply>
Result<json::Value> DecodeFailure(std::string_view message) {
  // A fresh reply, so every field except the error keeps its default. Lists that the record always
  // writes therefore come out empty rather than absent.
  Reply out{};
  // emplace creates the result object first. Without it the optional result would be empty and the
  // refusal would have nowhere to live.
  out.result.emplace().error = journal::Refusal(journal::kCodeValidationFailed, message);
  return json::ToValue(out);
}

// A row that decodes the body into the request its back-end call takes and
// answers that call's reply; a body that does not decode is answered
// `failure(message)` and the back end is not called.
template <class Req, class Reply>
Result<json::Value> DecodeAndCall(Backend& b, const Context& ctx, httpapi::Request& r,
                                  Result<Reply> (Backend::*call)(const Context&, const Req&),
                                  Result<json::Value> (*failure)(std::string_view), std::string_view message) {
  // The request is decoded into the exact type the member-function pointer takes, so Req is
  // deduced from the Backend method and needs no explicit template argument.
  auto req = DecodeBody<Req>(r);
  // The decoder's own text is dropped here and the fixed message replaces it. The back end is
  // never handed a partly decoded request.
  if (!req) return failure(message);
  // Calls through the member-function pointer, so this single template serves every Backend method
  // with the (Context, Req) shape.
  return Boxed((b.*call)(ctx, *req));
}

// The device policy's failure replies carry the -1 envelope.
Result<json::Value> DevicePolicyDecodeFailure(std::string_view message) {
  DevicePolicyResponse out;
  // The envelope reports the failure as success -1 with scope "device_policy" and the message as
  // its error text.
  out.envelope = {.error = std::string(message), .scope = "device_policy", .success = -1};
  // The result carries the same message as a validation refusal, so both the envelope and the
  // result report the failure.
  out.result.emplace().error = journal::Refusal(journal::kCodeValidationFailed, message);
  return json::ToValue(out);
}

// ---- the rows' serve functions, in table order ----

Result<json::Value> GetDeviceInventoryV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetDeviceInventoryV2(ctx));
}
// The list is an immutable snapshot shared until the next refresh, and no
// request input shapes the reply: its bytes are encoded once per snapshot.
Result<httpapi::JSONText> GetDeviceInventoryV2Text(Backend& b, httpapi::SnapshotReplyCache& cache,
                                                   const Context& ctx, httpapi::Request&) {
  // The list is fetched on every request, so a refreshed snapshot replaces the cached text the
  // next time this row is served.
  auto list = b.GetDeviceInventoryV2(ctx);
  if (!list) return Fail(list.error());
  // The encoder lambda captures the local result by reference, so it is only valid while this call
  // is running. The empty string is the only key used, because no request input shapes the reply.
  return cache.Text(*list, "", [&] { return json::ToValue(**list); });
}

Result<json::Value> PostDeviceInventoryV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The one body the failure envelope answers.
  auto req = DecodeBody<DeviceInventoryAddRequest>(r);
  // Unlike the DecodeAndCall rows, a bad body becomes a plain failure with a fixed message. The
  // decoder's text is discarded and no result record is built.
  if (!req) return Fail("invalid manual device request");
  return Boxed(b.PostDeviceInventoryV2(ctx, *req));
}

Result<json::Value> GetDeviceClassificationV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Whatever QueryValue returns for "deviceId" is forwarded as is. The row does no check of its
  // own on a missing or empty id.
  return Boxed(b.GetDeviceClassificationV2(ctx, httpapi::QueryValue(r, "deviceId")));
}

Result<json::Value> PostDeviceClassificationV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Classification apply uses the generic refusal reply. Its GET twin above reads the query and
  // never a body.
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceClassificationV2, DecodeFailure<DeviceClassificationResponse>,
                       "invalid classification request");
}

Result<json::Value> GetDeviceProfileV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return Boxed(b.GetDeviceProfileV2(ctx, httpapi::QueryValue(r, "deviceId")));
}

Result<json::Value> PostDeviceProfileV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceProfileV2, DecodeFailure<DeviceProfileResponse>,
                       "invalid device profile request");
}

Result<json::Value> GetRouterContextV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The router context takes its selector from the "lan" query parameter rather than a body.
  return Boxed(b.GetRouterContextV2(ctx, httpapi::QueryValue(r, "lan")));
}

// Never reads the request.
Result<json::Value> GetSpeedsForAllDevice(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetSpeedsForAllDevice(ctx));
}

Result<json::Value> GetSpeedsForOneDevice(Backend& b, const Context& ctx, httpapi::Request& r) {
  auto req = DecodeBody<SpeedsForOneDeviceRequest>(r);
  // As a first-generation row, the failure text is the JSON decoder's message, and no reply record
  // is built.
  if (!req) return Fail(req.error());
  return Boxed(b.GetSpeedsForOneDevice(ctx, *req));
}

Result<json::Value> PostLanEnableSpeedLimit(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The whole module record is decoded, provider options included. A wrongly typed key anywhere in
  // it, even one that is not read, fails the request.
  auto req = DecodeBody<LANCtrlSpeedLimitModule>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanEnableSpeedLimit(ctx, *req));
}

// The settings' failure reply writes its two lists as null.
Result<json::Value> PostRateLimitSettingsPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Plan and apply share one message and one reply type, so a decode failure does not tell the
  // client which of the two it hit.
  return DecodeAndCall(b, ctx, r, &Backend::PostRateLimitSettingsPlanV2, DecodeFailure<RateLimitSettingsResponse>,
                       "invalid rate limit settings request");
}

Result<json::Value> PostRateLimitSettingsApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostRateLimitSettingsApplyV2, DecodeFailure<RateLimitSettingsResponse>,
                       "invalid rate limit settings request");
}

Result<json::Value> GetLanListDevices(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanListDevices(ctx));
}

Result<json::Value> PostLanDhcpTagsConfig(Backend& b, const Context& ctx, httpapi::Request& r) {
  // "dhcpOption" must decode as an array of strings; any other JSON type there is a decode
  // failure.
  auto req = DecodeBody<LANCtrlDhcpTagConfigRequest>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanDhcpTagsConfig(ctx, *req));
}

Result<json::Value> PostLanDhcpGatewayConfig(Backend& b, const Context& ctx, httpapi::Request& r) {
  // An empty object {} decodes here and is forwarded with dhcpEnabled false and an empty gateway.
  auto req = DecodeBody<LANCtrlDhcpGatewayConfigRequest>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanDhcpGatewayConfig(ctx, *req));
}

Result<json::Value> PostLanStaticDeviceConfig(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The static assignment record is the same type the listing rows return, so a body shaped like a
  // listed entry decodes here.
  auto req = DecodeBody<LANStaticAssigned>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanStaticDeviceConfig(ctx, *req));
}

Result<json::Value> PostLanSpeedLimitConfig(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Takes one speed-limit item, the same record the limited-devices listing returns.
  auto req = DecodeBody<LANCtrlSpeedLimitItem>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanSpeedLimitConfig(ctx, *req));
}

Result<json::Value> PostLanEnableFloatGateway(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The record is decoded in full, "installed" included, but the header notes that that key is not
  // read.
  auto req = DecodeBody<LANCtrlFloatGatewayModule>(r);
  if (!req) return Fail(req.error());
  return Boxed(b.PostLanEnableFloatGateway(ctx, *req));
}

Result<json::Value> GetLanGlobalConfigs(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanGlobalConfigs(ctx));
}

Result<json::Value> GetLanListSpeedLimitedDevices(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanListSpeedLimitedDevices(ctx));
}

Result<json::Value> GetLanListStaticDevices(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanListStaticDevices(ctx));
}

Result<json::Value> GetDeviceTrafficV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetDeviceTrafficV2(ctx));
}

Result<json::Value> GetDeviceRuntimeDiagnosticsV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetDeviceRuntimeDiagnosticsV2(ctx));
}

Result<json::Value> GetGatewayTargetsV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetGatewayTargetsV2(ctx));
}

Result<json::Value> PostGatewayAssignmentPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Assignment plan and apply each answer their own reply type when a body does not decode.
  return DecodeAndCall(b, ctx, r, &Backend::PostGatewayAssignmentPlanV2, DecodeFailure<GatewayAssignmentPlanResponse>,
                       "invalid gateway assignment request");
}

Result<json::Value> PostGatewayAssignmentApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostGatewayAssignmentApplyV2, DecodeFailure<GatewayAssignmentApplyResponse>,
                       "invalid gateway assignment request");
}

Result<json::Value> GetGatewayReferencesV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The gateway references are looked up by the "targetId" query value, passed through unchanged.
  return Boxed(b.GetGatewayReferencesV2(ctx, httpapi::QueryValue(r, "targetId")));
}

// The target plan's failure reply keeps its (zero) reference summary, which
// the plan record always writes.
Result<json::Value> PostGatewayTargetPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Plan and apply use different reply types, so their failure replies differ in shape even though
  // they share a message.
  return DecodeAndCall(b, ctx, r, &Backend::PostGatewayTargetPlanV2, DecodeFailure<GatewayTargetMutationPlanResponse>,
                       "invalid gateway target request");
}

Result<json::Value> PostGatewayTargetApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostGatewayTargetApplyV2, DecodeFailure<GatewayTargetMutationApplyResponse>,
                       "invalid gateway target request");
}

Result<json::Value> GetDeviceNetworkPolicyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The device network policy is read by "deviceId" from the query.
  return Boxed(b.GetDeviceNetworkPolicyV2(ctx, httpapi::QueryValue(r, "deviceId")));
}

Result<json::Value> PostDeviceNetworkPolicyApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceNetworkPolicyApplyV2, DecodeFailure<DeviceNetworkPolicyResponse>,
                       "invalid device network policy request");
}

// The apply, with its own arguments.
Result<json::Value> PostDeviceNetworkPolicyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Delegates to the apply row, so the unsuffixed POST path and ".../apply/" answer identically,
  // decode-failure reply included.
  return PostDeviceNetworkPolicyApplyV2(b, ctx, r);
}

// The plan's failure reply keeps its (empty) change and service lists, which
// the plan always writes.
Result<json::Value> PostDeviceNetworkPolicyPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The call is split over two lines only for width; it follows the same DecodeAndCall pattern as
  // the other rows.
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceNetworkPolicyPlanV2,
                       DecodeFailure<DeviceNetworkPolicyPlanResponse>, "invalid device network policy request");
}

// The plan's failure reply keeps its (empty) change and service lists, which
// the plan always writes.
Result<json::Value> PostDeviceRestrictionsPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceRestrictionsPlanV2, DecodeFailure<DeviceRestrictionPlanResponse>,
                       "invalid device restrictions request");
}

Result<json::Value> PostDeviceRestrictionsApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // This row answers the device-policy envelope failure instead of DecodeFailure, so its failure
  // matches PostDevicePolicyV2's rather than that of its restriction plan twin.
  return DecodeAndCall(b, ctx, r, &Backend::PostDeviceRestrictionsApplyV2, DevicePolicyDecodeFailure,
                       "invalid device restrictions request");
}

Result<json::Value> GetFloatingGatewayV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetFloatingGatewayV2(ctx));
}

Result<json::Value> PostFloatingGatewayPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Floating-gateway plan and apply share one reply type, so their decode failures are identical.
  return DecodeAndCall(b, ctx, r, &Backend::PostFloatingGatewayPlanV2, DecodeFailure<FloatingGatewayResponse>,
                       "invalid floating gateway request");
}

Result<json::Value> PostFloatingGatewayApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostFloatingGatewayApplyV2, DecodeFailure<FloatingGatewayResponse>,
                       "invalid floating gateway request");
}

Result<json::Value> GetFloatingGatewayDrillPlanV2(Backend& b, const Context& ctx, httpapi::Request&) {
  // The drill plan takes no input and is read fresh on each request.
  return Boxed(b.GetFloatingGatewayDrillPlanV2(ctx));
}

Result<json::Value> GetLanDHCPSettingsV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanDHCPSettingsV2(ctx));
}

// The settings' failure reply keeps its (empty) conflict and service lists,
// which the result always writes.
Result<json::Value> PostLanDHCPSettingsPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The result record always writes conflicts and reload services, so the failure shows them as
  // [].
  return DecodeAndCall(b, ctx, r, &Backend::PostLanDHCPSettingsPlanV2, DecodeFailure<LanDHCPSettingsResponse>,
                       "invalid LAN DHCP settings request");
}

Result<json::Value> PostLanDHCPSettingsApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostLanDHCPSettingsApplyV2, DecodeFailure<LanDHCPSettingsResponse>,
                       "invalid LAN DHCP settings request");
}

Result<json::Value> GetDeviceGroupsV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetDeviceGroupsV2(ctx));
}

// The failure reply writes the lists it names as empty ("events" [], not
// the null of a page without events).
Result<json::Value> PostDeviceGroupsV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  auto req = DecodeBody<DeviceGroupMutationRequest>(r);
  // A decode failure skips the back end and answers devicepolicy's own group refusal built from
  // the same validation code.
  if (!req)
    return json::ToValue(
        devicepolicy::DeviceGroupsRefusal(journal::kCodeValidationFailed, "invalid device group request"));
  return Boxed(b.PostDeviceGroupsV2(ctx, *req));
}

Result<json::Value> GetTrafficInsightsV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return Boxed(b.GetTrafficInsightsV2(ctx, httpapi::QueryValue(r, "deviceId"), httpapi::QueryValue(r, "range")));
}

Result<json::Value> PostTrafficQuotaV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  auto req = DecodeBody<TrafficQuotaRequest>(r);
  if (!req) {
    // The failure reply of this route keeps an empty bucket list.
    TrafficInsightsResponse out;
    // The result is created first so that the bucket list and the error below have a record to
    // live in.
    traffic::TrafficInsightsResult& res = out.result.emplace();
    // Emplacing the bucket list makes it present and empty, so it is written as [] rather than
    // left out.
    res.buckets.emplace();
    res.error = journal::Refusal(journal::kCodeValidationFailed, "invalid traffic quota request");
    return json::ToValue(out);
  }
  return Boxed(b.PostTrafficQuotaV2(ctx, *req));
}

Result<json::Value> GetAdvancedNetworkV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // An ended context fails before QueryValue or the back end runs. This is the only GET row here
  // that checks the context itself.
  if (auto err = ctx.Err()) return Fail(*err);
  return Boxed(b.GetAdvancedNetworkV2(ctx, httpapi::QueryValue(r, "deviceId")));
}

Result<json::Value> PostManagementProbeV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostManagementProbeV2, DecodeFailure<ManagementProbeResponse>,
                       "invalid management probe request");
}

Result<json::Value> PostNetworkWebhookV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The context first: an ended request reads no body.
  if (auto err = ctx.Err()) return Fail(*err);
  auto req = DecodeBody<WebhookConfig>(r);
  // The webhook refusal comes from the devices module and carries its own fixed message.
  if (!req) return json::ToValue(devices::WebhookRefusal("invalid webhook config"));
  return Boxed(b.PostNetworkWebhookV2(ctx, *req));
}

Result<json::Value> GetRateLimitMigrationPlanV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetRateLimitMigrationPlanV2(ctx));
}

Result<json::Value> PostRateLimitMigrationApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Migration apply and rollback share a reply type but use different messages, so a client can
  // tell which of the two refused the body.
  return DecodeAndCall(b, ctx, r, &Backend::PostRateLimitMigrationApplyV2, DecodeFailure<RateLimitMigrationResponse>,
                       "invalid rate limit migration request");
}

Result<json::Value> PostRateLimitMigrationRollbackV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostRateLimitMigrationRollbackV2, DecodeFailure<RateLimitMigrationResponse>,
                       "invalid rate limit rollback request");
}

Result<json::Value> GetNetworkRulesV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetNetworkRulesV2(ctx));
}

Result<json::Value> PostNetworkRulesPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostNetworkRulesPlanV2, DecodeFailure<NetworkRulesBulkResponse>,
                       "invalid network rules request");
}

Result<json::Value> PostNetworkRulesApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostNetworkRulesApplyV2, DecodeFailure<NetworkRulesBulkResponse>,
                       "invalid network rules request");
}

Result<json::Value> GetPolicyBundleV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetPolicyBundleV2(ctx));
}

// A bundle may be large: its body is read within kPolicyImportBodyLimit
// bytes and must hold exactly one value (the server's own body cap, far
// above it, comes first).
Result<json::Value> PostPolicyImportPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  PolicyImportRequest req;
  // DecodeBoundedJSON reads through the request pointer under kPolicyImportBodyLimit. Any false
  // result, whether too large, malformed or holding more than one value, gets the same bundle
  // refusal.
  if (!httpapi::DecodeBoundedJSON(&r, req, kPolicyImportBodyLimit)) {
    return DecodeFailure<PolicyBundleResponse>("invalid policy import request");
  }
  return Boxed(b.PostPolicyImportPlanV2(ctx, req));
}

Result<json::Value> PostPolicyImportApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  PolicyImportRequest req;
  // Uses the same limit as the plan row, so a bundle that passes plan is not refused by apply for
  // its size alone.
  if (!httpapi::DecodeBoundedJSON(&r, req, kPolicyImportBodyLimit)) {
    return DecodeFailure<PolicyBundleResponse>("invalid policy import request");
  }
  return Boxed(b.PostPolicyImportApplyV2(ctx, req));
}

Result<json::Value> GetLanDeviceMigrationPlanV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetLanDeviceMigrationPlanV2(ctx));
}

Result<json::Value> PostLanDeviceMigrationApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Device migration apply refuses with the migration reply; its plan above reads no input.
  return DecodeAndCall(b, ctx, r, &Backend::PostLanDeviceMigrationApplyV2, DecodeFailure<LanDeviceMigrationResponse>,
                       "invalid migration request");
}

Result<json::Value> PostCapabilityActionPlanV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  return DecodeAndCall(b, ctx, r, &Backend::PostCapabilityActionPlanV2, DecodeFailure<CapabilityActionResponse>,
                       "invalid capability action request");
}

Result<json::Value> PostCapabilityActionApplyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Capability-action apply shares its reply type and message with the plan row.
  return DecodeAndCall(b, ctx, r, &Backend::PostCapabilityActionApplyV2, DecodeFailure<CapabilityActionResponse>,
                       "invalid capability action request");
}

Result<json::Value> GetDevicePolicyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // The device policy is read by "deviceId" from the query, like the other per-device GETs.
  return Boxed(b.GetDevicePolicyV2(ctx, httpapi::QueryValue(r, "deviceId")));
}

Result<json::Value> PostDevicePolicyV2(Backend& b, const Context& ctx, httpapi::Request& r) {
  // Policy writes use the envelope-carrying failure, so a bad body is reported in the -1 envelope
  // as well as in the result.
  return DecodeAndCall(b, ctx, r, &Backend::PostDevicePolicyV2, DevicePolicyDecodeFailure, "invalid policy request");
}

Result<json::Value> GetDevicePolicyRulesV2(Backend& b, const Context& ctx, httpapi::Request&) {
  return Boxed(b.GetDevicePolicyRulesV2(ctx));
}

// Short aliases keep each table row on a single line.
constexpr RouteMethod GET = RouteMethod::kGet;
constexpr RouteMethod POST = RouteMethod::kPost;

// The size is fixed at 65. An extra initialiser fails to compile, and with fewer initialisers the
// trailing rows are value-initialised with no serve function, which RegisterRoutes skips. The row
// numbers run from 1 to 65 in table order.
constexpr std::array<Route, 65> kRoutes = {{
    {1, GET, "speedsForDevices/", "GetSpeedsForAllDevice", true, GetSpeedsForAllDevice},
    {2, POST, "speedsForOneDevice/", "GetSpeedsForOneDevice", true, GetSpeedsForOneDevice},
    {3, POST, "dhcpTagsConfig/", "PostLanDhcpTagsConfig", true, PostLanDhcpTagsConfig},
    {4, POST, "dhcpGatewayConfig/", "PostLanDhcpGatewayConfig", true, PostLanDhcpGatewayConfig},
    {5, POST, "speedLimitConfig/", "PostLanSpeedLimitConfig", true, PostLanSpeedLimitConfig},
    {6, POST, "enableSpeedLimit/", "PostLanEnableSpeedLimit", true, PostLanEnableSpeedLimit},
    {7, POST, "v2/rate-limit-settings/plan/", "PostRateLimitSettingsPlanV2", true, PostRateLimitSettingsPlanV2},
    {8, POST, "v2/rate-limit-settings/apply/", "PostRateLimitSettingsApplyV2", true, PostRateLimitSettingsApplyV2},
    {9, POST, "enableFloatGateway/", "PostLanEnableFloatGateway", true, PostLanEnableFloatGateway},
    {10, POST, "staticDeviceConfig/", "PostLanStaticDeviceConfig", true, PostLanStaticDeviceConfig},
    {11, GET, "globalConfigs/", "GetLanGlobalConfigs", false, GetLanGlobalConfigs},
    {12, GET, "listDevices/", "GetLanListDevices", false, GetLanListDevices},
    {13, GET, "v2/devices/", "GetDeviceInventoryV2", false, GetDeviceInventoryV2, GetDeviceInventoryV2Text},
    {14, POST, "v2/devices/", "PostDeviceInventoryV2", true, PostDeviceInventoryV2},
    {15, GET, "v2/device-classification/", "GetDeviceClassificationV2", true, GetDeviceClassificationV2},
    {16, POST, "v2/device-classification/", "PostDeviceClassificationV2", true, PostDeviceClassificationV2},
    {17, GET, "v2/device-profile/", "GetDeviceProfileV2", true, GetDeviceProfileV2},
    {18, POST, "v2/device-profile/", "PostDeviceProfileV2", true, PostDeviceProfileV2},
    {19, GET, "v2/device-traffic/", "GetDeviceTrafficV2", false, GetDeviceTrafficV2},
    {20, GET, "v2/device-diagnostics/", "GetDeviceRuntimeDiagnosticsV2", false, GetDeviceRuntimeDiagnosticsV2},
    {21, GET, "v2/gateway-targets/", "GetGatewayTargetsV2", false, GetGatewayTargetsV2},
    {22, POST, "v2/gateway-assignment/plan/", "PostGatewayAssignmentPlanV2", true, PostGatewayAssignmentPlanV2},
    {23, POST, "v2/gateway-assignment/apply/", "PostGatewayAssignmentApplyV2", true, PostGatewayAssignmentApplyV2},
    {24, GET, "v2/gateway-target-references/", "GetGatewayReferencesV2", true, GetGatewayReferencesV2},
    {25, POST, "v2/gateway-target/plan/", "PostGatewayTargetPlanV2", true, PostGatewayTargetPlanV2},
    {26, POST, "v2/gateway-target/apply/", "PostGatewayTargetApplyV2", true, PostGatewayTargetApplyV2},
    {27, GET, "v2/device-network-policy/", "GetDeviceNetworkPolicyV2", true, GetDeviceNetworkPolicyV2},
    {28, POST, "v2/device-network-policy/", "PostDeviceNetworkPolicyV2", true, PostDeviceNetworkPolicyV2},
    {29, POST, "v2/device-network-policy/plan/", "PostDeviceNetworkPolicyPlanV2", true,
     PostDeviceNetworkPolicyPlanV2},
    {30, POST, "v2/device-network-policy/apply/", "PostDeviceNetworkPolicyApplyV2", true,
     PostDeviceNetworkPolicyApplyV2},
    {31, POST, "v2/device-restrictions/plan/", "PostDeviceRestrictionsPlanV2", true, PostDeviceRestrictionsPlanV2},
    {32, POST, "v2/device-restrictions/apply/", "PostDeviceRestrictionsApplyV2", true, PostDeviceRestrictionsApplyV2},
    {33, GET, "v2/floating-gateway/", "GetFloatingGatewayV2", false, GetFloatingGatewayV2},
    {34, POST, "v2/floating-gateway/plan/", "PostFloatingGatewayPlanV2", true, PostFloatingGatewayPlanV2},
    {35, POST, "v2/floating-gateway/apply/", "PostFloatingGatewayApplyV2", true, PostFloatingGatewayApplyV2},
    {36, GET, "v2/floating-gateway/drill-plan/", "GetFloatingGatewayDrillPlanV2", false, GetFloatingGatewayDrillPlanV2},
    {37, GET, "v2/network-rules/", "GetNetworkRulesV2", false, GetNetworkRulesV2},
    {38, POST, "v2/network-rules/plan/", "PostNetworkRulesPlanV2", true, PostNetworkRulesPlanV2},
    {39, POST, "v2/network-rules/apply/", "PostNetworkRulesApplyV2", true, PostNetworkRulesApplyV2},
    {40, GET, "v2/migration/plan/", "GetLanDeviceMigrationPlanV2", false, GetLanDeviceMigrationPlanV2},
    {41, POST, "v2/migration/apply/", "PostLanDeviceMigrationApplyV2", true, PostLanDeviceMigrationApplyV2},
    {42, GET, "v2/rate-limit-migration/plan/", "GetRateLimitMigrationPlanV2", false, GetRateLimitMigrationPlanV2},
    {43, POST, "v2/rate-limit-migration/apply/", "PostRateLimitMigrationApplyV2", true, PostRateLimitMigrationApplyV2},
    {44, POST, "v2/rate-limit-migration/rollback/", "PostRateLimitMigrationRollbackV2", true, PostRateLimitMigrationRollbackV2},
    {45, POST, "v2/capability-action/plan/", "PostCapabilityActionPlanV2", true, PostCapabilityActionPlanV2},
    {46, POST, "v2/capability-action/apply/", "PostCapabilityActionApplyV2", true, PostCapabilityActionApplyV2},
    {47, GET, "v2/router-context/", "GetRouterContextV2", true, GetRouterContextV2},
    {48, GET, "v2/lan-dhcp-settings/", "GetLanDHCPSettingsV2", false, GetLanDHCPSettingsV2},
    {49, POST, "v2/lan-dhcp-settings/plan/", "PostLanDHCPSettingsPlanV2", true, PostLanDHCPSettingsPlanV2},
    {50, POST, "v2/lan-dhcp-settings/apply/", "PostLanDHCPSettingsApplyV2", true, PostLanDHCPSettingsApplyV2},
    {51, GET, "v2/device-groups/", "GetDeviceGroupsV2", false, GetDeviceGroupsV2},
    {52, POST, "v2/device-groups/", "PostDeviceGroupsV2", true, PostDeviceGroupsV2},
    {53, GET, "v2/traffic-insights/", "GetTrafficInsightsV2", true, GetTrafficInsightsV2},
    {54, POST, "v2/traffic-quota/", "PostTrafficQuotaV2", true, PostTrafficQuotaV2},
    {55, GET, "v2/advanced-network/", "GetAdvancedNetworkV2", true, GetAdvancedNetworkV2},
    {56, POST, "v2/management-probe/", "PostManagementProbeV2", true, PostManagementProbeV2},
    {57, POST, "v2/network-webhook/", "PostNetworkWebhookV2", true, PostNetworkWebhookV2},
    {58, GET, "v2/policy-bundle/", "GetPolicyBundleV2", false, GetPolicyBundleV2},
    {59, POST, "v2/policy-import/plan/", "PostPolicyImportPlanV2", true, PostPolicyImportPlanV2},
    {60, POST, "v2/policy-import/apply/", "PostPolicyImportApplyV2", true, PostPolicyImportApplyV2},
    {61, GET, "v2/device-policy/", "GetDevicePolicyV2", true, GetDevicePolicyV2},
    {62, POST, "v2/device-policy/", "PostDevicePolicyV2", true, PostDevicePolicyV2},
    {63, GET, "v2/device-policy/rules/", "GetDevicePolicyRulesV2", false, GetDevicePolicyRulesV2},
    {64, GET, "listStaticDevices/", "GetLanListStaticDevices", false, GetLanListStaticDevices},
    {65, GET, "listSpeedLimitedDevices/", "GetLanListSpeedLimitedDevices", false, GetLanListSpeedLimitedDevices},
}};

}  // namespace

// The span views the static table, so it stays valid for the whole program, and callers can list
// the rows without registering them.
std::span<const Route> RouteTable() { return kRoutes; }

void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Each handler keeps a copy of this pointer rather than of the Backend. The Backend passed in
  // must therefore outlive every handler the router holds.
  Backend* backend = &b;
  for (const Route& route : kRoutes) {
    // A row without a serve function gets no handler, even if it has a text function, because this
    // check comes first.
    if (route.serve == nullptr) continue;
    // The full path is the prefix followed by the row's path. For example, "listDevices/" is
    // registered as kRoutePrefix + "listDevices/".
    std::string path = std::string(kRoutePrefix) + std::string(route.path);
    // Rows with a text function (only row 13 in the table) are registered through
    // RegisterJSONText, and their value-returning serve function is not registered for HTTP.
    if (RouteServeText serve_text = route.serve_text) {
      // One cache per text row, owned by that row's handler through the captured shared_ptr and
      // shared by all of its requests.
      auto cache = std::make_shared<httpapi::SnapshotReplyCache>();
      // Any method other than kGet is registered as "POST", which matches the two values this
      // table uses.
      httpapi::RegisterJSONText(router, route.method == RouteMethod::kGet ? "GET" : "POST", path,
                                [backend, cache, serve_text](const Context& ctx, httpapi::Request& r) {
                                  return serve_text(*backend, *cache, ctx, r);
                                });
      // Skips the plain registration below, so a text row is never registered twice on the same
      // path.
      continue;
    }
    // Copies the function pointer out of the row, so the lambda captures a plain value instead of
    // referring to the loop variable.
    RouteServe serve = route.serve;
    // The handler adapts the table's three-argument serve function to the router's (Context,
    // Request) shape by supplying the captured Backend.
    httpapi::JSONHandler h = [backend, serve](const Context& ctx, httpapi::Request& r) {
      return serve(*backend, ctx, r);
    };
    // GET and POST rows go through separate registration calls; no other method is registered
    // here.
    if (route.method == RouteMethod::kGet) {
      httpapi::GetJSON(router, path, std::move(h));
    } else {
      httpapi::PostJSON(router, path, std::move(h));
    }
  }
}

}  // namespace tl::lancontrol
