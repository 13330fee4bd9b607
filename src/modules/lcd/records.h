// The two front-panel display feeds' replies. Keys are written in field order;
// see records.cpp for which are left out when empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace tl::lcd {

// One disk of a feed.
struct SimpleDiskInfo {
  std::string name;           // kernel name, "Root" for the root file system fallback
  std::string phy_candidate;  // where the disk sits, from the block-location script (colour feed only)
  std::string used;           // human-readable
  std::string total;
  std::string used_int;  // decimal bytes
  std::string total_int;
  bool is_root = false;
  uint32_t used_percent = 0;
};

// The colour (ST7789) display's feed. dockerOk, brinmoorOk, time and date are
// part of what the display reads but this feed never fills them.
struct LcdSt7789Response {
  bool docker_ok = false;
  bool brinmoor_ok = false;
  std::string time;
  std::string date;
  std::string upload = "0";
  std::string download = "0";
  std::string net_err;  // "DNSFail", "NetFail", "SoftFail" or empty
  int64_t cpu = 0;
  int64_t memory = 0;
  int64_t temperature = 0;             // "temp1", Celsius
  int64_t fahrenheit_temperature = 0;  // "temp2"
  std::string ip;                      // outbound IPv4 or "DHCP error"
  std::vector<SimpleDiskInfo> disk_infos;
};

// The simple display's feed; "domain" is declared but never filled.
struct LcdSimpleResponse {
  bool docker_ok = false;
  bool brinmoor_ok = false;
  bool domestic_link = false;
  bool foreign_link = false;
  int64_t cpu = 0;
  int64_t memory = 0;
  int64_t temperature = 0;
  int64_t devices = 0;
  std::string net_err;
  std::string upload;
  std::string download;
  std::string ipv4;
  std::string ipv6;
  std::string public_ipv4;
  std::vector<std::string> dns_list;
  std::string domain;
  int64_t uptime = 0;
  std::string uptime_human;
  std::vector<SimpleDiskInfo> disk_infos;
};

void to_json(json::Value& v, const SimpleDiskInfo& d);
void to_json(json::Value& v, const LcdSt7789Response& r);
void to_json(json::Value& v, const LcdSimpleResponse& r);

}  // namespace tl::lcd
