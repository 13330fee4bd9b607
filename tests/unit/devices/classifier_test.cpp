/*
 * Checks how a device is classified from its display name, host name, manufacturer and model.
 * Model rules beat host-name rules, which beat a manufacturer default, and a fallback comes last.
 * Each outcome carries a source and a confidence: model gives high, hostname and
 * manufacturer_default give medium, and fallback gives low. Further tests pin how the texts are
 * joined, how manufacturer names become brands, that very long names still classify, and which
 * empty fields the JSON leaves out.
 */
#include "devices/classifier.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "json/record.h"

namespace tl::devices {
namespace {

// Uses a fresh classifier each time, with fields in the order display, host, manufacturer, model.
DeviceClassification Classify(std::string display, std::string host, std::string manufacturer = "",
                              std::string model = "") {
  return DeviceClassifier().Classify({std::move(display), std::move(host), std::move(manufacturer), std::move(model)});
}

// The inventory passes the trimmed host name as both names.
DeviceClassification ClassifyHost(const std::string& host, const std::string& manufacturer = "") {
  // The host name is passed as both the display and host name, so these cases check each rule on a
  // single text.
  return Classify(host, host, manufacturer);
}

// Each row gives host, manufacturer and the expected category, source and confidence. The
// manufacturer decides only when no name rule matches.
TEST(DeviceClassifier, RulesAndPrecedence) {
  struct Case {
    std::string host, manufacturer, category, source, confidence;
  } cases[] = {
      {"", "", "computer", "fallback", "low"},
      {"", "ASUSTek Computer Inc.", "network", "manufacturer_default", "medium"},
      {"my-iphone", "ASUSTek Computer Inc.", "phone", "hostname", "medium"},  // a name beats the maker
      {"", "Apple, Inc.", "computer", "fallback", "low"},                    // only ASUS has a default
      // Model rules also look at the names, and beat every host-name rule.
      {"nintendo-switch", "", "gaming", "model", "high"},
      {"switch-01", "", "network", "hostname", "medium"},
      {"RT-AX86U-1234", "", "network", "model", "high"},
      {"zenwifi", "", "network", "model", "high"},
      {"PlayStation 5", "", "gaming", "model", "high"},
      {"XBOX", "", "gaming", "model", "high"},
      {"Steam_Deck", "", "gaming", "model", "high"},
      {"Apple-Watch", "", "wearable", "model", "high"},
      {"galaxywatch", "", "wearable", "model", "high"},
      // Host-name rules: the earlier rule wins.
      {"nas-printer", "", "storage", "hostname", "medium"},
      {"camera-printer", "", "camera", "hostname", "medium"},
      {"HP-LaserJet", "", "printer", "hostname", "medium"},
      {"my-smartwatch", "", "wearable", "hostname", "medium"},
      {"Living room TV", "", "tv", "hostname", "medium"},
      {"tv", "", "tv", "hostname", "medium"},
      {"tv_box", "", "tv", "hostname", "medium"},
      {"tvbox", "", "computer", "fallback", "low"},  // "tv" needs a separator or an end on both sides
      {"mytv", "", "computer", "fallback", "low"},
      {"Chromecast", "", "tv", "hostname", "medium"},
      {"Kindle-Paperwhite", "", "tablet", "hostname", "medium"},
      {"iPad", "", "tablet", "hostname", "medium"},
      {"Pixel-7", "", "phone", "hostname", "medium"},
      {"OpenWrt", "", "network", "hostname", "medium"},
      {"Robot-Vacuum", "", "smart-home", "hostname", "medium"},
      {"MacBook-Pro", "", "computer", "hostname", "medium"},
      {"DESKTOP-7H2K9Q", "", "computer", "hostname", "medium"},
      {"nasa", "", "computer", "fallback", "low"},  // "\bnas\b" wants a word of its own
      {"ipcam", "", "computer", "fallback", "low"},
      {"ipc-01", "", "camera", "hostname", "medium"},
      // Chinese names; "\b" is an ASCII word boundary, so 客 next to nas is one.
      {"客厅nas", "", "storage", "hostname", "medium"},
      {"群晖", "", "storage", "hostname", "medium"},
      {"门口摄像头", "", "camera", "hostname", "medium"},
      {"游戏主机", "", "gaming", "hostname", "medium"},
      {"书房打印机", "", "printer", "hostname", "medium"},
      {"小米手环", "", "wearable", "hostname", "medium"},
      {"客厅电视", "", "tv", "hostname", "medium"},
      {"投影仪", "", "tv", "hostname", "medium"},
      {"我的平板", "", "tablet", "hostname", "medium"},
      {"老婆的手机", "", "phone", "hostname", "medium"},
      {"主路由", "", "network", "hostname", "medium"},
      {"小爱音箱", "", "smart-home", "hostname", "medium"},
      {"工作站", "", "computer", "hostname", "medium"},
      {"客厅", "", "computer", "fallback", "low"},
  };
  // The host name tags each failure, so a broken row can be found from the output alone.
  for (const auto& c : cases) {
    DeviceClassification got = ClassifyHost(c.host, c.manufacturer);
    EXPECT_EQ(got.category, c.category) << c.host;
    EXPECT_EQ(got.source, c.source) << c.host;
    EXPECT_EQ(got.confidence, c.confidence) << c.host;
  }
}

// The display and host name are joined as "nintendo switch", which matches the gaming model rule
// before "switch" alone can match the network host-name rule.
TEST(DeviceClassifier, TextsAreJoinedWithOneBlank) {
  // "nintendo" + " " + "switch" meets the model rule before the host-name
  // rule for "switch" can.
  EXPECT_EQ(Classify("nintendo", "switch").category, "gaming");
  EXPECT_EQ(Classify("nintendo", "switch").source, "model");
  // The model field alone decides too.
  auto m = Classify("", "", "", "RT-AX88U");
  EXPECT_EQ(m.category, "network");
  // A model string such as "printer" is seen only by the model rules, so it falls back.
  EXPECT_EQ(m.source, "model");
  // The model text never reaches the host-name rules.
  EXPECT_EQ(Classify("", "", "", "printer").source, "fallback");
}

TEST(DeviceClassifier, BrandAndManufacturerOnEveryResult) {
  // The manufacturer is trimmed into the result and mapped to a brand, while the category still
  // comes from the host name "nas".
  auto c = ClassifyHost("nas", "  Apple, Inc.  ");
  EXPECT_EQ(c.brand, "Apple");
  EXPECT_EQ(c.manufacturer, "Apple, Inc.");
  EXPECT_EQ(c.category, "storage");

  c = ClassifyHost("", "\xe3\x80\x80" "Tp-Link Corp\xe3\x80\x80");  // U+3000 on both sides
  // U+3000 is trimmed like ASCII blanks, but the trimmed name still maps to no brand.
  EXPECT_EQ(c.manufacturer, "Tp-Link Corp");
  EXPECT_EQ(c.brand, "");
}

// Only listed forms map to a brand, often with a corporate suffix. Bare "QNAP", "HP", "Google" and
// "LG" give nothing, while bare "Apple" does. An embedded newline breaks the match.
TEST(NormalizedDeviceBrand, NarrowNamesOnly) {
  struct Case {
    std::string manufacturer, brand;
  } cases[] = {
      {"ASUSTek Computer Inc.", "ASUS"},
      {"asus", "ASUS"},
      {"ASUSTek COMPUTER INC", "ASUS"},
      {"Apple", "Apple"},
      {"Apple Inc", "Apple"},
      {"  Apple, Inc.  ", "Apple"},
      {"Apple Computer", ""},
      {"Samsung Electronics Co.,Ltd", "Samsung"},
      {"SAMSUNG ELECTRONICS CO., LTD.", "Samsung"},
      {"Xiaomi Communications Co Ltd", ""},  // "co" wants its dot
      {"Xiaomi Communications Co.,Ltd", "Xiaomi"},
      {"Beijing Xiaomi Electronics Co., Ltd.", "Xiaomi"},
      {"北京小米移动软件有限公司", "Xiaomi"},
      {"Huawei Technologies Co.,Ltd", "HUAWEI"},
      {"华为技术有限公司", "HUAWEI"},
      {"Synology Incorporated", "Synology"},
      {"QNAP Systems, Inc.", "QNAP"},
      {"QNAP Systems Inc", "QNAP"},
      {"QNAP", ""},
      {"HP Inc.", "HP"},
      {"Hewlett Packard", "HP"},
      {"Hewlett-Packard Company", "HP"},
      {"HP", ""},
      {"Canon Inc.", "Canon"},
      {"Nintendo Co.,Ltd", "Nintendo"},
      {"Sony Interactive Entertainment Inc.", "Sony"},
      {"Microsoft Corporation", "Microsoft"},
      {"Google LLC", "Google"},
      {"Google", ""},
      {"Dell Inc.", "Dell"},
      {"Lenovo Group Limited", "Lenovo"},
      {"LG Electronics Inc.", "LG"},
      {"LG", ""},
      {"LG Electronics (Mobile Communications)", ""},
      {"Apple\nInc", ""},
      {"", ""},
  };
  // The manufacturer tags each failure.
  for (const auto& c : cases) EXPECT_EQ(NormalizedDeviceBrand(c.manufacturer), c.brand) << c.manufacturer;
}

TEST(DeviceClassifier, LongHostNamesStillClassify) {
  // Host names come from LAN clients; lines of the sources may reach 64 KiB.
  const std::string filler(64 * 1024, 'x');
  // 64 KiB of filler before or after the word still leaves the word found, and the filler alone
  // falls back.
  EXPECT_EQ(ClassifyHost(filler + " nas").category, "storage");
  EXPECT_EQ(ClassifyHost(filler + "-tv").category, "tv");
  EXPECT_EQ(ClassifyHost("tv-" + filler).category, "tv");
  EXPECT_EQ(ClassifyHost(filler).source, "fallback");

  // A repeated two-character Chinese word is grown past 64 KiB, then a keyword is appended.
  std::string chinese;
  while (chinese.size() < 64 * 1024) chinese += "客厅";
  EXPECT_EQ(ClassifyHost(chinese + "打印机").category, "printer");
  EXPECT_EQ(ClassifyHost(chinese + "nas").category, "storage");
}

TEST(DeviceClassification, JsonLeavesOutEmptyBrandAndManufacturer) {
  // Turns an encoding failure into "?" so it shows up as a mismatch rather than an exception.
  auto enc = [](const DeviceClassification& c) { return json::Encode(json::ToValue(c)).value_or("?"); };
  EXPECT_EQ(enc(ClassifyHost("nas", " Synology Incorporated ")),
            R"({"brand":"Synology","manufacturer":"Synology Incorporated","category":"storage","source":"hostname","confidence":"medium"})");
  // With no manufacturer, brand and manufacturer are both left out.
  EXPECT_EQ(enc(ClassifyHost("")), R"({"category":"computer","source":"fallback","confidence":"low"})");
}

}  // namespace
}  // namespace tl::devices
