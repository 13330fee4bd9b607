#include "service/service_backend.h"

#include <chrono>

#include "core/version.h"
#include "devicepolicy/device_policy.h"
#include "devicepolicy/group_applier.h"
#include "devicepolicy/rate_limit_settings.h"
#include "devicepolicy/network_policy.h"
#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "devices/vendor_table.h"
#include "dhcp/dhcp_config_store.h"
#include "dhcp/router_context.h"
#include "dhcp/static_assignment.h"
#include "dhns/namespace_ops.h"
#include "dhns/recovery_state.h"
#include "dhns/server.h"
#include "dhns/udhcp.h"
#include "exec/runner.h"
#include "devices/network_audit.h"
#include "devicepolicy/network_rules_store.h"
#include "modules/lancontrol/lan_device_migration.h"
#include "gateway/capability_action.h"
#include "gateway/floating_gateway.h"
#include "gateway/gateway_policy.h"
#include "journal/task_journal.h"
#include "modules/lancontrol/advanced_network.h"
#include "modules/lancontrol/lan_dhcp_settings.h"
#include "net/http_client.h"
#include "netstatus/online_checker.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"
#include "ratelimit/migration.h"
#include "service/backend_builder.h"
#include "service/dhns_backend.h"
#include "service/lancontrol_backend.h"
#include "service/app_backend.h"
#include "service/guidecore_backend.h"
#include "service/guideddns_backend.h"
#include "service/lcd_backend.h"
#include "service/nas_backend.h"
#include "service/ownconfig_backends.h"
#include "service/network_backend.h"
#include "service/raid_backend.h"
#include "service/share_backend.h"
#include "service/smart_backend.h"
#include "service/startup.h"
#include "service/system_backend.h"
#include "service/wireless_backend.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"
#include "traffic/wan_stats.h"
#include "traffic/traffic_insights.h"

namespace tl::service {
namespace {

// The back end's own HTTP client: one overall time-out, no redirects.
constexpr std::chrono::seconds kServiceHttpTimeout{20};

}  // namespace

ServiceBackend::ServiceBackend(Key) {}
ServiceBackend::~ServiceBackend() = default;

network::Backend& ServiceBackend::network() const { return *network_; }
tl::system::Backend& ServiceBackend::system() const { return *system_; }
app::Backend& ServiceBackend::app() const { return *app_; }

raid::Backend& ServiceBackend::raid() const { return *raid_; }
smart::Backend& ServiceBackend::smart() const { return *smart_; }
tessalune::Backend& ServiceBackend::tessalune() const { return *tessalune_; }

guidestorage::Backend& ServiceBackend::guideStorage() const { return *guidestorage_; }
share::Backend& ServiceBackend::share() const { return *share_; }

nas::Backend& ServiceBackend::nas() const { return *nas_; }
guidecore::Backend& ServiceBackend::guideCore() const { return *guidecore_; }
guideddns::Backend& ServiceBackend::guideDdns() const { return *guideddns_; }
wireless::Backend& ServiceBackend::wireless() const { return *wireless_; }
lancontrol::Backend& ServiceBackend::lanControl() const { return *lancontrol_; }
lcd::Backend& ServiceBackend::lcd() const { return *lcd_; }

dhns::Backend& ServiceBackend::dhns() const { return *dhns_; }

BackendEnv DefaultBackendEnv() {
  // The one DHCP write port of the process: the gateway store, the device
  // network policy writer, the group batch and the LAN DHCP settings all
  // rewrite /etc/config/dhcp through it.
  std::shared_ptr<dhcp::DhcpWritePort> dhcp_write = dhcp::NewSystemDhcpWritePort(ports::NewSystemCommandRunner());
  return BackendEnv{
      .root = "",
      .shell =
          [](const std::string& command) -> Result<std::string> {
            exec::BatchOutputResult r = exec::BatchOutputCmd(Context::Background(), command, 0);
            if (!r.status) return Fail(r.status.error());
            return std::move(r.out);
          },
      .batch_run = exec::BatchRun,
      .pid_exists = exec::PidExists,
      .probe_pid_file = dhns::kProbePidFile,
      .on_step = nullptr,
      .wifi_registry = wifi::ProcessRegistry(),
      .wifi_system = wifi::NewSystemWifiSystem(),
      .new_device_inventory = devices::NewDeviceInventoryModule,
      .new_lan_stats = traffic::NewLanStats,
      .new_wan_stats = traffic::NewWanStats,
      .new_device_traffic =
          [](std::shared_ptr<devices::DeviceInventoryModule> inv, std::shared_ptr<traffic::LanStats> s) {
            return traffic::NewDeviceTrafficModule(std::move(inv), std::move(s));
          },
      .new_task_journal = journal::NewDefaultTaskTransactionJournal,
      .new_device_classification = devices::NewDeviceClassificationModule,
      .new_device_profile = devices::NewDeviceProfileModule,
      .new_router_context = dhcp::NewDefaultRouterContextModule,
      .new_lan_dhcp_settings =
          [dhcp_write](std::shared_ptr<gateway::GatewayPolicyModule> gateway,
                       std::shared_ptr<dhcp::RouterContextModule> router_context,
                       std::shared_ptr<journal::TaskTransactionJournal> journal) {
            return lancontrol::NewDefaultLanDHCPSettingsModule(std::move(gateway), std::move(router_context),
                                                               std::move(journal), dhcp_write);
          },
      .new_traffic_insights =
          [](std::shared_ptr<ports::DevicePolicyPort> policy) {
            return std::make_shared<traffic::TrafficInsightsModule>(
                traffic::TrafficInsightsFileStore(), traffic::TrafficInsightsOptions{.policy = std::move(policy)});
          },
      .new_network_audit = [] { return std::make_shared<devices::NetworkAuditModule>(); },
      .new_advanced_network =
          [](std::shared_ptr<devices::DeviceInventoryModule> inventory,
             std::shared_ptr<devicepolicy::DeviceGroupModule> groups,
             std::shared_ptr<traffic::TrafficInsightsModule> insights,
             std::shared_ptr<devices::NetworkAuditModule> audit) {
            return std::make_shared<lancontrol::AdvancedNetworkModule>(std::move(inventory), std::move(groups),
                                                                       std::move(insights), std::move(audit));
          },
      .new_gateway_policy =
          [dhcp_write](std::shared_ptr<devices::DeviceInventoryModule> inventory,
                       policystore::JsonDeviceGroupStore* groups,
                       std::shared_ptr<journal::TaskTransactionJournal> journal) {
            return gateway::NewDefaultGatewayPolicyModule(std::move(inventory), groups, std::move(journal), dhcp_write);
          },
      .new_device_policy =
          [](std::shared_ptr<devices::DeviceInventoryModule> inventory,
             std::shared_ptr<gateway::GatewayPolicyModule> gateway,
             std::shared_ptr<journal::TaskTransactionJournal> journal) {
            return devicepolicy::NewDevicePolicyModuleWithRateLimit(std::move(inventory), gateway.get(),
                                                                    DefaultDevicePolicyLanServices(), std::move(journal));
          },
      .new_rate_limit_settings =
          [](std::shared_ptr<journal::TaskTransactionJournal> journal) -> std::shared_ptr<ratelimit::RateLimitSettingsModule> {
            return devicepolicy::NewDefaultRateLimitSettingsModule(DefaultRateLimitSettingsEqosServices(),
                                                                   std::move(journal));
          },
      .new_rate_limit_migration = ratelimit::NewDefaultRateLimitMigrationModule,
      .new_device_network_policy =
          [dhcp_write](std::shared_ptr<devices::DeviceInventoryModule> inventory,
             std::shared_ptr<devicepolicy::DevicePolicyModule> device_policy,
             std::shared_ptr<gateway::GatewayPolicyModule> gateway,
             std::shared_ptr<journal::TaskTransactionJournal> journal) {
            return devicepolicy::NewDefaultDeviceNetworkPolicyModule(
                std::move(inventory), std::move(device_policy), std::move(gateway), std::move(journal), dhcp_write);
          },
      .new_floating_gateway = gateway::NewDefaultFloatingGatewayModule,
      .new_network_rules =
          [](std::shared_ptr<devices::DeviceInventoryModule> inventory,
             std::shared_ptr<devicepolicy::DevicePolicyModule> policy,
             std::shared_ptr<gateway::GatewayPolicyModule> gateway) {
            return devicepolicy::NewDefaultNetworkRulesModule({.inventory = std::move(inventory),
                                                               .policy = devicepolicy::DevicePolicyRulesReader(
                                                                   std::move(policy)),
                                                               .gateway = std::move(gateway),
                                                               .speed_access = DefaultNetworkRuleSpeedAccessDeleter()});
          },
      .new_lan_device_migration =
          [](std::shared_ptr<devicepolicy::NetworkRulesModule> rules) {
            return lancontrol::NewDefaultLanDeviceMigrationModule(
                [rules = std::move(rules)](const Context& ctx) -> Result<devicepolicy::NetworkRulesResponse> {
                  if (!rules) return Fail(std::string(devicepolicy::kNetworkRulesUnavailable));
                  return rules->List(ctx);
                });
          },
      .new_capability_actions = [] { return gateway::NewDefaultCapabilityActionModule(DefaultCapabilitySetReader()); },
      .new_device_groups =
          [dhcp_write](policystore::JsonDeviceGroupStore* store,
                       std::shared_ptr<devices::DeviceInventoryModule> inventory,
                       std::shared_ptr<ports::DevicePolicyPort> policy,
                       std::shared_ptr<devicepolicy::DeviceNetworkPolicyModule> network,
                       std::shared_ptr<traffic::TrafficInsightsModule> insights) {
            // The default applier; the network module's inventory is the
            // one inventory.
            devicepolicy::groupBatchPorts batch = devicepolicy::SystemGroupBatchPorts(policy, dhcp_write);
            return devicepolicy::newDefaultDeviceGroupModuleWithStore(
                store, std::move(policy), devicepolicy::networkPolicyRoutePort(std::move(network)),
                std::move(insights), devicepolicy::DeviceGroupModuleOptions{.inventory = std::move(inventory)},
                std::move(batch));
          },
      .new_dhns_server = [] { return dhns::NewDhnsServer(); },
      .new_namespace_port =
          [](std::shared_ptr<dhns::State> state, std::shared_ptr<dhns::DhnsServer> server) {
            return std::make_shared<dhns::NamespaceOps>(std::move(state),
                                                        dhns::SystemNamespaceHost(std::move(server), &Log()));
          },
      .guide_core = DefaultGuideCoreFactories(),
  };
}

BackendBuilder::BackendBuilder(BackendEnv env) : env_(std::move(env)) {}

void BackendBuilder::Done(std::string_view step) {
  if (env_.on_step) env_.on_step(step);
}

void BackendBuilder::ChooseThermalZone() {
  thermal::Choice c = thermal::ChooseSource(env_.root, env_.shell);
  for (const std::string& line : c.debug_lines) Log().Debugln(line);
  b_->thermal_zone_ = std::move(c.source);
}

// The order matters: modules are handed the ones built before them, the
// shared ones are made once, and the namespace link comes last, before any
// router exists. docs/ARCHITECTURE.md says which module receives which shared
// one.
std::shared_ptr<ServiceBackend> BackendBuilder::Build() {
  // The inventory looks a vendor up for every device: the table starts
  // loading in the background now (only the first start loads, from the path
  // start-up set), so the first request finds it loaded or nearly.
  devices::StartVendorTableLoad();
  b_ = std::make_shared<ServiceBackend>(ServiceBackend::Key{});

  // The CPU temperature source, chosen once and never revisited.
  ChooseThermalZone();
  Done("thermalZone");

  // The inventory asks the board's radio family for associated stations.
  if (!env_.wifi_system) env_.wifi_system = wifi::NewSystemWifiSystem();
  if (!env_.wifi_registry) env_.wifi_registry = std::make_shared<wifi::WifiRegistry>(nullptr);
  devices::WifiSelector select_wifi = WifiAssocSelector(env_.wifi_registry);
  b_->modules_ = std::make_unique<SharedModules>(SharedModules::Factories{
      .device_inventory = [factory = env_.new_device_inventory, select_wifi] { return factory(select_wifi); },
      .task_journal = env_.new_task_journal,
      .device_classification = env_.new_device_classification,
      .device_profile = env_.new_device_profile,
      .traffic_insights = env_.new_traffic_insights,
      .network_audit = env_.new_network_audit,
      .advanced_network = env_.new_advanced_network,
      .gateway_policy = env_.new_gateway_policy,
      .device_policy = env_.new_device_policy,
      .device_network_policy = env_.new_device_network_policy,
      .rate_limit_settings = env_.new_rate_limit_settings,
      .rate_limit_migration = env_.new_rate_limit_migration,
      .floating_gateway = env_.new_floating_gateway,
      .network_rules = env_.new_network_rules,
      .lan_device_migration = env_.new_lan_device_migration,
      .router_context = env_.new_router_context,
      .lan_dhcp_settings = env_.new_lan_dhcp_settings,
      .capability_actions = env_.new_capability_actions,
      .device_groups = env_.new_device_groups,
  });
  SharedModules& m = *b_->modules_;

  m.device_inventory_ = env_.new_device_inventory(select_wifi);
  Done("deviceInventory");
  // The one journal of the process; nothing is read before its first use.
  m.task_transactions_ = env_.new_task_journal();
  Done("taskTransactions");
  m.lstats_ = env_.new_lan_stats();
  Done("lstats");
  // Idle until the first statistics request or display feed asks.
  m.st_ = env_.new_wan_stats ? env_.new_wan_stats() : nullptr;
  Done("st");
  // Empty: the first status request starts the first check.
  m.net_checker_ = std::make_unique<netstatus::NetworkOnlineChecker>(
      netstatus::NetworkOnlineCheckerOptions{.log = &Log()});
  // Connect and handshake within 5 s.
  m.foreign_checker_ = std::make_unique<netstatus::ForeignChecker>();
  Done("onlineCheckers");

  m.http_client_ = std::make_shared<const net::HttpClient>(net::HttpClientOptions{
      .timeout = kServiceHttpTimeout, .connect_timeout = {}, .follow_redirects = false, .unix_socket = {}});
  Done("record");
  // Empty; the hook routes and the probe fill it.
  b_->dhns_state_ = std::make_shared<dhns::State>();
  Done("dhnsState");

  m.device_traffic_ = env_.new_device_traffic(m.device_inventory_, m.lstats_);
  Done("deviceTraffic");
  m.device_classification_ = env_.new_device_classification(m.device_inventory_);
  Done("deviceClassification");
  m.device_profile_ = env_.new_device_profile(m.device_inventory_, m.task_transactions_);
  Done("deviceProfile");
  // Over the one inventory, the one group store object (the group modules
  // get the same pointer) and the one journal.
  m.gateway_policy_ = env_.new_gateway_policy(m.device_inventory_, m.groupStore(), m.task_transactions_);
  Done("gatewayPolicy");
  // Over the inventory and the gateway module (its rate-limit module's
  // routes), with the one journal.
  if (env_.new_device_policy) {
    m.device_policy_ = env_.new_device_policy(m.device_inventory_, m.gateway_policy_, m.task_transactions_);
  }
  Done("devicePolicy");
  // The settings journal into the one journal; nothing is read yet.
  if (env_.new_rate_limit_settings) m.rate_limit_settings_ = env_.new_rate_limit_settings(m.task_transactions_);
  Done("rateLimitSettings");
  if (env_.new_rate_limit_migration) m.rate_limit_migration_ = env_.new_rate_limit_migration();
  Done("rateLimitMigration");
  // Over the inventory, the device policy module and the gateway module,
  // with the one journal; nothing is read yet.
  if (env_.new_device_network_policy && m.device_policy_) {
    m.device_network_policy_ = env_.new_device_network_policy(m.device_inventory_, m.device_policy_,
                                                              m.gateway_policy_, m.task_transactions_);
  }
  Done("deviceNetworkPolicy");
  // Its store reads the gateway module's inventory; nothing is read yet.
  m.floating_gateway_ = env_.new_floating_gateway(m.gateway_policy_);
  Done("floatingGateway");
  // Over the inventory, the device policy module and the gateway module;
  // nothing is read yet.
  m.network_rules_ = env_.new_network_rules(m.device_inventory_, m.device_policy_, m.gateway_policy_);
  Done("networkRules");
  // Over the network rules module, with the receipt file; nothing is read
  // yet.
  m.lan_device_migration_ = env_.new_lan_device_migration(m.network_rules_);
  Done("lanDeviceMigration");
  if (env_.new_capability_actions) m.capability_actions_ = env_.new_capability_actions();
  Done("capabilityActions");
  m.router_context_ = env_.new_router_context();
  Done("routerContext");
  // Over the gateway module and the router context, with the one journal.
  m.lan_dhcp_settings_ = env_.new_lan_dhcp_settings(m.gateway_policy_, m.router_context_, m.task_transactions_);
  Done("lanDHCPSettings");
  // Over the device policy module: quota blocks go through it.
  m.traffic_insights_ = env_.new_traffic_insights(m.device_policy_);
  Done("trafficInsights");
  // Over the same group store object as the gateway module; it starts its
  // scheduler itself when the document holds anything.
  if (env_.new_device_groups) {
    m.device_groups_ =
        env_.new_device_groups(m.groupStore(), m.device_inventory_, m.device_policy_, m.device_network_policy_,
                               m.traffic_insights_);
  }
  Done("deviceGroups");
  // Nothing is read or sent before the first event.
  m.network_audit_ = env_.new_network_audit();
  Done("networkAudit");
  m.linkInsightsAuditLocked();
  Done("insightsAudit");
  // The collector task starts and is woken once at once.
  m.attachInsightsCollectorLocked();
  Done("attachCollector");
  // Its policy bundle works on the same groups module and insights.
  m.advanced_network_ =
      env_.new_advanced_network(m.device_inventory_, m.device_groups_, m.traffic_insights_, m.network_audit_);
  Done("advancedNetwork");

  // The areas' backends, in RouterInit's order.
  b_->network_ = std::make_unique<NetworkBackend>(m, NetworkFacades{});
  b_->system_ = std::make_unique<SystemBackend>(*b_->thermal_zone_, std::string(Version()), DefaultSystemPorts(env_.root));
  b_->app_ = std::make_unique<AppBackend>();
  b_->raid_ = std::make_unique<RaidBackend>(storage::DefaultDiskSetupEnv(&Log()), m.storageLock());
  b_->smart_ = std::make_unique<SmartBackend>(smart::DefaultSmartPorts());
  b_->tessalune_ = std::make_unique<TessaluneBackend>();
  b_->nas_ = std::make_unique<NasBackend>(storage::DefaultDiskSetupEnv(&Log()), m.storageLock());
  b_->guidecore_ = std::make_unique<GuideCoreBackend>(
      env_.guide_core, [registry = env_.wifi_registry] { return registry->CheckHasWireless(); });
  b_->guidestorage_ = std::make_unique<GuideStorageBackend>();
  b_->guideddns_ = std::make_unique<GuideDDNSBackend>();
  b_->share_ = std::make_unique<ShareBackend>();
  b_->wireless_ = std::make_unique<WirelessBackend>(env_.wifi_registry, env_.wifi_system);
  {
    auto uci = ports::NewSystemUciWriter();
    auto runner = ports::NewSystemCommandRunner();
    auto store = dhcp::NewDhcpConfigStore(uci, runner);
    auto status = dhcp::NewLanStatusReader();
    b_->lancontrol_ = std::make_unique<LanControlBackend>(
        m, LanControlBackend::DhcpParts{
               .store = store,
               .status = status,
               .static_store = dhcp::NewStaticAssignmentWriteStore(uci, runner),
               .static_tags = dhcp::NewStaticAssignmentTagValidator(status, store),
           },
        LanControlBackend::SpeedParts{
            .write_store = lancontrol::NewDefaultLanSpeedLimitWriteStore(),
            .apply = lancontrol::NewDefaultLanPackageApply(),
            .rules = lancontrol::NewDefaultLanSpeedLimitRuleStore(),
            .inventory = lancontrol::NewDefaultLanSpeedLimitedDeviceInventoryReader(),
            .hostnames = lancontrol::NewDefaultSpeedLimitHostnameReader(),
            .float_store = lancontrol::NewDefaultLanFloatGatewayWriteStore(),
            .dhcp_state = lancontrol::NewDefaultLanDhcpStateReader(),
            .skavel = lancontrol::NewDefaultSkavelReader(),
            .speed_status = lancontrol::NewDefaultSpeedLimitReader(),
            .providers = lancontrol::NewDefaultRateLimitProviderChecks(),
        },
        LanControlBackend::ListParts{
            .new_device_list =
                [parts = lancontrol::LanDeviceListDefaults{
                     .status = status,
                     .dhcp_store = store,
                     .select_wifi = select_wifi,
                     .static_list = dhcp::NewDefaultStaticAssignmentListReader(),
                     .rules = lancontrol::NewDefaultLanSpeedLimitRuleStore(),
                 }] { return lancontrol::NewLanDeviceListService(parts); },
        });
  }

  // The unix socket's areas: the display feeds, then the namespace link.
  b_->lcd_ = std::make_unique<LcdServiceBackend>(DefaultLcdFeedInputs(*b_));

  SetupDhns();
  Done("setupDhns");
  return std::move(b_);
}

std::shared_ptr<ServiceBackend> NewServiceBackend(BackendEnv env) { return BackendBuilder(std::move(env)).Build(); }

std::shared_ptr<ServiceBackend> NewServiceBackend() { return NewServiceBackend(DefaultBackendEnv()); }

}  // namespace tl::service
