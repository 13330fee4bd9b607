/*
 * Converts the network audit records to and from JSON with the shared object writer and reader.
 * Writing the document fills each absent optional list, map or webhook with its empty value,
 * writes empty string lists as null and leaves empty optional texts out. Reading asks for each key
 * in turn and returns the reader's status once all of them have been requested; the document
 * reader presets its version first, so an absent key can be told apart.
 */
#include "devices/network_audit_records.h"

#include "json/record.h"

namespace tl::devices {
namespace {

// An empty list written as null.
json::Value NullWhenEmpty(const std::vector<std::string>& list) {
  // For example, ["a"] is written as a list, while [] is written as null.
  return list.empty() ? json::Value(nullptr) : json::ToValue(list);
}

}  // namespace

void to_json(json::Value& v, const NetworkAuditEvent& r) {
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("at", r.at)
      .OmitEmpty("deviceId", r.device_id)
      .Field("resource", r.resource)
      .Field("action", r.action)
      .Field("state", r.state)
      .OmitEmpty("reason", r.reason);
}

void to_json(json::Value& v, const WebhookConfig& r) {
  json::ObjectWriter(v).Field("enabled", r.enabled).OmitEmpty("url", r.url).Field("events", NullWhenEmpty(r.events));
}

void to_json(json::Value& v, const NetworkAuditDocument& r) {
  json::ObjectWriter(v)
      .Field("schemaVersion", r.schema_version)
      .Field("sequence", r.sequence)
      .Field("events", r.events.value_or(std::vector<NetworkAuditEvent>{}))
      .Field("webhook", r.webhook.value_or(WebhookConfig{}))
      .Field("seenDevices", r.seen_devices.value_or(std::map<std::string, bool>{}))
      .Field("deviceOnline", r.device_online.value_or(std::map<std::string, bool>{}))
      .Field("deviceOrder", NullWhenEmpty(r.device_order))
      .OmitEmpty("floatingGatewayHolder", r.floating_gateway_holder)
      .Field("webhookSecret", r.webhook_secret);
}

void to_json(json::Value& v, const AdvancedCapability& r) {
  json::ObjectWriter(v).Field("state", r.state).OmitEmpty("reason", r.reason).OmitEmpty("detail", r.detail);
}

void to_json(json::Value& v, const AdvancedNetworkResult& r) {
  json::ObjectWriter(v)
      .Field("capabilities", r.capabilities)
      .Field("events", r.events)
      .Field("eventLimit", r.event_limit)
      .Field("webhook", r.webhook)
      .OmitEmpty("error", r.error);
}

Status FromJSON(const json::Value& v, NetworkAuditEvent& r) {
  json::ObjectReader in(v);
  in.Get("id", r.id)
      .Get("at", r.at)
      .Get("deviceId", r.device_id)
      .Get("resource", r.resource)
      .Get("action", r.action)
      .Get("state", r.state)
      .Get("reason", r.reason);
  return in.status();
}

Status FromJSON(const json::Value& v, WebhookConfig& r) {
  json::ObjectReader in(v);
  in.Get("enabled", r.enabled).Get("url", r.url).Get("events", r.events);
  return in.status();
}

Status FromJSON(const json::Value& v, NetworkAuditDocument& r) {
  json::ObjectReader in(v);
  // A missing version reads as 0, which no loader accepts.
  r.schema_version = 0;
  in.Get("schemaVersion", r.schema_version)
      .Get("sequence", r.sequence)
      .Get("events", r.events)
      .Get("webhook", r.webhook)
      .Get("seenDevices", r.seen_devices)
      .Get("deviceOnline", r.device_online)
      .Get("deviceOrder", r.device_order)
      .Get("floatingGatewayHolder", r.floating_gateway_holder)
      .Get("webhookSecret", r.webhook_secret);
  return in.status();
}

}  // namespace tl::devices
