// Files, limits and time-outs the service back end hands to its modules, kept
// together so a path or a time-out is changed in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace tl::service {

// The task journal that six modules share.
inline constexpr const char* kTaskJournalFile = "/etc/tessalune/task-transactions-v1.json";
inline constexpr size_t kTaskJournalLimit = 512;

inline constexpr const char* kLanDeviceMigrationReceipt = "/etc/tessalune/lan-device-model-v1.json";
inline constexpr const char* kTrafficInsightsFile = "/etc/tessalune/traffic-insights.json";
// Used only when the gateway module offers no group store of its own.
inline constexpr const char* kDeviceGroupsFile = "/etc/tessalune/device-groups.json";
inline constexpr const char* kNetworkAuditFile = "/etc/tessalune/network-audit.json";

inline constexpr size_t kAuditWebhookQueue = 64;
// The audit webhook client follows no redirect.
inline constexpr std::chrono::seconds kAuditWebhookTimeout{5};

inline constexpr std::chrono::seconds kServiceHttpTimeout{20};
inline constexpr std::chrono::seconds kForeignCheckerConnectTimeout{5};

inline constexpr std::chrono::milliseconds kCapabilityPollInterval{500};
inline constexpr std::chrono::seconds kCapabilityPollTimeout{30};

// The program's own configuration: package, section and the dhns switch.
inline constexpr const char* kConfigPackage = "tessalune";
inline constexpr const char* kConfigMainSection = "main";
inline constexpr const char* kDisableDhnsOption = "disable_dhns";

// Switching the namespace link off: both lines in one shell, 5 s at most.
inline constexpr unsigned kDhnsStopTimeoutSeconds = 5;
// Killing a running LAN DHCP probe.
inline constexpr unsigned kProbeStopTimeoutSeconds = 5;

}  // namespace tl::service
