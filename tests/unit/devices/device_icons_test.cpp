/*
 * Checks the icon registry and how a profile's icon is picked. The registry must open with every
 * device category, in the same order, and keys match only exactly, with no case folding or
 * trimming. DeviceIconForProfile takes an optional classification and a profile. A manual mode
 * with a known key wins and gives "manual:<key>". Anything else falls back to the automatic icon,
 * which comes from the category (unknown ones become computer) and from a brand slug (trimmed,
 * lower-cased, each U+0020 turned into a dash). The brand slug produces "brand:<slug>:<category>";
 * without a brand the key is "category:<category>".
 */
#include "devices/device_icons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/json.h"
#include "json/record.h"

namespace tl::devices {
namespace {

TEST(DeviceIconRegistry, CategoriesComeFirstAndKeysAreExact) {
  // The automatic icon uses the category as its asset key, so every category
  // must be a key, in the same order.
  for (size_t i = 0; i < kDeviceCategories.size(); ++i) {
    // Index i of the registry must carry category i as both its key and its category, because the
    // automatic icon uses the category string as its asset key.
    EXPECT_EQ(kDeviceIconRegistry[i].key, kDeviceCategories[i]);
    EXPECT_EQ(kDeviceIconRegistry[i].category, kDeviceCategories[i]);
  }
  // A failed insert means a duplicate key; every entry's category must also be a known category.
  std::set<std::string_view> keys;
  for (const auto& e : kDeviceIconRegistry) {
    EXPECT_TRUE(keys.insert(e.key).second) << e.key;
    EXPECT_TRUE(IsDeviceCategory(e.category)) << e.key;
  }
  // The "unknown" key resolves to an entry whose category is computer.
  EXPECT_EQ(FindDeviceIcon("unknown")->category, "computer");
  EXPECT_TRUE(IsDeviceIconKey("laptop"));
  EXPECT_FALSE(IsDeviceIconKey("Laptop"));
  EXPECT_FALSE(IsDeviceIconKey("laptop "));
  EXPECT_FALSE(IsDeviceIconKey(""));
}

// Builds a classification with only brand and category set; every other field keeps its default.
DeviceClassification WithBrand(std::string brand, std::string category) {
  DeviceClassification c;
  c.brand = std::move(brand);
  c.category = std::move(category);
  return c;
}

// Builds a profile with only the icon mode and key set, the two fields the icon choice reads.
DeviceProfileRecord Icon(std::string mode, std::string key) {
  DeviceProfileRecord r;
  r.icon_mode = std::move(mode);
  r.icon_key = std::move(key);
  return r;
}

// Each expected visual is listed as mode, preference key, resolved key, asset key, label, brand
// label, the JSON order pinned below. A manual icon never carries a brand label, and a preference
// key appears only when the manual key is accepted.
TEST(DeviceIconForProfile, ManualOrAutomatic) {
  const DeviceClassification tplink = WithBrand("TP Link", "network");
  struct Case {
    const char* name;
    std::optional<DeviceClassification> classification;
    DeviceProfileRecord profile;
    DeviceIconVisual want;
  } cases[] = {
      {"no classification", std::nullopt, {}, {"auto", "", "category:computer", "computer", "通用电脑", ""}},
      {"brand", tplink, {}, {"auto", "", "brand:tp-link:network", "network", "TP Link · 无线路由器", "TP Link"}},
      {"manual ignores the brand", tplink, Icon("manual", "laptop"),
       {"manual", "laptop", "manual:laptop", "laptop", "笔记本电脑", ""}},
      {"key case matters", tplink, Icon("manual", "Laptop"),
       {"auto", "", "brand:tp-link:network", "network", "TP Link · 无线路由器", "TP Link"}},
      {"manual without key", std::nullopt, Icon("manual", ""),
       {"auto", "", "category:computer", "computer", "通用电脑", ""}},
      {"key counts only in manual mode", std::nullopt, Icon("auto", "laptop"),
       {"auto", "", "category:computer", "computer", "通用电脑", ""}},
      {"unknown category", WithBrand("", "fridge"), {}, {"auto", "", "category:computer", "computer", "通用电脑", ""}},
      {"category label, never another key's", WithBrand("", "tv"), {},
       {"auto", "", "category:tv", "tv", "电视", ""}},
      {"brand trimmed", WithBrand("  Apple  ", "phone"), {},
       {"auto", "", "brand:apple:phone", "phone", "Apple · 手机", "Apple"}},
      {"only U+0020 becomes a dash", WithBrand("小米 Mi\tX", "smart-home"), {},
       {"auto", "", "brand:小米-mi\tx:smart-home", "smart-home", "小米 Mi\tX · 智能家居", "小米 Mi\tX"}},
  };
  for (const auto& c : cases) {
    // A missing classification is passed as nullptr; that takes the same "category:computer" path
    // as an unknown category.
    const DeviceClassification* cls = c.classification ? &*c.classification : nullptr;
    EXPECT_EQ(DeviceIconForProfile(cls, c.profile), c.want) << c.name;
  }
}

TEST(DeviceIconVisual, JsonKeysInOrder) {
  auto enc = [](const DeviceIconVisual& v) { return json::Encode(json::ToValue(v)).value_or("?"); };
  DeviceClassification tplink = WithBrand("TP Link", "network");
  EXPECT_EQ(enc(DeviceIconForProfile(&tplink, {})),
            R"({"mode":"auto","resolvedKey":"brand:tp-link:network","assetKey":"network","label":"TP Link · 无线路由器","brandLabel":"TP Link"})");
  // A manual icon without a classification adds preferenceKey and leaves out brandLabel, since
  // that is empty.
  EXPECT_EQ(enc(DeviceIconForProfile(nullptr, Icon("manual", "e-reader"))),
            R"({"mode":"manual","preferenceKey":"e-reader","resolvedKey":"manual:e-reader","assetKey":"e-reader","label":"电子阅读器"})");
}

}  // namespace
}  // namespace tl::devices
