// The device inventory's records: the reply of the list, the manual-add
// request, the runtime diagnostics, and the two files the inventory keeps
// (the boot-scoped history and the devices added by hand).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "devices/device_records.h"
#include "json/envelope.h"
#include "json/json.h"

namespace tl::devices {

// The defaulted == compares kind and scope together.
struct DeviceInventoryIdentity {
  std::string kind;   // "mac" or "duid_iaid"
  std::string scope;  // "persistent" or "boot"
  bool operator==(const DeviceInventoryIdentity&) const = default;
};

// family defaults to 4, so a default-built address counts as IPv4.
struct DeviceInventoryAddress {
  int64_t family = 4;
  std::string address;
  bool primary = false;
  bool operator==(const DeviceInventoryAddress&) const = default;
};

// Current addresses come from this refresh; historical ones are addresses no longer seen.
struct DeviceInventoryAddresses {
  std::vector<DeviceInventoryAddress> current;
  std::vector<DeviceInventoryAddress> historical;
};

struct DeviceInventoryConnection {
  std::string kind;  // "wifi", "lan" or "unknown"
};

// One device as the list reply shows it. The profile operations find a device by exact,
// case-sensitive match on device_id.
struct DeviceInventoryItem {
  std::string device_id;
  // DeviceProfileSuccess reports display_name as the alias only when it differs from hostname.
  std::string display_name;
  std::string hostname;
  bool online = false;
  std::string presence_state;  // "online", "offline" or "never_seen"
  // SortDeviceInventoryItems orders by this text lexically, largest first.
  std::string last_seen_at;
  std::string mac;
  std::string vendor;
  DeviceClassification classification;
  DeviceIconVisual icon;
  // The scope decides which profile store map the device's profile and override live in.
  DeviceInventoryIdentity identity;
  DeviceInventoryAddresses addresses;
  DeviceInventoryConnection connection;
};

struct DeviceInventoryHealth {
  std::string state;  // "ready" or "partial"
  std::vector<std::string> reasons;
};

struct DeviceInventoryResult {
  std::vector<DeviceInventoryItem> devices;
  DeviceInventoryHealth health;
};

// The envelope's keys, then "result" when present.
using DeviceInventoryResponse = json::ResultReply<DeviceInventoryResult>;

struct DeviceInventoryAddRequest {
  std::string mac;
  std::string alias;
};

// The age and TTL fields are milliseconds.
struct DeviceInventoryRuntimeDiagnostics {
  bool cache_ready = false;
  int64_t cache_age_ms = 0;
  int64_t cache_ttl_ms = 0;
  bool refresh_in_flight = false;
  int64_t history_entries = 0;
  int64_t history_limit = 0;
  int64_t last_persist_age_ms = 0;
};

void to_json(json::Value& v, const DeviceInventoryIdentity& r);
void to_json(json::Value& v, const DeviceInventoryAddress& r);
void to_json(json::Value& v, const DeviceInventoryAddresses& r);
void to_json(json::Value& v, const DeviceInventoryConnection& r);
void to_json(json::Value& v, const DeviceInventoryItem& r);
void to_json(json::Value& v, const DeviceInventoryHealth& r);
void to_json(json::Value& v, const DeviceInventoryResult& r);
void to_json(json::Value& v, const DeviceInventoryAddRequest& r);
Status FromJSON(const json::Value& v, DeviceInventoryAddRequest& r);
void to_json(json::Value& v, const DeviceInventoryRuntimeDiagnostics& r);

// ---- files the inventory keeps ----
// One device of the boot-scoped history file.
struct DeviceInventoryHistoryItem {
  // Ids starting with "duid:" are read as boot-scoped DUID identities when the kind or scope is
  // empty.
  std::string device_id;
  std::string mac;
  std::string hostname;
  // May be empty in older entries; see InventoryHistoryIdentity.
  std::string identity_kind;
  std::string identity_scope;
  std::string last_seen_at;
  // Raw address texts; they are compared only after canonicalisation.
  std::vector<std::string> addresses;
  bool operator==(const DeviceInventoryHistoryItem&) const = default;
};

struct DeviceInventoryHistory {
  std::string boot_id;
  // Each entry sits under a key, and its own deviceId field travels with it.
  std::map<std::string, DeviceInventoryHistoryItem> devices;
  bool operator==(const DeviceInventoryHistory&) const = default;
};

struct ManualDeviceRecord {
  std::string mac;
  std::string created_at;
};

struct ManualDeviceDocument {
  // Defaults to 1 for a new document.
  int64_t schema_version = 1;
  std::map<std::string, ManualDeviceRecord> devices;
};

void to_json(json::Value& v, const DeviceInventoryHistoryItem& r);
Status FromJSON(const json::Value& v, DeviceInventoryHistoryItem& r);
void to_json(json::Value& v, const DeviceInventoryHistory& r);
void to_json(json::Value& v, const ManualDeviceRecord& r);
Status FromJSON(const json::Value& v, ManualDeviceRecord& r);
void to_json(json::Value& v, const ManualDeviceDocument& r);

}  // namespace tl::devices
