// The icon registry (the fixed icon keys and their labels) and the choice of
// one device's icon from its classification and its stored profile.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "devices/classifier.h"
#include "devices/device_records.h"
#include "devices/device_profile_store.h"
#include "json/json.h"

namespace tl::devices {

struct DeviceIconEntry {
  std::string_view key;
  std::string_view label;     // shown to the user
  std::string_view category;  // the category the picture belongs to
};

// In display order. The first eleven keys are the categories themselves, so
// every category is also an icon key.
inline constexpr std::array<DeviceIconEntry, 30> kDeviceIconRegistry = {{
    {"computer", "通用电脑", "computer"},
    {"phone", "手机", "phone"},
    {"tablet", "平板电脑", "tablet"},
    {"tv", "电视", "tv"},
    {"network", "无线路由器", "network"},
    {"smart-home", "智能家居", "smart-home"},
    {"camera", "摄像头", "camera"},
    {"gaming", "游戏设备", "gaming"},
    {"storage", "网络存储", "storage"},
    {"printer", "打印机", "printer"},
    {"wearable", "穿戴设备", "wearable"},
    {"unknown", "未知设备", "computer"},
    {"desktop", "台式电脑", "computer"},
    {"laptop", "笔记本电脑", "computer"},
    {"smart-speaker", "智能音箱", "smart-home"},
    {"smart-bulb", "智能灯", "smart-home"},
    {"thermostat", "温控器", "smart-home"},
    {"sensor", "传感器", "smart-home"},
    {"door-lock", "智能门锁", "smart-home"},
    {"robot-vacuum", "扫地机器人", "smart-home"},
    {"air-conditioner", "空调", "smart-home"},
    {"projector", "投影仪", "tv"},
    {"set-top-box", "电视盒子", "tv"},
    {"game-console", "游戏主机", "gaming"},
    {"handheld-game", "掌上游戏机", "gaming"},
    {"home-server", "家庭服务器", "storage"},
    {"network-switch", "网络交换机", "network"},
    {"access-point", "无线接入点", "network"},
    {"network-bridge", "网络桥接器", "network"},
    {"e-reader", "电子阅读器", "tablet"},
}};

// The registry entry of key, compared byte for byte ("Laptop" is no key), or
// nullptr.
const DeviceIconEntry* FindDeviceIcon(std::string_view key);
inline bool IsDeviceIconKey(std::string_view key) { return FindDeviceIcon(key) != nullptr; }

inline constexpr std::string_view kIconModeAuto = "auto";
inline constexpr std::string_view kIconModeManual = "manual";


// The brand as it appears in a resolved key: every U+0020 blank becomes "-",
// then ASCII letters are lower-cased ("TP Link" -> "tp-link"). Only ASCII is
// folded: the brand rules yield ASCII names, and Chinese has no case.
std::string DeviceIconSlug(std::string_view brand);

// The icon of one device. classification may be null (none known); of the
// profile only the icon mode and key count. A manual choice needs a registry
// key; anything else falls back to the automatic icon of the category.
DeviceIconVisual DeviceIconForProfile(const DeviceClassification* classification,
                                      const DeviceProfileRecord& profile);

}  // namespace tl::devices
