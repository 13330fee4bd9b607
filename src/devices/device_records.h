// Records of a LAN device that the classifier, the icon registry, the profile
// store and the inventory share. Light on purpose: areas include it for their
// replies.
#pragma once

#include <string>

#include "json/json.h"

namespace tl::devices {

// Part of every inventory item. JSON: "brand", "manufacturer" (each left out
// when empty), "category", "source", "confidence".
struct DeviceClassification {
  std::string brand;
  std::string manufacturer;
  std::string category;
  std::string source;
  std::string confidence;

  bool operator==(const DeviceClassification&) const = default;
};
void to_json(json::Value& v, const DeviceClassification& c);

// Part of every inventory item and profile. JSON: "mode", "preferenceKey"
// (manual mode only; left out when empty), "resolvedKey", "assetKey",
// "label", "brandLabel" (left out when empty).
struct DeviceIconVisual {
  std::string mode;
  std::string preference_key;
  std::string resolved_key;
  std::string asset_key;
  std::string label;
  std::string brand_label;

  bool operator==(const DeviceIconVisual&) const = default;
};
void to_json(json::Value& v, const DeviceIconVisual& icon);

}  // namespace tl::devices
