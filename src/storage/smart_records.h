// The SMART records every view of a disk's SMART state shares: one disk's
// identity and health (`SmartInfo`) and the monitoring daemon's
// configuration as /etc/smartd.conf holds it (`SmartConfig`). The SMART area
// answers with them; the disk status list reads them for its warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace tl::storage {

// One disk; every key is left out when empty.
struct SmartInfo {
  std::string health;     // "PASSED"; empty for a sleeping disk
  std::string model;      // the disk record's vendor and model
  std::string name;       // "sda"
  std::string nvme_ver;   // "nvmeVer"
  std::string path;       // "/dev/sda"
  std::string rota_rate;  // "rotaRate": "7200 rpm"
  std::string sata_ver;   // "sataVer"
  std::string serial;
  std::string size_str;  // "sizeStr"
  std::string status;    // first word of the power mode: ACTIVE, STANDBY
  std::string temp;      // "36°C"
};
void to_json(json::Value& v, const SmartInfo& r);

// Keys left out when empty or zero.
struct SmartConfigGlobal {
  bool enable = false;    // the daemon is to run
  std::string powermode;  // DEFAULT -n <powermode>
  int64_t tmp_diff = 0;   // "tmpDiff": for devices without their own
  int64_t tmp_max = 0;    // "tmpMax"
};
void to_json(json::Value& v, const SmartConfigGlobal& r);
Status FromJSON(const json::Value& v, SmartConfigGlobal& r);

struct SmartConfigDevice {
  std::string device_path;  // "devicePath": /dev/sda
  int64_t tmp_diff = 0;     // reported temperature change, °C
  int64_t tmp_max = 0;      // critical temperature, °C
};
void to_json(json::Value& v, const SmartConfigDevice& r);
Status FromJSON(const json::Value& v, SmartConfigDevice& r);

// A self-test schedule; all texts.
struct SmartConfigTask {
  std::string day_per_month;  // "dayPerMonth": 1-31 or "*"
  std::string day_per_week;   // "dayPerWeek": one digit or "*"
  std::string device_path;    // "devicePath"
  std::string hour;           // 0-23 or "*"
  std::string month;          // 1-12 or "*"
  std::string type;           // short, long, offline, conveyance
};
void to_json(json::Value& v, const SmartConfigTask& r);
Status FromJSON(const json::Value& v, SmartConfigTask& r);

// The request of a configuration save and the result of a read:
// "devices" and "tasks" always written (null when empty), "global" left out
// when absent.
struct SmartConfig {
  std::vector<SmartConfigDevice> devices;
  std::optional<SmartConfigGlobal> global;
  std::vector<SmartConfigTask> tasks;
};
void to_json(json::Value& v, const SmartConfig& r);
Status FromJSON(const json::Value& v, SmartConfig& r);

}  // namespace tl::storage
