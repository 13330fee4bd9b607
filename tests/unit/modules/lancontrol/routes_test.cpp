/*
 * Tests the LAN-control route table and how its rows behave once registered on an HTTP router. A
 * fake backend counts each operation call by name and records the key input it was handed,
 * returning empty replies, or fixed failures for chosen inputs. RouteTable is checked for its
 * shape: row count, numbering, unique method/path pairs and operation names, and how many rows are
 * GET or v2. The RoutesTest fixture registers every row and drives requests through the router
 * with a session header. These tests check the session check, each row's decode-failure reply,
 * that each row reaches only its own operation, query and body handling, failure envelopes, the
 * router's handling of method and path, and how shared inventory snapshots are encoded.
 */
#include "modules/lancontrol/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/route_request.h"
#include "fakes/httpapi/fake_session_checker.h"
#include "json/record.h"

namespace tl::lancontrol {
namespace {

// Counts calls and remembers what each operation was handed.
class FakeBackend : public Backend {
 public:
  // Keyed by operation name. Reading a name with operator[] inserts it at zero, so tests that
  // expect an empty map check it only before reading any count.
  std::map<std::string, int> calls;
  // Holds the key field of the most recent call that records one. Some operations join several
  // fields with "/", ":", "!" or "+" so that one string shows them all. It is never reset, so a
  // test reads it right after the call it checks, and a call that records nothing leaves the old
  // value in place.
  std::string last_device_id;
  // When set, every GET of the list returns this very snapshot.
  std::optional<DeviceInventoryReply> fixed;

  // Without a fixed snapshot, each call builds a fresh one whose result is empty apart from a
  // health state of "ready".
  Result<DeviceInventoryReply> GetDeviceInventoryV2(const Context&) override {
    ++calls["GetDeviceInventoryV2"];
    // Returns the same shared pointer on every call; the encoding test relies on that identity to
    // see cached bytes reused.
    if (fixed) return *fixed;
    auto r = std::make_shared<devices::DeviceInventoryResponse>();
    r->result.emplace();
    r->result->health.state = "ready";
    // Wraps the shared pointer as the reply; an empty reply encodes as null.
    return DeviceInventoryReply(r);
  }
  Result<DeviceInventoryReply> PostDeviceInventoryV2(const Context&, const DeviceInventoryAddRequest&) override {
    ++calls["PostDeviceInventoryV2"];
    // Always fails, so the POST inventory row can only show the failure envelope.
    return Fail("manual device limit reached");
  }
  Result<DeviceClassificationResponse> GetDeviceClassificationV2(const Context&, std::string_view id) override {
    ++calls["GetDeviceClassificationV2"];
    last_device_id = id;
    DeviceClassificationResponse r;
    // Echoes the id into the result so the GET row's reply shows which query value was chosen.
    r.result.emplace().device_id = id;
    return r;
  }
  Result<DeviceClassificationResponse> PostDeviceClassificationV2(const Context&,
                                                                  const DeviceClassificationApplyRequest& req) override {
    ++calls["PostDeviceClassificationV2"];
    last_device_id = req.device_id;
    // Records the id from the decoded body so tests see which of several values reached the
    // operation.
    return DeviceClassificationResponse{};
  }
  Result<DeviceProfileResponse> GetDeviceProfileV2(const Context&, std::string_view id) override {
    ++calls["GetDeviceProfileV2"];
    last_device_id = id;
    return DeviceProfileResponse{};
  }
  Result<DeviceProfileResponse> PostDeviceProfileV2(const Context&, const DeviceProfileApplyRequest& req) override {
    ++calls["PostDeviceProfileV2"];
    last_device_id = req.device_id;
    // A module error comes back as the failure envelope, the reply ignored.
    if (req.device_id == "boom") return Fail("profile module unavailable");
    return DeviceProfileResponse{};
  }
  Result<RouterContextResponse> GetRouterContextV2(const Context&, std::string_view lan) override {
    ++calls["GetRouterContextV2"];
    last_device_id = lan;
    return RouterContextResponse{};
  }
  Result<DeviceSpeedStatsResponse> GetSpeedsForAllDevice(const Context&) override {
    ++calls["GetSpeedsForAllDevice"];
    DeviceSpeedStatsResponse r;
    // A single fixed row lets the first-generation speeds route compare its whole reply text.
    r.result.emplace().push_back({.download_speed = 1500, .download_speed_str = "1.5 KB/s", .ip = "192.168.1.20"});
    return r;
  }
  Result<NetworkStatisticsResponse> GetSpeedsForOneDevice(const Context&, const SpeedsForOneDeviceRequest& req) override {
    ++calls["GetSpeedsForOneDevice"];
    last_device_id = req.ip;
    // Refuses an empty IP like the real reader, so the route shows how a backend error becomes an
    // envelope.
    if (req.ip.empty()) return Fail("IP is required");
    NetworkStatisticsResponse r;
    // A known slots value of 12 makes the one-device reply easy to compare in full.
    r.result.emplace().slots = 12;
    return r;
  }
  Result<WriteReply> PostLanEnableSpeedLimit(const Context&, const LANCtrlSpeedLimitModule&) override {
    ++calls["PostLanEnableSpeedLimit"];
    return WriteReply{};
  }
  Result<LANDeviceResponse> GetLanListDevices(const Context&) override {
    ++calls["GetLanListDevices"];
    // The failure depends on list_fails, which a test sets after its first good call.
    if (list_fails) return Fail("interface lan is down");
    LANDeviceResponse r;
    r.result.emplace();
    return r;
  }
  // Off by default; the device-list test turns it on to get the failure envelope.
  bool list_fails = false;
  Result<WriteReply> PostLanDhcpTagsConfig(const Context&, const LANCtrlDhcpTagConfigRequest& req) override {
    ++calls["PostLanDhcpTagsConfig"];
    // The action "x" is the chosen bad input that makes this write fail.
    if (req.action == "x") return Fail("invalid DHCP tag action");
    return WriteReply{};
  }
  Result<WriteReply> PostLanDhcpGatewayConfig(const Context&, const LANCtrlDhcpGatewayConfigRequest&) override {
    ++calls["PostLanDhcpGatewayConfig"];
    return WriteReply{};
  }
  Result<WriteReply> PostLanStaticDeviceConfig(const Context&, const LANStaticAssigned&) override {
    ++calls["PostLanStaticDeviceConfig"];
    return WriteReply{};
  }
  Result<LANCtrlStaticAssignedResponse> GetLanListStaticDevices(const Context&) override {
    ++calls["GetLanListStaticDevices"];
    return LANCtrlStaticAssignedResponse{};
  }
  Result<WriteReply> PostLanSpeedLimitConfig(const Context&, const LANCtrlSpeedLimitItem& req) override {
    ++calls["PostLanSpeedLimitConfig"];
    // Records the MAC so the speed-limit write can be traced to this operation.
    last_device_id = req.mac;
    return WriteReply{};
  }
  Result<WriteReply> PostLanEnableFloatGateway(const Context&, const LANCtrlFloatGatewayModule& req) override {
    ++calls["PostLanEnableFloatGateway"];
    // setIP is recorded before the role check, so a refused call still shows what it was handed.
    last_device_id = req.setIP;
    if (req.role == "x") return Fail("floating gateway role must be main or fallback");
    return WriteReply{};
  }
  Result<LANCtrlGlobalConfigResponse> GetLanGlobalConfigs(const Context&) override {
    ++calls["GetLanGlobalConfigs"];
    return LANCtrlGlobalConfigResponse{};
  }
  Result<LANCtrlSpeedLimitResponse> GetLanListSpeedLimitedDevices(const Context&) override {
    ++calls["GetLanListSpeedLimitedDevices"];
    return LANCtrlSpeedLimitResponse{};
  }
  Result<DeviceTrafficResponse> GetDeviceTrafficV2(const Context&) override {
    ++calls["GetDeviceTrafficV2"];
    return DeviceTrafficResponse{};
  }
  Result<DeviceRuntimeDiagnosticsResponse> GetDeviceRuntimeDiagnosticsV2(const Context&) override {
    ++calls["GetDeviceRuntimeDiagnosticsV2"];
    return DeviceRuntimeDiagnosticsResponse{};
  }
  Result<GatewayTargetListResponse> GetGatewayTargetsV2(const Context&) override {
    ++calls["GetGatewayTargetsV2"];
    return GatewayTargetListResponse{};
  }
  Result<GatewayAssignmentPlanResponse> PostGatewayAssignmentPlanV2(const Context&,
                                                                    const GatewayAssignmentRequest& req) override {
    ++calls["PostGatewayAssignmentPlanV2"];
    // Plan and apply both record the device id, so each gateway-assignment row is seen to pass its
    // own body through.
    last_device_id = req.deviceId;
    return GatewayAssignmentPlanResponse{};
  }
  Result<GatewayAssignmentApplyResponse> PostGatewayAssignmentApplyV2(const Context&,
                                                                      const GatewayAssignmentRequest& req) override {
    ++calls["PostGatewayAssignmentApplyV2"];
    last_device_id = req.deviceId;
    return GatewayAssignmentApplyResponse{};
  }
  Result<GatewayReferencesResponse> GetGatewayReferencesV2(const Context&, std::string_view id) override {
    ++calls["GetGatewayReferencesV2"];
    last_device_id = id;
    return GatewayReferencesResponse{};
  }
  Result<GatewayTargetMutationPlanResponse> PostGatewayTargetPlanV2(const Context&,
                                                                    const GatewayTargetMutationRequest& req) override {
    ++calls["PostGatewayTargetPlanV2"];
    last_device_id = req.targetId;
    return GatewayTargetMutationPlanResponse{};
  }
  Result<GatewayTargetMutationApplyResponse> PostGatewayTargetApplyV2(const Context&,
                                                                      const GatewayTargetMutationRequest& req) override {
    ++calls["PostGatewayTargetApplyV2"];
    last_device_id = req.targetId;
    return GatewayTargetMutationApplyResponse{};
  }
  Result<DeviceNetworkPolicyResponse> GetDeviceNetworkPolicyV2(const Context&, std::string_view id) override {
    ++calls["GetDeviceNetworkPolicyV2"];
    last_device_id = id;
    return DeviceNetworkPolicyResponse{};
  }
  Result<DeviceNetworkPolicyPlanResponse> PostDeviceNetworkPolicyPlanV2(
      const Context&, const DeviceNetworkPolicyApplyRequest& req) override {
    ++calls["PostDeviceNetworkPolicyPlanV2"];
    last_device_id = req.device_id;
    return DeviceNetworkPolicyPlanResponse{};
  }
  Result<DeviceNetworkPolicyResponse> PostDeviceNetworkPolicyApplyV2(
      const Context&, const DeviceNetworkPolicyApplyRequest& req) override {
    ++calls["PostDeviceNetworkPolicyApplyV2"];
    // Joins device and target so tests can tell apart the suffix-less POST and the apply row,
    // which both reach this operation.
    last_device_id = req.device_id + "/" + req.target_id;
    return DeviceNetworkPolicyResponse{};
  }
  Result<DeviceRestrictionPlanResponse> PostDeviceRestrictionsPlanV2(const Context&,
                                                                     const DevicePolicyApplyRequest& req) override {
    ++calls["PostDeviceRestrictionsPlanV2"];
    last_device_id = req.device_id;
    return DeviceRestrictionPlanResponse{};
  }
  Result<DevicePolicyResponse> PostDeviceRestrictionsApplyV2(const Context&,
                                                             const DevicePolicyApplyRequest& req) override {
    ++calls["PostDeviceRestrictionsApplyV2"];
    last_device_id = req.device_id;
    return DevicePolicyResponse{};
  }
  Result<DevicePolicyResponse> GetDevicePolicyV2(const Context&, std::string_view id) override {
    ++calls["GetDevicePolicyV2"];
    last_device_id = id;
    return DevicePolicyResponse{};
  }
  Result<DevicePolicyResponse> PostDevicePolicyV2(const Context&, const DevicePolicyApplyRequest& req) override {
    ++calls["PostDevicePolicyV2"];
    // Joins device id and kind, so one string shows that both body fields arrived.
    last_device_id = req.device_id + "/" + req.kind;
    return DevicePolicyResponse{};
  }
  Result<DevicePolicyRulesResponse> GetDevicePolicyRulesV2(const Context&) override {
    ++calls["GetDevicePolicyRulesV2"];
    return DevicePolicyRulesResponse{};
  }
  Result<FloatingGatewayResponse> GetFloatingGatewayV2(const Context&) override {
    ++calls["GetFloatingGatewayV2"];
    return FloatingGatewayResponse{};
  }
  Result<FloatingGatewayResponse> PostFloatingGatewayPlanV2(const Context&,
                                                            const FloatingGatewayApplyRequest& req) override {
    ++calls["PostFloatingGatewayPlanV2"];
    // Records the expected version to show that the plan body was decoded.
    last_device_id = req.expectedVersion;
    return FloatingGatewayResponse{};
  }
  Result<FloatingGatewayResponse> PostFloatingGatewayApplyV2(const Context&,
                                                             const FloatingGatewayApplyRequest& req) override {
    ++calls["PostFloatingGatewayApplyV2"];
    // Records "no config" when the body has none, so an empty object can be told apart from a
    // config with an address.
    last_device_id = req.config ? req.config->virtualIP : "no config";
    return FloatingGatewayResponse{};
  }
  Result<FloatingGatewayDrillResponse> GetFloatingGatewayDrillPlanV2(const Context&) override {
    ++calls["GetFloatingGatewayDrillPlanV2"];
    return FloatingGatewayDrillResponse{};
  }
  Result<NetworkRulesResponse> GetNetworkRulesV2(const Context&) override {
    ++calls["GetNetworkRulesV2"];
    return NetworkRulesResponse{};
  }
  Result<NetworkRulesBulkResponse> PostNetworkRulesPlanV2(const Context&, const NetworkRulesBulkRequest& req) override {
    ++calls["PostNetworkRulesPlanV2"];
    // Records the action and how many ids arrived, as sent; for example ["a"," a","b"] gives
    // "delete:3".
    last_device_id = req.action + ":" + std::to_string(req.ruleIds.size());
    return NetworkRulesBulkResponse{};
  }
  Result<NetworkRulesBulkResponse> PostNetworkRulesApplyV2(const Context&,
                                                           const NetworkRulesBulkRequest& req) override {
    ++calls["PostNetworkRulesApplyV2"];
    last_device_id = req.expectedVersion;
    return NetworkRulesBulkResponse{};
  }
  Result<LanDeviceMigrationResponse> GetLanDeviceMigrationPlanV2(const Context&) override {
    ++calls["GetLanDeviceMigrationPlanV2"];
    return LanDeviceMigrationResponse{};
  }
  Result<LanDeviceMigrationResponse> PostLanDeviceMigrationApplyV2(const Context&,
                                                                   const LanDeviceMigrationRequest& req) override {
    ++calls["PostLanDeviceMigrationApplyV2"];
    last_device_id = req.expectedVersion;
    return LanDeviceMigrationResponse{};
  }
  Result<LanDHCPSettingsResponse> GetLanDHCPSettingsV2(const Context&) override {
    ++calls["GetLanDHCPSettingsV2"];
    return LanDHCPSettingsResponse{};
  }
  Result<LanDHCPSettingsResponse> PostLanDHCPSettingsPlanV2(const Context&,
                                                            const LanDHCPSettingsApplyRequest& req) override {
    ++calls["PostLanDHCPSettingsPlanV2"];
    // Records the idempotency key, so a body whose settings are null is seen to still reach the
    // plan.
    last_device_id = req.idempotency_key;
    return LanDHCPSettingsResponse{};
  }
  Result<LanDHCPSettingsResponse> PostLanDHCPSettingsApplyV2(const Context&,
                                                             const LanDHCPSettingsApplyRequest& req) override {
    ++calls["PostLanDHCPSettingsApplyV2"];
    last_device_id = req.idempotency_key;
    // Keeps the decoded settings so a test can look at single fields, such as a pool start with
    // its leading space.
    last_dhcp_settings = req.settings;
    return LanDHCPSettingsResponse{};
  }
  Result<TrafficInsightsResponse> GetTrafficInsightsV2(const Context&, std::string_view id,
                                                       std::string_view range) override {
    ++calls["GetTrafficInsightsV2"];
    last_device_id = id;
    // The range is empty when the query gives none, since every call overwrites it.
    last_range = range;
    return TrafficInsightsResponse{};
  }
  Result<DeviceGroupsResponse> GetDeviceGroupsV2(const Context&) override {
    ++calls["GetDeviceGroupsV2"];
    return DeviceGroupsResponse{};
  }
  Result<DeviceGroupsResponse> PostDeviceGroupsV2(const Context&, const DeviceGroupMutationRequest& req) override {
    ++calls["PostDeviceGroupsV2"];
    last_device_id = req.action + ":" + req.device_id;
    return DeviceGroupsResponse{};
  }
  Result<TrafficInsightsResponse> PostTrafficQuotaV2(const Context&, const TrafficQuotaRequest& req) override {
    ++calls["PostTrafficQuotaV2"];
    last_device_id = req.device_id;
    return TrafficInsightsResponse{};
  }
  Result<AdvancedNetworkResponse> GetAdvancedNetworkV2(const Context&, std::string_view id) override {
    ++calls["GetAdvancedNetworkV2"];
    last_device_id = id;
    return AdvancedNetworkResponse{};
  }
  Result<ManagementProbeResponse> PostManagementProbeV2(const Context&, const ManagementProbeRequest& req) override {
    ++calls["PostManagementProbeV2"];
    last_device_id = req.device_id;
    return ManagementProbeResponse{};
  }
  Result<AdvancedNetworkResponse> PostNetworkWebhookV2(const Context&, const WebhookConfig& config) override {
    ++calls["PostNetworkWebhookV2"];
    // Records the webhook URL from the decoded config.
    last_url = config.url;
    return AdvancedNetworkResponse{};
  }
  Result<RateLimitSettingsResponse> PostRateLimitSettingsPlanV2(const Context&,
                                                                const RateLimitSettingsRequest& req) override {
    ++calls["PostRateLimitSettingsPlanV2"];
    // Records "no settings" when the request has none, otherwise the provider from the settings.
    last_device_id = req.settings ? req.settings->provider : "no settings";
    return RateLimitSettingsResponse{};
  }
  Result<RateLimitSettingsResponse> PostRateLimitSettingsApplyV2(const Context&,
                                                                 const RateLimitSettingsRequest& req) override {
    ++calls["PostRateLimitSettingsApplyV2"];
    last_device_id = req.idempotencyKey;
    return RateLimitSettingsResponse{};
  }
  Result<RateLimitMigrationResponse> GetRateLimitMigrationPlanV2(const Context&) override {
    ++calls["GetRateLimitMigrationPlanV2"];
    // Always fails, so the GET migration plan row shows the failure envelope.
    return Fail("rate limit migration module is unavailable");
  }
  Result<RateLimitMigrationResponse> PostRateLimitMigrationApplyV2(const Context&,
                                                                   const RateLimitMigrationRequest& req) override {
    ++calls["PostRateLimitMigrationApplyV2"];
    // Appends "+" and the plan's version when a plan is given; an expected version "v1" with a
    // plan version "v1" gives "v1+v1".
    last_device_id = req.expectedVersion + (req.plan ? "+" + req.plan->version : "");
    return RateLimitMigrationResponse{};
  }
  Result<RateLimitMigrationResponse> PostRateLimitMigrationRollbackV2(
      const Context&, const RateLimitMigrationRollbackRequest& req) override {
    ++calls["PostRateLimitMigrationRollbackV2"];
    last_device_id = req.migrationId;
    return RateLimitMigrationResponse{};
  }
  Result<PolicyBundleResponse> GetPolicyBundleV2(const Context&) override {
    ++calls["GetPolicyBundleV2"];
    return PolicyBundleResponse{};
  }
  Result<PolicyBundleResponse> PostPolicyImportPlanV2(const Context&, const PolicyImportRequest& req) override {
    ++calls["PostPolicyImportPlanV2"];
    last_device_id = req.plan_checksum;
    return PolicyBundleResponse{};
  }
  Result<PolicyBundleResponse> PostPolicyImportApplyV2(const Context&, const PolicyImportRequest& req) override {
    ++calls["PostPolicyImportApplyV2"];
    // A trailing "!" marks a confirmed import, so "v1" confirmed is recorded as "v1!".
    last_device_id = req.expected_group_version + (req.confirmed ? "!" : "");
    return PolicyBundleResponse{};
  }
  Result<CapabilityActionResponse> PostCapabilityActionPlanV2(const Context&,
                                                              const CapabilityActionRequest& req) override {
    ++calls["PostCapabilityActionPlanV2"];
    last_device_id = req.capabilityKey;
    return CapabilityActionResponse{};
  }
  Result<CapabilityActionResponse> PostCapabilityActionApplyV2(const Context&,
                                                               const CapabilityActionRequest& req) override {
    ++calls["PostCapabilityActionApplyV2"];
    // A trailing "!" marks confirm true, so "device_speed_limit" confirmed is recorded as
    // "device_speed_limit!".
    last_device_id = req.capabilityKey + (req.confirm ? "!" : "");
    return CapabilityActionResponse{};
  }
  // last_range, last_url and last_dhcp_settings are written only by their own operations and keep
  // their last value.
  std::string last_range;
  std::string last_url;
  std::optional<LanDHCPSettings> last_dhcp_settings;
};

struct RoutesTest : ::testing::Test {
  // The fixture is built anew for each test, so registration and the call counts start fresh every
  // time.
  void SetUp() override {
    RegisterRoutes(router, backend);
    ASSERT_TRUE(router.Err());
  }
  std::string Call(std::string_view method, std::string_view path, const std::string& body,
                   const char* sid = "sid1", std::string_view query = "") {
    httpapi::Request r;
    r.method = method;
    r.path = std::string(kRoutePrefix) + std::string(path);
    r.raw_query = query;
    r.target = r.path + (query.empty() ? "" : "?" + std::string(query));
    if (sid) r.header.Set("X-Forwarded-Sid", sid);
    r.body = body;
    httpapi::Response w;
    router.Serve(r, w);
    EXPECT_EQ(w.status(), 200) << method << " " << path;
    return w.body();
  }
  // The table uses only GET and POST, so anything that is not GET is sent as POST.
  static std::string_view Method(const Route& row) { return row.method == RouteMethod::kGet ? "GET" : "POST"; }

  // Only "sid1" is a known session; the router is built with this checker, so a request without
  // that header is refused before its row runs.
  fakes::FakeSessionChecker sessions{{"sid1"}};
  httpapi::Router router{sessions.checker()};
  // The backend is handed to RegisterRoutes in SetUp, after every member has been built.
  FakeBackend backend;
};

TEST(RouteTable, SixtyFiveRowsEachMethodAndPathOnce) {
  auto table = RouteTable();
  // 65 rows: 26 GET and 39 POST, 53 of them under "v2/" and 12 of the first generation.
  ASSERT_EQ(table.size(), 65u);
  int get = 0, v2 = 0;
  std::set<std::pair<RouteMethod, std::string_view>> seen;
  std::set<std::string_view> operations;
  for (size_t i = 0; i < table.size(); ++i) {
    const Route& row = table[i];
    // Row numbers start at 1 and follow table order with no gaps.
    EXPECT_EQ(row.number, static_cast<int>(i) + 1);
    // Every path ends in a slash; the redirect test depends on this when it strips the last
    // character.
    EXPECT_TRUE(row.path.ends_with("/")) << row.path;
    // insert's second member is false for a repeat, so each method/path pair and each operation
    // name must be new.
    EXPECT_TRUE(seen.insert({row.method, row.path}).second) << row.path;
    EXPECT_TRUE(operations.insert(row.operation).second) << row.operation;
    // A bool adds 1 for each GET row.
    get += row.method == RouteMethod::kGet;
    v2 += row.path.starts_with("v2/");
  }
  EXPECT_EQ(get, 26);
  EXPECT_EQ(v2, 53);
  // Six paths carry both methods; the one-device speeds are read by POST.
  std::map<std::string_view, int> per_path;
  for (const Route& row : table) ++per_path[row.path];
  std::set<std::string_view> both;
  for (const auto& [path, n] : per_path) {
    // Method/path pairs are unique, so a path seen twice carries both methods.
    if (n == 2) both.insert(path);
  }
  EXPECT_EQ(both, (std::set<std::string_view>{"v2/devices/", "v2/device-classification/", "v2/device-profile/",
                                              "v2/device-network-policy/", "v2/device-groups/",
                                              "v2/device-policy/"}));
  // The second row reads one device's speeds, yet it is a POST.
  EXPECT_EQ(table[1].method, RouteMethod::kPost);
  EXPECT_EQ(table[1].operation, "GetSpeedsForOneDevice");
}

// Every registered row: no session means {"success":-1001} before anything
// is read; an undecodable body gets the row's decode-failure reply and
// reaches no operation.
TEST_F(RoutesTest, EveryRegisteredRowChecksTheSessionAndItsBody) {
  // The reply each listed POST operation gives to a body it cannot decode. Most wrap a
  // validation_failed error in the row's own result shape with zero-valued fields; the inventory
  // row uses the plain envelope, and two policy rows also carry a scope and success -1. POST
  // operations not listed here fall under the generic check below.
  const std::map<std::string_view, std::string> decode_failure = {
      {"PostDeviceInventoryV2", R"({"error":"invalid manual device request","success":-1000})"},
      {"PostDeviceClassificationV2",
       R"({"result":{"deviceId":"","changed":false,"error":{"code":"validation_failed","message":"invalid classification request"}}})"},
      {"PostDeviceProfileV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid device profile request"}}})"},
      {"PostTrafficQuotaV2",
       R"({"result":{"deviceId":"","range":"","buckets":[],"uploadBytes":0,"downloadBytes":0,"quota":null,)"
       R"("local":null,"bandix":null,"timezone":"","storageBytes":0,"storageBudget":0,"writeIntervalSeconds":0,)"
       R"("error":{"code":"validation_failed","message":"invalid traffic quota request"}}})"},
      {"PostDeviceGroupsV2",
       R"({"result":{"globalPolicy":null,"groups":[],"devicePolicies":{},"effective":[],"events":[],"timezone":"",)"
       R"("nextEvaluationAt":"","version":"","error":{"code":"validation_failed","message":"invalid device group request"}}})"},
      {"PostManagementProbeV2",
       R"({"result":{"reachable":false,"durationMs":0,"error":{"code":"validation_failed","message":"invalid management probe request"}}})"},
      {"PostNetworkWebhookV2",
       R"({"result":{"capabilities":{},"events":[],"eventLimit":0,"webhook":null,)"
       R"("error":{"code":"validation_failed","message":"invalid webhook config"}}})"},
      {"PostGatewayAssignmentPlanV2",
       R"({"result":{"action":"","targetId":"","version":"","rollbackPoint":"","changes":null,"affectedDevices":null,)"
       R"("requiresRenewal":false,"canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid gateway assignment request"}}})"},
      {"PostGatewayAssignmentApplyV2",
       R"({"result":{"plan":null,"changed":false,"effectState":"",)"
       R"("error":{"code":"validation_failed","message":"invalid gateway assignment request"}}})"},
      {"PostGatewayTargetPlanV2",
       R"({"result":{"action":"","referenceSummary":{"devices":0,"groups":0,"globalPolicy":0,"lanDefault":0},)"
       R"("affectedDevices":null,"version":"","rollbackPoint":"","canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid gateway target request"}}})"},
      {"PostGatewayTargetApplyV2",
       R"({"result":{"plan":null,"changed":false,)"
       R"("error":{"code":"validation_failed","message":"invalid gateway target request"}}})"},
      {"PostFloatingGatewayPlanV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid floating gateway request"}}})"},
      {"PostFloatingGatewayApplyV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid floating gateway request"}}})"},
      {"PostLanDHCPSettingsPlanV2",
       R"({"result":{"version":"","editable":false,"affectedDevices":0,"conflicts":[],"reloadServices":[],)"
       R"("canApply":false,"changed":false,)"
       R"("error":{"code":"validation_failed","message":"invalid LAN DHCP settings request"}}})"},
      {"PostLanDHCPSettingsApplyV2",
       R"({"result":{"version":"","editable":false,"affectedDevices":0,"conflicts":[],"reloadServices":[],)"
       R"("canApply":false,"changed":false,)"
       R"("error":{"code":"validation_failed","message":"invalid LAN DHCP settings request"}}})"},
      {"PostRateLimitSettingsPlanV2",
       R"({"result":{"changes":null,"reloadServices":null,"version":"","rollbackPoint":"","canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid rate limit settings request"}}})"},
      {"PostRateLimitSettingsApplyV2",
       R"({"result":{"changes":null,"reloadServices":null,"version":"","rollbackPoint":"","canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid rate limit settings request"}}})"},
      {"PostRateLimitMigrationApplyV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid rate limit migration request"}}})"},
      {"PostRateLimitMigrationRollbackV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid rate limit rollback request"}}})"},
      {"PostDeviceNetworkPolicyPlanV2",
       R"({"result":{"deviceId":"","current":{"targetId":"","static":{"enabled":false,"bindIP":false}},)"
       R"("desired":{"targetId":"","static":{"enabled":false,"bindIP":false}},"changes":[],"reloadServices":[],)"
       R"("requiresRenewal":false,"recoveryAction":"","version":"","rollbackPoint":"","canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid device network policy request"}}})"},
      {"PostDeviceNetworkPolicyApplyV2",
       R"({"result":{"changed":false,)"
       R"("error":{"code":"validation_failed","message":"invalid device network policy request"}}})"},
      {"PostDeviceNetworkPolicyV2",
       R"({"result":{"changed":false,)"
       R"("error":{"code":"validation_failed","message":"invalid device network policy request"}}})"},
      {"PostNetworkRulesPlanV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid network rules request"}}})"},
      {"PostNetworkRulesApplyV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid network rules request"}}})"},
      {"PostPolicyImportPlanV2",
       R"({"result":{"error":{"code":"validation_failed","message":"invalid policy import request"}}})"},
      {"PostPolicyImportApplyV2",
       R"({"result":{"error":{"code":"validation_failed","message":"invalid policy import request"}}})"},
      {"PostDeviceRestrictionsPlanV2",
       R"({"result":{"deviceId":"","kind":"","changes":[],"reloadServices":[],"recoveryAction":"","version":"",)"
       R"("rollbackPoint":"","canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid device restrictions request"}}})"},
      {"PostDeviceRestrictionsApplyV2",
       R"({"error":"invalid device restrictions request","scope":"device_policy","success":-1,)"
       R"("result":{"error":{"code":"validation_failed","message":"invalid device restrictions request"}}})"},
      {"PostDevicePolicyV2",
       R"({"error":"invalid policy request","scope":"device_policy","success":-1,)"
       R"("result":{"error":{"code":"validation_failed","message":"invalid policy request"}}})"},
      {"PostLanDeviceMigrationApplyV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid migration request"}}})"},
      {"PostCapabilityActionPlanV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid capability action request"}}})"},
      {"PostCapabilityActionApplyV2",
       R"({"result":{"changed":false,"error":{"code":"validation_failed","message":"invalid capability action request"}}})"},
  };
  int registered = 0;
  for (const Route& row : RouteTable()) {
    if (row.serve == nullptr) continue;
    ++registered;
    // With no session every row answers {"success":-1001}; the body "{" would fail to decode, so
    // the session is checked before the body is read.
    EXPECT_EQ(Call(Method(row), row.path, "{", nullptr), "{\"success\":-1001}\n") << row.path;
    if (row.method == RouteMethod::kPost) {
      auto want = decode_failure.find(row.operation);
      // Empty text, a cut-off object, an array, a string and a cut-off literal all fail to decode
      // into an object record.
      for (const std::string body : {"", "{", "[1]", "\"x\"", "nul"}) {
        std::string got = Call(Method(row), row.path, body);
        if (want != decode_failure.end()) {
          EXPECT_EQ(got, want->second + "\n") << row.operation << " " << body;
        } else {
          // The first generation answers the decoder's own text.
          EXPECT_TRUE(got.starts_with("{\"error\":\"") && got.ends_with("\"success\":-1000}\n"))
              << row.operation << " " << body << " " << got;
        }
      }
    }
  }
  // The fixture registered every row of the table.
  EXPECT_EQ(registered, 65);
  // After all these refused calls, no operation was reached.
  EXPECT_TRUE(backend.calls.empty());
}

// Every row is served: the router holds all 65, in table order, each under
// the route prefix with its own method.
TEST_F(RoutesTest, RegisteredPairsAreTheTableInOrder) {
  std::vector<std::pair<std::string, std::string>> want;
  for (const Route& row : RouteTable()) {
    EXPECT_NE(row.serve, nullptr) << row.number;
    // The expected pairs are the method name and prefixed path of each row, in table order.
    want.emplace_back(Method(row), std::string(kRoutePrefix) + std::string(row.path));
  }
  // Registered lists pairs in registration order, so equality also shows that the table order is
  // kept.
  EXPECT_EQ(router.Registered(), want);
}

// Whatever it answers, a row with a decodable body calls its own operation
// once and no other (the device network policy POST is its apply).
TEST_F(RoutesTest, EveryRowCallsOnlyItsOwnOperation) {
  for (const Route& row : RouteTable()) {
    // The suffix-less device network policy POST is served by the apply operation, so the expected
    // call name is swapped for that row.
    std::string_view op =
        row.operation == "PostDeviceNetworkPolicyV2" ? "PostDeviceNetworkPolicyApplyV2" : row.operation;
    // Counts are copied before the call; only the difference after it is compared.
    std::map<std::string, int> before = backend.calls;
    // "{}" decodes for every row, so each reaches its operation whatever it then answers.
    Call(Method(row), row.path, "{}");
    std::map<std::string, int> added;
    for (const auto& [op, n] : backend.calls) {
      // before[op] gives 0 for a name the copy lacks, so an operation's first call shows as an
      // increase of 1.
      if (n != before[op]) added[op] = n - before[op];
    }
    EXPECT_EQ(added, (std::map<std::string, int>{{std::string(op), 1}})) << row.path;
  }
}

TEST_F(RoutesTest, RowsReachTheirOwnOperation) {
  // The GET ignores both its body and its query and returns the default snapshot.
  EXPECT_EQ(Call("GET", "v2/devices/", "ignored", "sid1", "deviceId=x"),
            "{\"result\":{\"devices\":[],\"health\":{\"state\":\"ready\"}}}\n");
  // Text after the first value is ignored, and the backend's failure becomes
  // {"error":...,"success":-1000}.
  EXPECT_EQ(Call("POST", "v2/devices/", R"({"mac":"02:00:00:00:00:01"} trailing)"),
            "{\"error\":\"manual device limit reached\",\"success\":-1000}\n");
  // A query parameter given twice: the first value.
  EXPECT_EQ(Call("GET", "v2/device-classification/", "", "sid1", "deviceId=mac%3Aa&deviceId=b"),
            "{\"result\":{\"deviceId\":\"mac:a\",\"changed\":false}}\n");
  Call("GET", "v2/device-profile/", "");
  // With no deviceId in the query the operation is handed an empty id.
  EXPECT_EQ(backend.last_device_id, "");
  // What follows the first value is never read.
  Call("POST", "v2/device-classification/", R"({"deviceId":"d1","action":"set"} {)");
  // The stray "{" after the object is never read, so the call still succeeds.
  EXPECT_EQ(backend.last_device_id, "d1");
  // The "boom" id makes the fake fail, and the route returns its message in the envelope.
  EXPECT_EQ(Call("POST", "v2/device-profile/", R"({"deviceId":"boom"})"),
            "{\"error\":\"profile module unavailable\",\"success\":-1000}\n");
  Call("GET", "v2/traffic-insights/", "", "sid1", "deviceId=a&range=week&deviceId=b");
  // The first deviceId is taken even when another key comes between the two.
  EXPECT_EQ(backend.last_device_id, "a");
  EXPECT_EQ(backend.last_range, "week");
  Call("GET", "v2/traffic-insights/", "", "sid1", "deviceId=c");
  // A query without range hands the operation an empty range.
  EXPECT_EQ(backend.last_range, "");
  // A number or flag given as text is a decode failure and reaches nothing.
  for (const char* body : {R"({"deviceId":"d","limitBytes":"5"})", R"({"deviceId":"d","enabled":"true"})"})
    EXPECT_NE(Call("POST", "v2/traffic-quota/", body).find("invalid traffic quota request"), std::string::npos);
  // With a real boolean and number the quota body decodes and reaches its operation.
  Call("POST", "v2/traffic-quota/", R"({"deviceId":"q1","enabled":true,"limitBytes":5})");
  EXPECT_EQ(backend.last_device_id, "q1");
  Call("GET", "v2/device-traffic/", "");
  Call("GET", "v2/device-diagnostics/", "");
  Call("GET", "v2/device-groups/", "ignored");
  // The fake records action and device as "set_device_policy:dg1".
  Call("POST", "v2/device-groups/", R"({"action":"set_device_policy","deviceId":"dg1","devicePolicy":{"access":false}})");
  EXPECT_EQ(backend.last_device_id, "set_device_policy:dg1");
  // A priority given as text is a decode failure.
  EXPECT_NE(Call("POST", "v2/device-groups/", R"({"action":"upsert_group","group":{"id":"g","priority":"1"}})")
                .find("invalid device group request"),
            std::string::npos);
  Call("GET", "v2/advanced-network/", "", "sid1", "deviceId=a1&deviceId=b");
  // Again only the first of two deviceId values is passed on.
  EXPECT_EQ(backend.last_device_id, "a1");
  // A port given as text is a decode failure.
  EXPECT_NE(Call("POST", "v2/management-probe/", R"({"deviceId":"p","port":"80"})").find("invalid management probe"),
            std::string::npos);
  Call("POST", "v2/management-probe/", R"({"deviceId":"p1","address":"10.0.0.2","scheme":"http","port":80})");
  EXPECT_EQ(backend.last_device_id, "p1");
  // The webhook body is decoded into a config whose URL reaches the operation.
  Call("POST", "v2/network-webhook/", R"({"enabled":true,"url":"https://h/x","events":["new_device"]})");
  EXPECT_EQ(backend.last_url, "https://h/x");
  Call("GET", "v2/gateway-targets/", "");
  Call("GET", "v2/gateway-target-references/", "", "sid1", "targetId=custom%3Aab&targetId=b");
  // The target id is decoded from percent form, and the second value is dropped.
  EXPECT_EQ(backend.last_device_id, "custom:ab");
  Call("GET", "v2/gateway-target-references/", "", "sid1", "other=1");
  // No targetId in the query gives an empty id.
  EXPECT_EQ(backend.last_device_id, "");
  Call("POST", "v2/gateway-assignment/plan/", R"({"action":"assign","deviceId":"g1","targetId":"self"})");
  EXPECT_EQ(backend.last_device_id, "g1");
  Call("POST", "v2/gateway-assignment/apply/", R"({"action":"assign","deviceId":"g2","targetId":"self"})");
  EXPECT_EQ(backend.last_device_id, "g2");
  Call("POST", "v2/gateway-target/plan/", R"({"action":"delete","targetId":"t1"})");
  EXPECT_EQ(backend.last_device_id, "t1");
  Call("POST", "v2/gateway-target/apply/", R"({"action":"delete","targetId":"t2"})");
  EXPECT_EQ(backend.last_device_id, "t2");
  Call("GET", "v2/floating-gateway/", "ignored");
  Call("GET", "v2/floating-gateway/drill-plan/", "ignored");
  Call("POST", "v2/floating-gateway/plan/", R"({"expectedVersion":"v9"})");
  EXPECT_EQ(backend.last_device_id, "v9");
  // An empty object decodes with no config, which the fake records as "no config".
  Call("POST", "v2/floating-gateway/apply/", "{}");
  EXPECT_EQ(backend.last_device_id, "no config");
  Call("POST", "v2/floating-gateway/apply/",
       R"({"config":{"enabled":true,"virtualIP":"192.168.1.20","peerIPs":["192.168.1.2"],"healthTimeoutSec":5}})");
  EXPECT_EQ(backend.last_device_id, "192.168.1.20");
  // Two applies so far: the empty body and the one with a config.
  EXPECT_EQ(backend.calls["PostFloatingGatewayApplyV2"], 2);
  for (const char* op : {"GetFloatingGatewayV2", "GetFloatingGatewayDrillPlanV2", "PostFloatingGatewayPlanV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  Call("GET", "v2/network-rules/", "ignored");
  Call("POST", "v2/network-rules/plan/", R"({"action":"delete","ruleIds":["a"," a","b"]})");
  EXPECT_EQ(backend.last_device_id, "delete:3") << "the ids as sent; the module normalises them";
  Call("POST", "v2/network-rules/apply/", R"({"action":"delete","ruleIds":["a"],"expectedVersion":"v1"})");
  EXPECT_EQ(backend.last_device_id, "v1");
  // An id list given as a string fails to decode, so the apply count stays at one.
  EXPECT_NE(Call("POST", "v2/network-rules/apply/", R"({"ruleIds":"a"})").find("invalid network rules request"),
            std::string::npos);
  for (const char* op : {"GetNetworkRulesV2", "PostNetworkRulesPlanV2", "PostNetworkRulesApplyV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  Call("GET", "v2/migration/plan/", "ignored");
  Call("POST", "v2/migration/apply/", R"({"expectedVersion":"m1"})");
  EXPECT_EQ(backend.last_device_id, "m1");
  for (const char* op : {"GetLanDeviceMigrationPlanV2", "PostLanDeviceMigrationApplyV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  Call("GET", "v2/lan-dhcp-settings/", "ignored");
  // Settings given as null still decode, and the key reaches the plan.
  Call("POST", "v2/lan-dhcp-settings/plan/", R"({"settings":null,"idempotencyKey":"k1"})");
  EXPECT_EQ(backend.last_device_id, "k1");
  // Unknown keys and key case do not matter; a flag given as text does.
  Call("POST", "v2/lan-dhcp-settings/apply/",
       R"({"Settings":{"enabled":true,"poolStart":" 192.168.1.10","leaseTime":"1h","x":1},"idempotencyKey":"k2"})");
  EXPECT_EQ(backend.last_device_id, "k2");
  ASSERT_TRUE(backend.last_dhcp_settings);
  // The pool start keeps its leading space; the route passes values on without trimming.
  EXPECT_EQ(backend.last_dhcp_settings->pool_start, " 192.168.1.10");
  // The flag given as "yes" fails, and the apply count below stays at one.
  EXPECT_NE(Call("POST", "v2/lan-dhcp-settings/apply/", R"({"settings":{"enabled":"yes"}})")
                .find("invalid LAN DHCP settings request"),
            std::string::npos);
  for (const char* op : {"GetLanDHCPSettingsV2", "PostLanDHCPSettingsPlanV2", "PostLanDHCPSettingsApplyV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  // The device policy rows: the first "deviceId" ("" when absent), the body
  // into the request record, and the rule list without any input.
  Call("GET", "v2/device-policy/", "", "sid1", "deviceId=mac%3Aaa&deviceId=b");
  // The percent-encoded first deviceId is passed on decoded.
  EXPECT_EQ(backend.last_device_id, "mac:aa");
  Call("GET", "v2/device-policy/", "", "sid1", "other=1");
  EXPECT_EQ(backend.last_device_id, "");
  // "DeviceID" matches regardless of key case, and the fake records device and kind.
  Call("POST", "v2/device-policy/", R"({"DeviceID":"d1","kind":"access","access":{"networkAccess":false}})");
  EXPECT_EQ(backend.last_device_id, "d1/access");
  Call("GET", "v2/device-network-policy/", "", "sid1", "deviceId=n1&deviceId=n2");
  EXPECT_EQ(backend.last_device_id, "n1");
  Call("POST", "v2/device-network-policy/plan/", R"({"deviceId":"n3","targetId":"self","static":{"enabled":false}})");
  EXPECT_EQ(backend.last_device_id, "n3");
  // The POST without suffix is the apply.
  Call("POST", "v2/device-network-policy/", R"({"deviceId":"n4","targetId":"self","static":{"enabled":false}})");
  // The suffix-less POST records device and target, just as the apply does.
  EXPECT_EQ(backend.last_device_id, "n4/self");
  Call("POST", "v2/device-network-policy/apply/", R"({"deviceId":"n5","targetId":"default"})");
  EXPECT_EQ(backend.last_device_id, "n5/default");
  // The apply operation was reached twice: once by the suffix-less POST and once by the apply row.
  EXPECT_EQ(backend.calls["PostDeviceNetworkPolicyApplyV2"], 2);
  Call("POST", "v2/device-restrictions/plan/", R"({"deviceId":"d2","kind":"speed"})");
  EXPECT_EQ(backend.last_device_id, "d2");
  Call("POST", "v2/device-restrictions/apply/", R"({"deviceId":"d3","kind":"speed"})");
  EXPECT_EQ(backend.last_device_id, "d3");
  // The rules GET ignores both its body and its query.
  Call("GET", "v2/device-policy/rules/", "ignored", "sid1", "deviceId=x");
  for (const char* op : {"PostDeviceRestrictionsPlanV2", "PostDeviceRestrictionsApplyV2", "PostDevicePolicyV2",
                         "GetDevicePolicyRulesV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  // Both device policy GETs reached the same operation.
  EXPECT_EQ(backend.calls["GetDevicePolicyV2"], 2);
  Call("POST", "v2/capability-action/plan/", R"({"capabilityKey":"floating_gateway","action":"install"})");
  EXPECT_EQ(backend.last_device_id, "floating_gateway");
  Call("POST", "v2/capability-action/apply/", R"({"capabilityKey":"device_speed_limit","confirm":true})");
  EXPECT_EQ(backend.last_device_id, "device_speed_limit!");
  // "confirm" given as text is a decode failure.
  EXPECT_NE(Call("POST", "v2/capability-action/apply/", R"({"capabilityKey":"x","confirm":"true"})")
                .find("invalid capability action request"),
            std::string::npos);
  Call("POST", "v2/rate-limit-settings/plan/", R"({"settings":{"provider":"bandix"}})");
  EXPECT_EQ(backend.last_device_id, "bandix");
  Call("POST", "v2/rate-limit-settings/apply/", R"({"settings":{"enabled":true},"idempotencyKey":"r1"})");
  EXPECT_EQ(backend.last_device_id, "r1");
  EXPECT_NE(Call("POST", "v2/rate-limit-settings/apply/", R"({"settings":{"uploadSpeed":"5"}})")
                .find("invalid rate limit settings request"),
            std::string::npos);
  // The migration plan GET answers the module failure in the plain envelope.
  EXPECT_EQ(Call("GET", "v2/rate-limit-migration/plan/", "ignored"),
            "{\"error\":\"rate limit migration module is unavailable\",\"success\":-1000}\n");
  Call("POST", "v2/rate-limit-migration/apply/", R"({"expectedVersion":"v1","plan":{"version":"v1","items":null}})");
  // The decoded plan's version is appended after the expected version.
  EXPECT_EQ(backend.last_device_id, "v1+v1");
  Call("POST", "v2/rate-limit-migration/rollback/", R"({"migrationId":"migration-1"})");
  // The rollback body's migration id reaches its operation.
  EXPECT_EQ(backend.last_device_id, "migration-1");
  Call("GET", "v2/policy-bundle/", "ignored");
  // An import body is one value, white space after it allowed; unknown keys
  // and key case do not matter.
  Call("POST", "v2/policy-import/plan/", "{\"PlanChecksum\":\"c1\",\"x\":1}\n\t ");
  // Key case is ignored, so "PlanChecksum" fills the checksum, and the unknown key "x" is skipped.
  EXPECT_EQ(backend.last_device_id, "c1");
  Call("POST", "v2/policy-import/apply/", R"({"expectedGroupVersion":"v1","confirmed":true})");
  EXPECT_EQ(backend.last_device_id, "v1!");
  const std::string import_refused =
      R"({"result":{"error":{"code":"validation_failed","message":"invalid policy import request"}}})" "\n";
  // A second value after the first is refused here, unlike rows that ignore trailing text; both
  // import rows share the same refusal text.
  EXPECT_EQ(Call("POST", "v2/policy-import/plan/", R"({"planChecksum":"c2"} {})"), import_refused);
  EXPECT_EQ(Call("POST", "v2/policy-import/apply/", R"({"confirmed":"true"})"), import_refused);
  // Each import operation was reached once: the refused calls stopped at decoding.
  for (const char* op : {"GetPolicyBundleV2", "PostPolicyImportPlanV2", "PostPolicyImportApplyV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
  // Every listed operation was reached exactly once over the whole test, so no row reached
  // another's operation and no refused body got through.
  for (const char* op : {"GetDeviceInventoryV2", "PostDeviceInventoryV2", "GetDeviceClassificationV2",
                         "GetDeviceProfileV2", "PostDeviceClassificationV2", "PostDeviceProfileV2",
                         "PostTrafficQuotaV2", "GetDeviceTrafficV2", "GetDeviceRuntimeDiagnosticsV2",
                         "GetAdvancedNetworkV2", "PostManagementProbeV2", "PostNetworkWebhookV2",
                         "GetGatewayTargetsV2", "PostGatewayAssignmentPlanV2", "PostGatewayAssignmentApplyV2",
                         "PostGatewayTargetPlanV2", "PostGatewayTargetApplyV2", "PostCapabilityActionPlanV2",
                         "PostCapabilityActionApplyV2", "GetDeviceGroupsV2", "PostDeviceGroupsV2",
                         "PostRateLimitSettingsPlanV2", "PostRateLimitSettingsApplyV2", "GetRateLimitMigrationPlanV2",
                         "PostRateLimitMigrationApplyV2", "PostRateLimitMigrationRollbackV2"}) {
    EXPECT_EQ(backend.calls[op], 1) << op;
  }
}

// First-generation writes answer {} or the failure envelope; a wrongly typed
// key is a decode error with the decoder's text.
TEST_F(RoutesTest, FirstGenerationWrites) {
  // A successful first-generation write answers "{}".
  EXPECT_EQ(Call("POST", "dhcpTagsConfig/", R"({"action":"add","tagName":"g"})"), "{}\n");
  EXPECT_EQ(Call("POST", "dhcpTagsConfig/", R"({"action":"x"})"),
            "{\"error\":\"invalid DHCP tag action\",\"success\":-1000}\n");
  // Text after the object is ignored, as with the other first-generation rows.
  EXPECT_EQ(Call("POST", "dhcpGatewayConfig/", R"({"dhcpEnabled":true,"dhcpGateway":"10.0.0.2"} trailing)"), "{}\n");
  // A flag given as a string fails to decode with the decoder's own text, and the gateway count
  // below stays at one.
  std::string bad = Call("POST", "dhcpGatewayConfig/", R"({"dhcpEnabled":"yes"})");
  EXPECT_TRUE(bad.ends_with("\"success\":-1000}\n")) << bad;
  EXPECT_EQ(backend.calls["PostLanDhcpTagsConfig"], 2);
  EXPECT_EQ(backend.calls["PostLanDhcpGatewayConfig"], 1);
  // An empty reply encodes its result as an empty list.
  EXPECT_EQ(Call("GET", "listStaticDevices/", ""), "{\"result\":[]}\n");
  EXPECT_EQ(Call("POST", "staticDeviceConfig/", R"({"assignedMac":"02:00:00:00:00:01","dhcpGateway":"x"})"), "{}\n");
  // The speed-limit write answers "{}" once its body decodes.
  EXPECT_EQ(Call("POST", "speedLimitConfig/", R"({"action":"add","mac":"aa:bb:cc:dd:ee:ff","enabled":true})"),
            "{}\n");
  // The fake records setIP before refusing the role, so the refused write still shows what it was
  // handed.
  EXPECT_EQ(Call("POST", "enableFloatGateway/", R"({"role":"x","setIP":"192.168.1.2","installed":true})"),
            "{\"error\":\"floating gateway role must be main or fallback\",\"success\":-1000}\n");
  EXPECT_EQ(backend.last_device_id, "192.168.1.2");
  EXPECT_EQ(Call("GET", "listSpeedLimitedDevices/", ""), "{\"result\":[]}\n");
}

// The first generation's speed and device-list rows: they reach their
// operation once, ignore what they do not read, and answer an error as the
// failure envelope.
TEST_F(RoutesTest, FirstGenerationSpeedsAndDeviceList) {
  // The GET ignores the body "{" and the query it does not read.
  EXPECT_EQ(Call("GET", "speedsForDevices/", "{", "sid1", "ip=1"),
            R"({"result":[{"downloadSpeed":1500,"downloadSpeedStr":"1.5 KB/s","ip":"192.168.1.20"}]})" "\n");
  // The unknown key and the trailing junk are both ignored, and the IP reaches the operation.
  EXPECT_EQ(Call("POST", "speedsForOneDevice/", R"({"ip":"192.168.1.20","x":1} junk)"),
            R"({"result":{"items":[],"slots":12}})" "\n");
  EXPECT_EQ(backend.last_device_id, "192.168.1.20");
  // An empty object passes decoding, so the refusal comes from the operation and becomes the
  // envelope.
  EXPECT_EQ(Call("POST", "speedsForOneDevice/", "{}"), "{\"error\":\"IP is required\",\"success\":-1000}\n");
  // An IP given as a number fails to decode, which is why the operation count below is two, not
  // three.
  EXPECT_TRUE(Call("POST", "speedsForOneDevice/", R"({"ip":5})").ends_with("\"success\":-1000}\n"));
  // The device list ignores its body and query, and an empty result encodes as an empty object.
  EXPECT_EQ(Call("GET", "listDevices/", "{", "sid1", "x=1"), "{\"result\":{}}\n");
  backend.list_fails = true;
  EXPECT_EQ(Call("GET", "listDevices/", ""), "{\"error\":\"interface lan is down\",\"success\":-1000}\n");
  EXPECT_EQ(backend.calls["GetSpeedsForAllDevice"], 1);
  // Two reads reached the operation: the good one and the empty-body one.
  EXPECT_EQ(backend.calls["GetSpeedsForOneDevice"], 2);
  EXPECT_EQ(backend.calls["GetLanListDevices"], 2);
  // The global switch answers {} or its module's message alone.
  EXPECT_EQ(Call("POST", "enableSpeedLimit/", R"({"enabled":true,"providers":[{"x":1}]})"), "{}\n");
  // The flag given as text fails to decode, so the operation count stays at one.
  EXPECT_TRUE(Call("POST", "enableSpeedLimit/", R"({"enabled":"yes"})").ends_with("\"success\":-1000}\n"));
  EXPECT_EQ(backend.calls["PostLanEnableSpeedLimit"], 1);
}

// Every registered first-generation row: the router answers another method
// with 405 and a path that differs by its slash or case with a redirect,
// before any operation.
TEST_F(RoutesTest, FirstGenerationRowsLeaveMethodAndPathToTheRouter) {
  for (const Route& row : RouteTable()) {
    // Only registered rows outside "v2/" are checked here.
    if (row.serve == nullptr || row.path.starts_with("v2/")) continue;
    std::string full = std::string(kRoutePrefix) + std::string(row.path);
    auto serve = [&](std::string_view method, const std::string& path) {
      return tl::testing::ServeRoute(router, std::string(method), path).status();
    };
    // The other method gets 405 from the router.
    EXPECT_EQ(serve(row.method == RouteMethod::kGet ? "POST" : "GET", full), 405) << row.path;
    // Dropping the trailing slash must give a redirect; any of 301, 307 or 308 is accepted.
    int redirect = serve(Method(row), full.substr(0, full.size() - 1));
    EXPECT_TRUE(redirect == 301 || redirect == 307 || redirect == 308) << row.path << " " << redirect;
  }
  // Neither the wrong method nor the redirect reached an operation.
  EXPECT_TRUE(backend.calls.empty());
}

TEST_F(RoutesTest, ListIsEncodedOncePerSnapshotWithTheRowsOwnBytes) {
  // The snapshot has partial health and one device whose name holds characters that must be
  // escaped.
  auto snap = std::make_shared<devices::DeviceInventoryResponse>();
  snap->result.emplace();
  snap->result->health = {"partial", {"history_persist_failed"}};
  devices::DeviceInventoryItem item;
  item.device_id = "mac:3c:22:fb:00:00:01";
  item.display_name = "客厅 <TV> & \"box\"";
  item.online = true;
  item.addresses.current = {{4, "192.168.1.20", true}};
  snap->result->devices = {item};
  backend.fixed = snap;

  // What the row's generic serve function gives, through the wrapper.
  const Route& row = RouteTable()[12];
  // The assert makes sure the fixed index still picks the inventory GET.
  ASSERT_EQ(row.operation, "GetDeviceInventoryV2");
  httpapi::Request req;
  // Encodes what the row's serve function returns, plus the newline the router adds; this direct
  // call is the operation's first.
  const std::string want = *json::Encode(*row.serve(backend, Context::Background(), req)) + "\n";
  EXPECT_NE(want.find("\\u003cTV\\u003e \\u0026"), std::string::npos) << want;
  EXPECT_EQ(Call("GET", "v2/devices/", ""), want);
  // The operation runs on every request; the same snapshot is not encoded
  // again (a change made behind the snapshot's back does not show).
  snap->result->devices.clear();
  // Same pointer, same bytes: clearing the devices after the first encoding does not change the
  // reply.
  EXPECT_EQ(Call("GET", "v2/devices/", ""), want);
  // Three calls: the direct serve and two routed requests, so the operation still runs on each
  // request.
  EXPECT_EQ(backend.calls["GetDeviceInventoryV2"], 3);

  // A new snapshot is encoded anew, and an absent one is null.
  auto next = std::make_shared<devices::DeviceInventoryResponse>(*snap);
  backend.fixed = next;
  EXPECT_EQ(Call("GET", "v2/devices/", ""), *json::Encode(json::ToValue(*next)) + "\n");
  // An empty reply encodes as null.
  backend.fixed = DeviceInventoryReply();
  EXPECT_EQ(Call("GET", "v2/devices/", ""), "null\n");
}

}  // namespace
}  // namespace tl::lancontrol

namespace tl::lancontrol {
namespace {

// An ended request context is the failure envelope before the query or body
// is looked at.
TEST_F(RoutesTest, EndedContextAnswersBeforeTheAdvancedViewAndWebhook) {
  // A context that is already cancelled, to be handed straight to each row's serve function.
  Context ended = Context::WithCancel(Context::Background());
  ended.Cancel();
  for (const Route& row : RouteTable()) {
    if (row.operation != "GetAdvancedNetworkV2" && row.operation != "PostNetworkWebhookV2") continue;
    httpapi::Request r;
    r.body = "{";
    // serve is called directly, bypassing the router; the body "{" would fail to decode, so the
    // context error shows that the context is checked before the query or body.
    Result<json::Value> got = row.serve(backend, ended, r);
    ASSERT_FALSE(got) << row.operation;
    EXPECT_EQ(got.error().text(), "context canceled");
  }
  // Neither row reached its operation.
  EXPECT_TRUE(backend.calls.empty());
}

}  // namespace
}  // namespace tl::lancontrol
