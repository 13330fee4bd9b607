/*
 * Writes the two display feeds and their disk entries as JSON objects through json::ObjectWriter,
 * in field order. Field always emits its key, and OmitEmpty drops the key when the value is empty;
 * both feed writers nest their disk list as SimpleDiskInfo objects.
 */
#include "modules/lcd/records.h"

#include "json/record.h"

namespace tl::lcd {

// phyCandidate is the only key a disk entry can lack; sizes go out twice, as human-readable
// used/total and as decimal byte strings under usedInt/totalInt.
void to_json(json::Value& v, const SimpleDiskInfo& d) {
  json::ObjectWriter(v)
      .Field("name", d.name)
      .OmitEmpty("phyCandidate", d.phy_candidate)
      .Field("used", d.used)
      .Field("total", d.total)
      .Field("usedInt", d.used_int)
      .Field("totalInt", d.total_int)
      .Field("isRoot", d.is_root)
      .Field("usedPercent", d.used_percent);
}

// Only netErr and disks can be missing, so every reply carries dockerOk, brinmoorOk, time and
// date; Celsius goes out as temp1 and Fahrenheit as temp2.
void to_json(json::Value& v, const LcdSt7789Response& r) {
  json::ObjectWriter(v)
      .Field("dockerOk", r.docker_ok)
      .Field("brinmoorOk", r.brinmoor_ok)
      .Field("time", r.time)
      .Field("date", r.date)
      .Field("upload", r.upload)
      .Field("download", r.download)
      .OmitEmpty("netErr", r.net_err)
      .Field("cpu", r.cpu)
      .Field("memory", r.memory)
      .Field("temp1", r.temperature)
      .Field("temp2", r.fahrenheit_temperature)
      .Field("ip", r.ip)
      .OmitEmpty("disks", r.disk_infos);
}

// cpu, memory, temp1 and devices are always written, even at zero; every other key drops out when
// empty.
void to_json(json::Value& v, const LcdSimpleResponse& r) {
  json::ObjectWriter(v)
      .OmitEmpty("dockerOk", r.docker_ok)
      .OmitEmpty("brinmoorOk", r.brinmoor_ok)
      .OmitEmpty("domesticLink", r.domestic_link)
      .OmitEmpty("foreignLink", r.foreign_link)
      .Field("cpu", r.cpu)
      .Field("memory", r.memory)
      .Field("temp1", r.temperature)
      .Field("devices", r.devices)
      .OmitEmpty("netErr", r.net_err)
      .OmitEmpty("upload", r.upload)
      .OmitEmpty("download", r.download)
      .OmitEmpty("ipv4", r.ipv4)
      .OmitEmpty("ipv6", r.ipv6)
      .OmitEmpty("publicIpv4", r.public_ipv4)
      .OmitEmpty("dnsList", r.dns_list)
      .OmitEmpty("domain", r.domain)
      .OmitEmpty("uptime", r.uptime)
      .OmitEmpty("uptimeHuman", r.uptime_human)
      .OmitEmpty("disks", r.disk_infos);
}

}  // namespace tl::lcd
