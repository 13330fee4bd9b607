// The SMART area's request and reply records and its reply texts. The disk
// and configuration records are storage's (storage/smart_records.h), which
// the disk status list reads too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "storage/smart_records.h"

namespace tl::smart {

// ---- requests: every key optional, an absent one reads as "" ----
// A self-test's start and its log: "devicePath", "type".
struct SmartTestRequest {
  std::string device_path;
  std::string type;
};
Status FromJSON(const json::Value& v, SmartTestRequest& r);
using SmartTestResultRequest = SmartTestRequest;

// The attribute table and the extended report: "devicePath".
struct SmartAttributeResultRequest {
  std::string device_path;
};
Status FromJSON(const json::Value& v, SmartAttributeResultRequest& r);
using SmartExtendResultRequest = SmartAttributeResultRequest;

// "devices", "global", "tasks".
using SmartConfigRequest = storage::SmartConfig;

// ---- results ----
struct SmartListResponseResult {
  std::vector<storage::SmartInfo> disks;  // always written, null when empty
};
void to_json(json::Value& v, const SmartListResponseResult& r);

// The one text of the log, test and result replies.
struct SmartTextResult {
  std::string result;  // left out when empty
};
void to_json(json::Value& v, const SmartTextResult& r);

using SmartListResponse = json::FlatReply<SmartListResponseResult>;
using SmartLogResponse = json::FlatReply<SmartTextResult>;
using SmartTestResponse = json::FlatReply<SmartTextResult>;
using SmartTestResultResponse = json::FlatReply<SmartTextResult>;
using SmartAttributeResultResponse = json::FlatReply<SmartTextResult>;
using SmartExtendResultResponse = json::FlatReply<SmartTextResult>;
using SmartConfigResponse = json::FlatReply<storage::SmartConfig>;

// ---- reply texts ----
inline constexpr std::string_view kScanFailed = "获取smart设备列表失败";
inline constexpr std::string_view kTestStarted = "磁盘检测运行成功";
inline constexpr std::string_view kTestRunning = "磁盘测试正在运行";
inline constexpr std::string_view kResultFailed = "smart获取测试结果失败";
inline constexpr std::string_view kLogFailed = "获取smart log失败";
// Refusals of values that would reach smartctl or smartd.conf otherwise.
inline constexpr std::string_view kInvalidDevicePath = "invalid device path";
inline constexpr std::string_view kInvalidTestType = "invalid test type";
inline constexpr std::string_view kInvalidPowerMode = "invalid power mode";
inline constexpr std::string_view kInvalidSchedule = "invalid schedule";
inline constexpr std::string_view kInvalidTemperature = "invalid temperature";
inline constexpr std::string_view kMissingGlobal = "missing global settings";

}  // namespace tl::smart
