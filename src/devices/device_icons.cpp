/*
 * Works out which registry icon a device shows and writes the result to JSON. FindDeviceIcon scans
 * the fixed registry. DeviceIconForProfile uses it first for a manual choice stored in the
 * profile. Otherwise it builds an automatic icon from the classification's category and brand,
 * with DeviceIconSlug forming the brand part of the resolved key.
 */
#include "devices/device_icons.h"

#include <algorithm>

#include "core/text.h"
#include "json/record.h"

namespace tl::devices {

// Scans the static registry in order, and the returned pointer stays valid for the whole program.
const DeviceIconEntry* FindDeviceIcon(std::string_view key) {
  for (const DeviceIconEntry& e : kDeviceIconRegistry) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

void to_json(json::Value& v, const DeviceIconVisual& icon) {
  json::ObjectWriter(v)
      .Field("mode", icon.mode)
      .OmitEmpty("preferenceKey", icon.preference_key)
      .Field("resolvedKey", icon.resolved_key)
      .Field("assetKey", icon.asset_key)
      .Field("label", icon.label)
      .OmitEmpty("brandLabel", icon.brand_label);
}

std::string DeviceIconSlug(std::string_view brand) {
  std::string slug = AsciiLower(brand);
  std::replace(slug.begin(), slug.end(), ' ', '-');
  return slug;
}

DeviceIconVisual DeviceIconForProfile(const DeviceClassification* classification,
                                      const DeviceProfileRecord& profile) {
  DeviceIconVisual icon;
  if (profile.icon_mode == kIconModeManual) {
    // A manual mode whose key is not in the registry falls through to the automatic icon below.
    if (const DeviceIconEntry* chosen = FindDeviceIcon(profile.icon_key)) {
      icon.mode = kIconModeManual;
      icon.preference_key = chosen->key;
      icon.resolved_key = "manual:" + std::string(chosen->key);
      icon.asset_key = chosen->key;
      icon.label = chosen->label;
      return icon;
    }
  }

  std::string_view category = "computer";
  std::string brand;
  if (classification != nullptr) {
    // A null classification or an unknown category keeps the default "computer".
    if (IsDeviceCategory(classification->category)) category = classification->category;
    brand = std::string(TrimSpace(classification->brand));
  }
  // Every category is a registry key, so the lookup cannot miss.
  const DeviceIconEntry* entry = FindDeviceIcon(category);
  icon.mode = kIconModeAuto;
  icon.asset_key = category;
  if (brand.empty()) {
    icon.resolved_key = "category:" + std::string(category);
    icon.label = entry->label;
  } else {
    // Example: brand "TP Link" with category "network" gives "brand:tp-link:network".
    icon.resolved_key = "brand:" + DeviceIconSlug(brand) + ":" + std::string(category);
    icon.label = brand + " · " + std::string(entry->label);
    icon.brand_label = brand;
  }
  return icon;
}

}  // namespace tl::devices
