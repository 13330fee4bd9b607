#include "devices/classifier.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/text.h"
#include "json/record.h"

namespace tl::devices {

namespace {

// One row of a rule table: what a match gives, and the pattern. RE2 keeps the
// search linear in the text's length, which matters because host names are
// whatever a LAN client chose to send. Patterns keep RE2's default UTF-8 mode:
// "\b" is an ASCII word boundary (a Chinese character next to "nas" is one),
// "\d" and "\s" are ASCII, "$" is the very end of the text.
struct Rule {
  std::string_view result;
  std::unique_ptr<const RE2> re;
};

struct RuleSource {
  std::string_view result;
  std::string_view pattern;
};

// Brand patterns carry their own "^...$"; the first match wins.
constexpr RuleSource kBrandRules[] = {
    {"ASUS", R"re((?i)^(?:asustek computer inc\.?|asus)$)re"},
    {"Apple", R"re((?i)^apple(?:,? inc\.?)?$)re"},
    {"Samsung", R"re((?i)^samsung(?: electronics(?: co\.,? ?ltd\.?)?)?$)re"},
    {"Xiaomi",
     R"re((?i)^(?:xiaomi(?: communications? co\.,? ?ltd\.?)?|beijing xiaomi electronics co\.,? ?ltd\.?|北京小米.*)$)re"},
    {"HUAWEI", R"re((?i)^(?:huawei(?: technologies co\.,? ?ltd\.?)?|华为.*)$)re"},
    {"Synology", R"re((?i)^synology(?: incorporated| inc\.?)?$)re"},
    {"QNAP", R"re((?i)^qnap systems,? inc\.??$)re"},
    {"HP", R"re((?i)^(?:hp inc\.?|hewlett[- ]packard(?: company)?)$)re"},
    {"Canon", R"re((?i)^canon(?: inc\.?)?$)re"},
    {"Nintendo", R"re((?i)^nintendo(?: co\.,? ?ltd\.?)?$)re"},
    {"Sony", R"re((?i)^sony(?: interactive entertainment(?: inc\.?)?)?$)re"},
    {"Microsoft", R"re((?i)^microsoft(?: corporation)?$)re"},
    {"Google", R"re((?i)^google llc$)re"},
    {"Dell", R"re((?i)^dell(?: inc\.?)?$)re"},
    {"Lenovo", R"re((?i)^lenovo(?: group limited)?$)re"},
    {"LG", R"re((?i)^lg electronics(?: inc\.?)?$)re"},
};

// Model rules are searched for anywhere in the model text; they beat every
// host-name rule.
constexpr RuleSource kModelRules[] = {
    {"network", R"re((?i)\b(?:rt|gt)-?ax\d+[a-z0-9-]*\b|\bzenwifi\b)re"},
    {"gaming", R"re((?i)\bnintendo[-_ ]?switch\b|\bplaystation\s?[345]?\b|\bxbox\b|\bsteam[-_ ]?deck\b)re"},
    {"wearable", R"re((?i)\bapple[-_ ]?watch\b|\bgalaxy[-_ ]?watch\b)re"},
};

// Host-name rules, searched anywhere in the names; the earlier rule wins, so
// "nas-printer" is storage.
constexpr RuleSource kHostnameRules[] = {
    {"storage", R"re((?i)\bnas\b|\bserver\b|storage|truenas|openmediavault|synology|qnap|群晖|威联通)re"},
    {"camera", R"re((?i)camera|webcam|doorbell|\bipc[-_ ]|cctv|摄像头|监控|门铃)re"},
    {"gaming", R"re((?i)gaming|game[-_ ]?console|游戏|游戏主机)re"},
    {"printer", R"re((?i)printer|laserjet|deskjet|officejet|打印机|一体机)re"},
    {"wearable", R"re((?i)smart[-_ ]?watch|fitness[-_ ]?(?:band|tracker)|wearable|手表|手环)re"},
    {"tv",
     R"re((?i)(?:^|[-_ ])tv(?:$|[-_ ])|television|smart[-_ ]?tv|chromecast|streaming[-_ ]?(?:box|stick)|电视|投影)re"},
    {"tablet", R"re((?i)tablet|\bipad\b|e[-_ ]?reader|kindle|平板|阅读器)re"},
    {"phone", R"re((?i)phone|iphone|android|mobile|pixel[-_ ]?\d|手机)re"},
    {"network",
     R"re((?i)router|gateway|openwrt|access[-_ ]?point|\bmesh\b|repeater|\bswitch\b|路由|网关|交换机|无线接入点)re"},
    {"smart-home",
     R"re((?i)smart[-_ ]?home|home[-_ ]?assistant|speaker|thermostat|sensor|vacuum|air[-_ ]?purifier|light[-_ ]?(?:bulb|strip)|smart[-_ ]?plug|智能家居|音箱|传感器|扫地|灯泡|插座)re"},
    {"computer",
     R"re((?i)desktop|laptop|notebook|workstation|macbook|imac|windows|ubuntu|\bpc\b|电脑|笔记本|工作站)re"},
};

template <size_t N>
std::vector<Rule> Compile(const RuleSource (&sources)[N]) {
  std::vector<Rule> rules;
  rules.reserve(N);
  for (const RuleSource& s : sources) {
    auto re = std::make_unique<const RE2>(re2::StringPiece(s.pattern.data(), s.pattern.size()));
    if (!re->ok()) {
      // The tables are constants: a pattern that does not compile is a
      // programming error that every test run shows at once.
      std::fprintf(stderr, "device classifier pattern %.*s: %s\n", static_cast<int>(s.pattern.size()),
                   s.pattern.data(), re->error().c_str());
      std::abort();
    }
    rules.push_back(Rule{s.result, std::move(re)});
  }
  return rules;
}

struct Tables {
  std::vector<Rule> brands = Compile(kBrandRules);
  std::vector<Rule> models = Compile(kModelRules);
  std::vector<Rule> hostnames = Compile(kHostnameRules);
};

// Shared by every call and every thread; RE2 objects are safe for concurrent
// searches.
const Tables& CompiledTables() {
  static const Tables tables;
  return tables;
}

// The result of the first rule whose pattern is found in text, or "".
std::string_view FirstMatch(const std::vector<Rule>& rules, std::string_view text) {
  re2::StringPiece piece(text.data(), text.size());
  for (const Rule& r : rules) {
    if (RE2::PartialMatch(piece, *r.re)) return r.result;
  }
  return {};
}

// Fields joined with one blank each (empty ones included), then trimmed.
std::string JoinTrimmed(std::initializer_list<std::string_view> parts) {
  std::string joined;
  size_t size = parts.size();
  for (std::string_view p : parts) size += p.size();
  joined.reserve(size);
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) joined += ' ';
    joined += p;
    first = false;
  }
  return std::string(TrimSpace(joined));
}

}  // namespace

void CompileClassifierTables() { CompiledTables(); }

bool IsDeviceCategory(std::string_view category) {
  return std::find(kDeviceCategories.begin(), kDeviceCategories.end(), category) != kDeviceCategories.end();
}

void to_json(json::Value& v, const DeviceClassification& c) {
  json::ObjectWriter(v)
      .OmitEmpty("brand", c.brand)
      .OmitEmpty("manufacturer", c.manufacturer)
      .Field("category", c.category)
      .Field("source", c.source)
      .Field("confidence", c.confidence);
}

std::string NormalizedDeviceBrand(std::string_view manufacturer) {
  return std::string(FirstMatch(CompiledTables().brands, TrimSpace(manufacturer)));
}

DeviceClassification DeviceClassifier::Classify(const DeviceClassificationInput& input) const {
  const Tables& tables = CompiledTables();
  DeviceClassification out;
  out.manufacturer = std::string(TrimSpace(input.manufacturer));
  out.brand = std::string(FirstMatch(tables.brands, out.manufacturer));

  auto decide = [&out](std::string_view category, std::string_view source, std::string_view confidence) {
    out.category = category;
    out.source = source;
    out.confidence = confidence;
    return out;
  };

  // The inventory passes no model, so the model rules look at the names too.
  std::string model_text = JoinTrimmed({input.model, input.display_name, input.hostname});
  if (auto c = FirstMatch(tables.models, model_text); !c.empty()) {
    return decide(c, kSourceModel, kConfidenceHigh);
  }
  std::string name_text = JoinTrimmed({input.display_name, input.hostname});
  if (auto c = FirstMatch(tables.hostnames, name_text); !c.empty()) {
    return decide(c, kSourceHostname, kConfidenceMedium);
  }
  if (out.brand == "ASUS") {
    // The maker sells mostly routers; an unnamed ASUS device is most likely one.
    return decide("network", kSourceManufacturerDefault, kConfidenceMedium);
  }
  return decide("computer", kSourceFallback, kConfidenceLow);
}

}  // namespace tl::devices
