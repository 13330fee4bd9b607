/*
 * Keeps per-device profile records in two maps behind one mutex: a persistent map mirrored to a
 * JSON file, and a boot-scope map held only in memory. The first getter or patch call loads the
 * file, or migrates the legacy category-only file and writes the new one, and every later call
 * returns the remembered outcome of that load. Every change goes through PatchProfileFields. It
 * checks and normalizes the patch, merges it onto the stored record and removes the entry when
 * nothing is left. For the persistent scope it writes the encoded file through the persist
 * callback before adopting the new map. Set, PatchProfile, Reset, ResetProfile and
 * ResetProfileField only build patches.
 */
#include "devices/device_profile_store.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "devices/classifier.h"
#include "devices/device_icons.h"
#include "json/record.h"

namespace tl::devices {

namespace {

// Written by every encode; DecodeProfileFile also accepts 2, and only the legacy decoder takes 1.
constexpr int64_t kProfileFileVersion = 3;

constexpr std::string_view kErrInvalidProfile = "invalid device profile";
constexpr std::string_view kErrCapacity = "device profile capacity reached";
constexpr std::string_view kErrManualWithoutKey = "manual device icon is missing a key";

// Bounds of a user-given text and the words of its two refusals.
struct TextRule {
  size_t max_bytes;
  // Counts decoded UTF-8 characters, not bytes: 64 two-byte characters are 128 bytes and pass the
  // alias rule, while 65 one-byte characters fail it.
  size_t max_chars;
  std::string_view length_error;
  std::string_view control_error;
};

constexpr TextRule kAliasRule{256, 64, "device alias must be valid UTF-8 and no longer than 64 characters",
                              "device alias cannot contain control characters"};
// A brand of 48 four-byte characters is 192 bytes and fails the 128-byte bound first, with the
// same length message.
constexpr TextRule kBrandRule{128, 48, "device brand must be valid UTF-8 and no longer than 48 characters",
                              "device brand cannot contain control characters"};

// The whole file, or nullopt when it does not exist; other failures are the
// system's error.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  Result<std::string> data = ReadFile(path);
  if (!data) {
    // A missing file is not an error here; the caller decides what no data means.
    if (HasErrno(data.error(), ENOENT)) return std::optional<std::string>();
    return Fail(std::move(data.error()));
  }
  return std::optional<std::string>(std::move(*data));
}

Result<std::string> NormalizeText(std::string_view text, const TextRule& rule) {
  // Bounds apply to the trimmed text, and the trimmed text is what the caller gets back, so
  // surrounding spaces are neither counted nor stored.
  std::string_view t = TrimSpace(text);
  // Validity and length come first: an over-long text that also holds a
  // control character gets the length message.
  if (t.size() > rule.max_bytes) return Fail(std::string(rule.length_error));
  size_t chars = 0;
  bool control = false;
  for (size_t i = 0; i < t.size();) {
    Utf8Rune r = DecodeUtf8(t, i);
    // A zero length is taken as invalid UTF-8 and gets the length message; returning here also
    // keeps i from stalling.
    if (r.len == 0) return Fail(std::string(rule.length_error));
    control = control || IsControlRune(r.cp);
    i += r.len;
    ++chars;
  }
  if (chars > rule.max_chars) return Fail(std::string(rule.length_error));
  if (control) return Fail(std::string(rule.control_error));
  return std::string(t);
}

// Only the exact word "boot" selects the in-memory map; every other scope word goes to the
// persistent one.
bool IsScopeBoot(std::string_view scope) { return scope == kProfileScopeBoot; }

// Stores next under id, or removes the entry when next carries nothing.
void Put(DeviceProfileMap& map, std::string_view id, DeviceProfileRecord next) {
  // An empty record is erased instead of stored, so the map never holds a record that
  // ValidateDeviceProfiles would refuse.
  if (next.CarriesSomething()) {
    map.insert_or_assign(std::string(id), std::move(next));
  } else if (auto it = map.find(id); it != map.end()) {
    map.erase(it);
  }
}

// The profile file: "version" 2 or 3, "records" present and not null.
Result<DeviceProfileMap> DecodeProfileFile(std::string_view text, size_t limit) {
  Result<json::Value> doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  int64_t version = 0;
  DeviceProfileMap records;
  json::ObjectReader in(*doc);
  in.Get("version", version).Get("records", records);
  if (Status s = in.status(); !s) return Fail(s.error());
  // The raw lookup refuses an absent or null "records" no matter what the reader made of it.
  const json::Value* raw = in.Find("records");
  if ((version != 2 && version != 3) || raw == nullptr || raw->is_null()) {
    return Fail("invalid device profile file");
  }
  // Texts are checked with the same normalizers, but their results are discarded, so stored text
  // is kept exactly as it is in the file.
  if (Status s = ValidateDeviceProfiles(records, limit); !s) return Fail(s.error());
  return records;
}

// The predecessor's file: "version" 1, "records" mapping identity keys to a
// category.
Result<DeviceProfileMap> DecodeLegacyFile(std::string_view text, size_t limit) {
  Result<json::Value> doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  int64_t version = 0;
  std::map<std::string, std::string> categories;
  json::ObjectReader in(*doc);
  in.Get("version", version).Get("records", categories);
  if (Status s = in.status(); !s) return Fail(s.error());
  const json::Value* raw = in.Find("records");
  if (version != 1 || raw == nullptr || raw->is_null()) {
    return Fail("invalid legacy classification override file");
  }
  DeviceProfileMap records;
  for (auto& [id, category] : categories) {
    // One bad entry fails the whole migration, and nothing is written.
    if (id.empty() || !IsDeviceCategory(category)) return Fail("invalid legacy classification override record");
    records[id].category = std::move(category);
  }
  // Unlike the profile file, the entries are checked before the count.
  if (records.size() > limit) return Fail(std::string(kErrCapacity));
  return records;
}

}  // namespace

bool DeviceProfileRecord::CarriesSomething() const {
  // An icon mode of "auto" alone counts as nothing: a record holding only iconMode "auto" is
  // dropped, while "manual" keeps it.
  return !alias.empty() || !brand.empty() || !category.empty() || !icon_key.empty() ||
         (!icon_mode.empty() && icon_mode != kIconModeAuto);
}

void to_json(json::Value& v, const DeviceProfileRecord& r) {
  json::ObjectWriter(v)
      .OmitEmpty("alias", r.alias)
      .OmitEmpty("brand", r.brand)
      .OmitEmpty("category", r.category)
      .OmitEmpty("iconMode", r.icon_mode)
      .OmitEmpty("iconKey", r.icon_key);
}

Status FromJSON(const json::Value& v, DeviceProfileRecord& r) {
  json::ObjectReader in(v);
  in.Get("alias", r.alias).Get("brand", r.brand).Get("category", r.category);
  in.Get("iconMode", r.icon_mode).Get("iconKey", r.icon_key);
  return in.status();
}

Result<std::string> NormalizeDeviceAlias(std::string_view text) { return NormalizeText(text, kAliasRule); }
Result<std::string> NormalizeDeviceBrand(std::string_view text) { return NormalizeText(text, kBrandRule); }

Status ValidateDeviceProfiles(const DeviceProfileMap& records, size_t limit) {
  // The count is checked before any record, and the first failing record ends the check.
  if (records.size() > limit) return Fail(std::string(kErrCapacity));
  for (const auto& [id, r] : records) {
    if (id.empty() || !r.CarriesSomething()) return Fail("invalid device profile record");
    if (auto a = NormalizeDeviceAlias(r.alias); !a) return Fail(a.error());
    if (auto b = NormalizeDeviceBrand(r.brand); !b) return Fail(b.error());
    if (!r.category.empty() && !IsDeviceCategory(r.category)) return Fail("invalid device profile category");
    if (!r.icon_mode.empty() && r.icon_mode != kIconModeAuto && r.icon_mode != kIconModeManual) {
      return Fail("invalid device profile icon mode");
    }
    if (!r.icon_key.empty() && !IsDeviceIconKey(r.icon_key)) return Fail("invalid device profile icon key");
    if (r.icon_mode == kIconModeManual && r.icon_key.empty()) return Fail(std::string(kErrManualWithoutKey));
  }
  return Ok();
}

Result<std::string> EncodeDeviceProfileFile(const DeviceProfileMap& records) {
  json::Value doc = json::Value::object();
  doc["version"] = kProfileFileVersion;
  doc["records"] = json::ToValue(records);  // {} when empty, never null: the load refuses null
  return json::Encode(doc);
}

DeviceClassificationOverrideStore::DeviceClassificationOverrideStore(std::string path, std::string legacy_path,
                                                                     size_t limit, PersistFn persist)
    : path_(std::move(path)), legacy_path_(std::move(legacy_path)), limit_(limit), persist_(std::move(persist)) {}

DeviceProfileMap& DeviceClassificationOverrideStore::MapFor(std::string_view scope) {
  return IsScopeBoot(scope) ? boot_ : persistent_;
}

Status DeviceClassificationOverrideStore::LoadLocked() {
  // Every call after the first repeats the first load's result, including its error.
  if (loaded_) return load_err_ ? Status(Fail(*load_err_)) : Ok();
  // One attempt per process, whatever its outcome: a broken file keeps the
  // store off until the service restarts instead of being overwritten.
  loaded_ = true;
  // A lambda, so every failure path in the load ends in the single load_err_ assignment below.
  Result<DeviceProfileMap> records = [&]() -> Result<DeviceProfileMap> {
    Result<std::optional<std::string>> text = ReadFileIfExists(path_);
    if (!text) return Fail(text.error());
    // Once the new file exists the legacy file is never read, even when the new file fails to
    // decode.
    if (*text) return DecodeProfileFile(**text, limit_);
    // With migration off or no legacy file, the persistent map starts empty and no file is written
    // until the first persistent change.
    if (legacy_path_.empty()) return DeviceProfileMap{};

    Result<std::optional<std::string>> legacy = ReadFileIfExists(legacy_path_);
    if (!legacy) return Fail(legacy.error());
    if (!*legacy) return DeviceProfileMap{};
    Result<DeviceProfileMap> migrated = DecodeLegacyFile(**legacy, limit_);
    if (!migrated) return migrated;
    // Once the new file exists the migration never runs again; the old file
    // is left as it is.
    Result<std::string> bytes = EncodeDeviceProfileFile(*migrated);
    if (!bytes) return Fail(bytes.error());
    // When the migrated file cannot be written, the migrated records are not adopted and the load
    // counts as failed.
    if (Status s = persist_(path_, *bytes); !s) return Fail(s.error());
    return migrated;
  }();
  if (!records) {
    load_err_ = records.error();
    return Fail(records.error());
  }
  // Only the persistent map is filled here; boot_ starts empty.
  persistent_ = std::move(*records);
  return Ok();
}

Result<std::optional<DeviceProfileRecord>> DeviceClassificationOverrideStore::GetProfile(std::string_view id,
                                                                                        std::string_view scope) {
  std::lock_guard lock(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  const DeviceProfileMap& map = MapFor(scope);
  auto it = map.find(id);
  if (it == map.end()) return std::optional<DeviceProfileRecord>();
  // Returns a copy of the record, so later patches do not change what the caller holds.
  return std::optional<DeviceProfileRecord>(it->second);
}

Result<std::optional<std::string>> DeviceClassificationOverrideStore::Get(std::string_view id,
                                                                         std::string_view scope) {
  Result<std::optional<DeviceProfileRecord>> r = GetProfile(id, scope);
  if (!r) return Fail(r.error());
  // An empty category counts as none: a record holding only an alias gives nullopt.
  if (!*r || (*r)->category.empty()) return std::optional<std::string>();
  return std::optional<std::string>((*r)->category);
}

Result<bool> DeviceClassificationOverrideStore::PatchProfileFields(std::string_view id, std::string_view scope,
                                                                   const DeviceProfilePatch& in) {
  // Checks that need no stored state come before the lock.
  if (id.empty() || (!in.alias && !in.brand && !in.category && !in.icon_mode && !in.icon_key)) {
    return Fail(std::string(kErrInvalidProfile));
  }
  // Works on a copy so that trimmed alias and brand text replaces the caller's text.
  DeviceProfilePatch patch = in;
  if (patch.alias) {
    Result<std::string> a = NormalizeDeviceAlias(*patch.alias);
    if (!a) return Fail(a.error());
    patch.alias = std::move(*a);
  }
  if (patch.brand) {
    Result<std::string> b = NormalizeDeviceBrand(*patch.brand);
    if (!b) return Fail(b.error());
    patch.brand = std::move(*b);
  }
  // A present "" is allowed and clears the category.
  if (patch.category && !patch.category->empty() && !IsDeviceCategory(*patch.category)) {
    return Fail("invalid classification override");
  }
  if (patch.icon_mode && *patch.icon_mode != kIconModeAuto && *patch.icon_mode != kIconModeManual) {
    return Fail("icon mode must be auto or manual");
  }
  bool has_key = patch.icon_key && !patch.icon_key->empty();
  if (has_key && !IsDeviceIconKey(*patch.icon_key)) return Fail("invalid device icon key");
  // The check only sees this patch: {iconMode:"manual"} without a key in the same patch is refused
  // even when the stored record already has a key.
  if (patch.icon_mode == kIconModeManual && !has_key) return Fail("manual icon mode requires an icon key");

  std::lock_guard lock(mu_);
  if (Status s = LoadLocked(); !s) return Fail(s.error());
  DeviceProfileMap& map = MapFor(scope);
  auto it = map.find(id);
  const bool exists = it != map.end();
  const DeviceProfileRecord current = exists ? it->second : DeviceProfileRecord{};

  DeviceProfileRecord next = current;
  if (patch.alias) next.alias = *patch.alias;
  if (patch.brand) next.brand = *patch.brand;
  if (patch.category) next.category = *patch.category;
  if (patch.icon_mode) {
    next.icon_mode = *patch.icon_mode;
    // Switching to auto drops any stored icon key.
    if (next.icon_mode == kIconModeAuto) next.icon_key.clear();
  }
  if (patch.icon_key) {
    next.icon_key = *patch.icon_key;
    // The key is applied after the mode: {iconMode:"auto", iconKey:"x"} first clears the key, then
    // stores "x" and forces "manual".
    if (!next.icon_key.empty()) next.icon_mode = kIconModeManual;
  }
  // Clearing the key of a manual icon would store a record that the next
  // start's load refuses, turning the whole store off then; refuse it now.
  if (next.icon_mode == kIconModeManual && next.icon_key.empty()) return Fail(std::string(kErrManualWithoutKey));

  // Equality compares all five strings, so an icon mode of "" and one of "auto" differ here even
  // though CarriesSomething treats both as nothing. An equal result returns false without writing.
  if (next == current) return false;
  // Only a new entry that would be stored counts against the limit; at 2048 entries an existing
  // device can still change or be removed.
  if (!exists && map.size() >= limit_ && next.CarriesSomething()) return Fail(std::string(kErrCapacity));

  if (IsScopeBoot(scope)) {
    // The boot scope changes memory only; no file write can fail here.
    Put(map, id, std::move(next));
    return true;
  }
  // Write a changed copy first and adopt it only once it is on disk, so memory
  // and file never disagree.
  DeviceProfileMap updated = map;
  Put(updated, id, std::move(next));
  Result<std::string> bytes = EncodeDeviceProfileFile(updated);
  if (!bytes) return Fail(bytes.error());
  // On a write failure the map is left untouched and the error is returned.
  if (Status s = persist_(path_, *bytes); !s) return Fail(s.error());
  map = std::move(updated);
  return true;
}

Result<bool> DeviceClassificationOverrideStore::Set(std::string_view id, std::string_view scope,
                                                    std::string_view category) {
  DeviceProfilePatch p;
  p.category = std::string(category);
  return PatchProfileFields(id, scope, p);
}

Result<bool> DeviceClassificationOverrideStore::PatchProfile(std::string_view id, std::string_view scope,
                                                             std::optional<std::string> alias,
                                                             std::optional<std::string> category) {
  DeviceProfilePatch p;
  p.alias = std::move(alias);
  p.category = std::move(category);
  return PatchProfileFields(id, scope, p);
}

Result<bool> DeviceClassificationOverrideStore::Reset(std::string_view id, std::string_view scope) {
  // Clears only the category; the entry survives if an alias, brand or icon remains.
  return Set(id, scope, "");
}

Result<bool> DeviceClassificationOverrideStore::ResetProfile(std::string_view id, std::string_view scope) {
  // Clearing every field and setting the icon to auto leaves a record that carries nothing, so Put
  // erases the entry.
  DeviceProfilePatch p;
  p.alias = "";
  p.brand = "";
  p.category = "";
  p.icon_mode = std::string(kIconModeAuto);
  p.icon_key = "";
  return PatchProfileFields(id, scope, p);
}

Result<bool> DeviceClassificationOverrideStore::ResetProfileField(std::string_view id, std::string_view scope,
                                                                  std::string_view field) {
  DeviceProfilePatch p;
  if (field == "brand") {
    p.brand = "";
  } else if (field == "category") {
    p.category = "";
  } else if (field == "icon") {
    p.icon_mode = std::string(kIconModeAuto);
    p.icon_key = "";
  } else {
    // An unknown field is refused before the lock, so no load is attempted; the alias cannot be
    // reset through this call.
    return Fail("unknown device profile field");
  }
  return PatchProfileFields(id, scope, p);
}

std::unique_ptr<DeviceClassificationOverrideStore> NewDeviceProfileStore() {
  return std::make_unique<DeviceClassificationOverrideStore>(
      std::string(kDeviceProfilesPath), std::string(kLegacyClassificationsPath), kDeviceProfileLimit,
      PersistFn(WriteFileAtomic));
}

}  // namespace tl::devices
