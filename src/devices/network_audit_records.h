// The network audit log's records: one event, the webhook settings, the
// stored document, and the advanced-network reply the log fills (its
// capability map is filled by the advanced view above it).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "models/staged_apply.h"

namespace tl::devices {

// "id", "at", "deviceId" (left out when empty), "resource", "action",
// "state", "reason" (left out when empty).
struct NetworkAuditEvent {
  std::string id;
  std::string at;
  std::string device_id;
  std::string resource;
  std::string action;
  std::string state;
  std::string reason;

  bool operator==(const NetworkAuditEvent&) const = default;
};

// "enabled", "url" (left out when empty), "events" (null when empty: the
// stored form and the view alike).
struct WebhookConfig {
  bool enabled = false;
  std::string url;
  std::vector<std::string> events;

  bool operator==(const WebhookConfig&) const = default;
};

// /etc/tessalune/network-audit.json: "schemaVersion", "sequence", "events",
// "webhook", "seenDevices", "deviceOnline", "deviceOrder" (null when empty),
// "floatingGatewayHolder" (left out when empty), "webhookSecret". Read with
// every member optional, so the loader can tell what is missing.
struct NetworkAuditDocument {
  int64_t schema_version = 1;
  uint64_t sequence = 0;
  std::optional<std::vector<NetworkAuditEvent>> events;
  std::optional<WebhookConfig> webhook;
  std::optional<std::map<std::string, bool>> seen_devices;
  std::optional<std::map<std::string, bool>> device_online;
  std::vector<std::string> device_order;
  std::string floating_gateway_holder;
  std::string webhook_secret;
};

// "state" ("available", "unsupported", "not_installed"), "reason" and
// "detail" (each left out when empty).
struct AdvancedCapability {
  std::string state;
  std::string reason;
  std::string detail;

  bool operator==(const AdvancedCapability&) const = default;
};

// "capabilities" (null when absent), "events", "eventLimit", "webhook" (null
// when absent), "error" (left out when absent).
struct AdvancedNetworkResult {
  std::optional<std::map<std::string, AdvancedCapability>> capabilities;
  std::vector<NetworkAuditEvent> events;
  int64_t event_limit = 0;
  std::optional<WebhookConfig> webhook;
  std::optional<models::DevicePolicyError> error;
};

// The envelope's keys, then "result" when present.
using AdvancedNetworkResponse = json::ResultReply<AdvancedNetworkResult>;

void to_json(json::Value& v, const NetworkAuditEvent& r);
void to_json(json::Value& v, const WebhookConfig& r);
void to_json(json::Value& v, const NetworkAuditDocument& r);
void to_json(json::Value& v, const AdvancedCapability& r);
void to_json(json::Value& v, const AdvancedNetworkResult& r);
Status FromJSON(const json::Value& v, NetworkAuditEvent& r);
Status FromJSON(const json::Value& v, WebhookConfig& r);
Status FromJSON(const json::Value& v, NetworkAuditDocument& r);

}  // namespace tl::devices
