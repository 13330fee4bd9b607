/*
 * Serialises the disk and partition records into JSON objects through a chained object writer.
 * Every field goes through OmitEmpty except the partition list, the RAID member list and the disk
 * list, which go through Field and so are written even when empty.
 */
#include "storage/disk_records.h"

#include "json/record.h"

namespace tl::storage {

// The chain lists keys in alphabetical order of their JSON names; a new field keeps the convention
// by going into its alphabetical place.
void to_json(json::Value& v, const PartitionInfo& p) {
  json::ObjectWriter(v)
      .OmitEmpty("filesystem", p.filesystem)
      .OmitEmpty("isDockerRoot", p.is_docker_root)
      .OmitEmpty("isRaidOn", p.is_raid_on)
      .OmitEmpty("isReadOnly", p.is_read_only)
      .OmitEmpty("isSystemRoot", p.is_system_root)
      .OmitEmpty("mountPoint", p.mount_point)
      .OmitEmpty("name", p.name)
      .OmitEmpty("number", p.number)
      .OmitEmpty("path", p.path)
      .OmitEmpty("secEnd", p.sec_end)
      .OmitEmpty("secStart", p.sec_start)
      .OmitEmpty("sizeInt", p.size_int)
      .OmitEmpty("total", p.total)
      .OmitEmpty("usage", p.usage)
      .OmitEmpty("used", p.used)
      .OmitEmpty("uuid", p.uuid);
}

// "childrens" and "members" use Field, so an empty vector and an empty optional are still written.
// Every other key follows the alphabetical OmitEmpty pattern of the partition writer.
void to_json(json::Value& v, const NasDiskInfo& d) {
  json::ObjectWriter(v)
      .OmitEmpty("active", d.active)
      .Field("childrens", d.childrens)
      .OmitEmpty("isDockerRoot", d.is_docker_root)
      .OmitEmpty("isExternalDisk", d.is_external_disk)
      .OmitEmpty("isSystemRoot", d.is_system_root)
      .OmitEmpty("level", d.level)
      .Field("members", d.members)
      .OmitEmpty("name", d.name)
      .OmitEmpty("partLabelType", d.part_label_type)
      .OmitEmpty("path", d.path)
      .OmitEmpty("rebuildStatus", d.rebuild_status)
      .OmitEmpty("size", d.size)
      .OmitEmpty("sizeInt", d.size_int)
      .OmitEmpty("smartWarning", d.smart_warning)
      .OmitEmpty("status", d.status)
      .OmitEmpty("total", d.total)
      .OmitEmpty("tranName", d.tran_name)
      .OmitEmpty("usage", d.usage)
      .OmitEmpty("used", d.used)
      .OmitEmpty("usedInt", d.used_int)
      .OmitEmpty("venderModel", d.vender_model);
}

// Field rather than OmitEmpty, so a result with no disks still carries its list.
void to_json(json::Value& v, const NasDiskStatusResponseResult& r) { json::ObjectWriter(v).Field("disks", r.disks); }

}  // namespace tl::storage
