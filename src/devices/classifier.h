// Rule-based device classification: a brand from the manufacturer text, a
// category from the device's model and names. Fixed tables, no state; every
// call returns a new record.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "devices/device_records.h"
#include "json/json.h"

namespace tl::devices {

// The only categories that exist. The classifier, the profile store and the
// icon registry share this vocabulary; the first eleven icon keys are these.
inline constexpr std::array<std::string_view, 11> kDeviceCategories = {
    "computer", "phone",   "tablet",  "tv",      "network",  "smart-home",
    "camera",   "gaming",  "storage", "printer", "wearable",
};
bool IsDeviceCategory(std::string_view category);

// Where a classification came from. The inventory writes kSourceManual when a
// stored profile overrides the brand or the category.
inline constexpr std::string_view kSourceModel = "model";
inline constexpr std::string_view kSourceHostname = "hostname";
inline constexpr std::string_view kSourceManufacturerDefault = "manufacturer_default";
inline constexpr std::string_view kSourceFallback = "fallback";
inline constexpr std::string_view kSourceManual = "manual";

inline constexpr std::string_view kConfidenceHigh = "high";
inline constexpr std::string_view kConfidenceMedium = "medium";
inline constexpr std::string_view kConfidenceLow = "low";

struct DeviceClassificationInput {
  std::string display_name;
  std::string hostname;
  std::string manufacturer;
  std::string model;
};


// What the inventory holds, so that another classifier can take the rules'
// place (tests, or a smarter one later).
class DeviceClassifierInterface {
 public:
  virtual ~DeviceClassifierInterface() = default;
  virtual DeviceClassification Classify(const DeviceClassificationInput& input) const = 0;
};

// The rule tables. Host names come from LAN clients and may be long; the
// patterns run in linear time on any input and are compiled once per process.
class DeviceClassifier final : public DeviceClassifierInterface {
 public:
  DeviceClassification Classify(const DeviceClassificationInput& input) const override;
};

// Compiles the rule tables now (start-up calls it so that the first inventory
// refresh does not pay for it); later calls do nothing.
void CompileClassifierTables();

// The brand of a manufacturer text (trimmed first), or "" when no brand rule
// matches the whole text.
std::string NormalizedDeviceBrand(std::string_view manufacturer);

}  // namespace tl::devices
