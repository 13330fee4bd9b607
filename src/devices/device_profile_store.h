// The user's overrides for LAN devices (alias, brand, category, icon), keyed by
// the device's identity key. Persistent identities ("mac:...") live in
// /etc/tessalune/device-profiles.json; boot-scoped ones ("duid:...") only in
// memory.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/atomic_file.h"
#include "core/error.h"
#include "json/json.h"

namespace tl::devices {

inline constexpr std::string_view kDeviceProfilesPath = "/etc/tessalune/device-profiles.json";
// The predecessor's file, which held category overrides only; read once to
// migrate, never changed.
inline constexpr std::string_view kLegacyClassificationsPath = "/etc/tessalune/device-classifications.json";
// The most records each of the two maps may hold.
inline constexpr size_t kDeviceProfileLimit = 2048;

// The scope word that selects the in-memory map; any other word selects the
// persistent one (callers pass "persistent").
inline constexpr std::string_view kProfileScopeBoot = "boot";
inline constexpr std::string_view kProfileScopePersistent = "persistent";

// One device's profile. JSON: "alias", "brand", "category", "iconMode",
// "iconKey", each left out when empty.
struct DeviceProfileRecord {
  std::string alias;
  std::string brand;
  std::string category;   // "" or one of the eleven categories
  std::string icon_mode;  // "", "auto" or "manual"
  std::string icon_key;   // "" or an icon registry key

  // A record that carries nothing is never kept: storing it removes the entry.
  bool CarriesSomething() const;
  bool operator==(const DeviceProfileRecord&) const = default;
};
void to_json(json::Value& v, const DeviceProfileRecord& r);
Status FromJSON(const json::Value& v, DeviceProfileRecord& r);

// A change: an absent field leaves the stored value alone, a present one sets
// it, a present "" clears it.
struct DeviceProfilePatch {
  std::optional<std::string> alias;
  std::optional<std::string> brand;
  std::optional<std::string> category;
  std::optional<std::string> icon_mode;
  std::optional<std::string> icon_key;
};

using DeviceProfileMap = std::map<std::string, DeviceProfileRecord, std::less<>>;

// Checks of user-given texts: trimmed, valid UTF-8 within the byte and
// character bounds, no C0/C1 control characters. "" is valid. The result is
// the trimmed text.
Result<std::string> NormalizeDeviceAlias(std::string_view text);  // 256 bytes, 64 characters
Result<std::string> NormalizeDeviceBrand(std::string_view text);   // 128 bytes, 48 characters

// The check of a loaded file; leaves the texts as they are.
Status ValidateDeviceProfiles(const DeviceProfileMap& records, size_t limit);

// Compact file bytes: {"version":3,"records":{...}}, identity keys in
// ascending byte order, so equal profiles always give equal bytes (the model
// migration hashes this file).
Result<std::string> EncodeDeviceProfileFile(const DeviceProfileMap& records);

class DeviceClassificationOverrideStore {
 public:
  // An empty legacy_path turns the migration off. persist writes the whole
  // file; tests pass one that fails.
  DeviceClassificationOverrideStore(std::string path, std::string legacy_path, size_t limit, PersistFn persist);
  DeviceClassificationOverrideStore(const DeviceClassificationOverrideStore&) = delete;
  DeviceClassificationOverrideStore& operator=(const DeviceClassificationOverrideStore&) = delete;

  // The stored record, or nullopt when the device has none.
  Result<std::optional<DeviceProfileRecord>> GetProfile(std::string_view id, std::string_view scope);
  // The stored category; nullopt unless a record exists with a category.
  Result<std::optional<std::string>> Get(std::string_view id, std::string_view scope);

  // The one writing operation; true when something changed. The others below
  // are patches.
  Result<bool> PatchProfileFields(std::string_view id, std::string_view scope, const DeviceProfilePatch& patch);
  Result<bool> Set(std::string_view id, std::string_view scope, std::string_view category);
  Result<bool> PatchProfile(std::string_view id, std::string_view scope, std::optional<std::string> alias,
                            std::optional<std::string> category);
  // Clears the category override.
  Result<bool> Reset(std::string_view id, std::string_view scope);
  // Removes the whole profile.
  Result<bool> ResetProfile(std::string_view id, std::string_view scope);
  // field is "brand", "category" or "icon".
  Result<bool> ResetProfileField(std::string_view id, std::string_view scope, std::string_view field);

 private:
  // The one load of the process (the file, or the legacy migration); mu_ held.
  Status LoadLocked();
  DeviceProfileMap& MapFor(std::string_view scope);

  std::mutex mu_;  // guards everything below and the file, writes included
  const std::string path_;
  const std::string legacy_path_;
  const size_t limit_;
  bool loaded_ = false;
  std::optional<Error> load_err_;  // the outcome of the one load, kept for the process's life
  DeviceProfileMap persistent_;
  DeviceProfileMap boot_;  // never written; empty at every start
  const PersistFn persist_;
};

// The store as the router uses it: the real paths, 2048 records, the atomic
// writer.
std::unique_ptr<DeviceClassificationOverrideStore> NewDeviceProfileStore();

}  // namespace tl::devices
