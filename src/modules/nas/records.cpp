/*
 * Decodes the NAS request bodies and encodes their results. Each FromJSON chains its Gets on one
 * json::ObjectReader and then returns the reader's status. Each to_json writes keys through
 * json::ObjectWriter, where Field always emits a key and OmitEmpty drops an empty value.
 */
#include "modules/nas/records.h"

#include "json/record.h"

namespace tl::nas {

Status FromJSON(const json::Value& v, NasDiskInitDiskRequest& r) {
  json::ObjectReader o(v);
  // The init and init-rest routes both decode into this record.
  o.Get("name", r.name).Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskMountPointRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskPartitionFormatRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

Status FromJSON(const json::Value& v, NasDiskPartitionMountRequest& r) {
  json::ObjectReader o(v);
  // The JSON key mountPoint fills mount_point; the other two keys keep their names.
  o.Get("mountPoint", r.mount_point).Get("path", r.path).Get("uuid", r.uuid);
  return o.status();
}

Status FromJSON(const json::Value& v, NasSandboxRequest& r) {
  json::ObjectReader o(v);
  o.Get("path", r.path);
  return o.status();
}

void to_json(json::Value& v, const NasDiskMountPointResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("mountpoint", r.mountpoint);
}

// Field, so no sandbox-capable disk gives "disks": [] instead of leaving the key out.
void to_json(json::Value& v, const NasSandboxDisksResponseResult& r) { json::ObjectWriter(v).Field("disks", r.disks); }

void to_json(json::Value& v, const NasSandboxStatusResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("status", r.status);
}

void to_json(json::Value& v, const NasServiceSambaInfo& r) {
  json::ObjectWriter(v).OmitEmpty("path", r.path).OmitEmpty("shareName", r.share_name);
}

void to_json(json::Value& v, const NasServiceWebdavInfo& r) {
  json::ObjectWriter(v)
      .OmitEmpty("password", r.password)
      .OmitEmpty("path", r.path)
      .OmitEmpty("port", r.port)
      .OmitEmpty("username", r.username);
}

void to_json(json::Value& v, const NasServiceBrinmoorInfo& r) {
  // A default record, with enabel false and port empty, writes {}; NasServiceStatusService::Read
  // leaves it that way unless brinmoor is set up and its binary exists.
  json::ObjectWriter(v).OmitEmpty("enabel", r.enabel).OmitEmpty("port", r.port);
}

void to_json(json::Value& v, const NasServiceResponseResult& r) {
  // An unset sambas is still written, as null, so clients see the key in every reply.
  json::ObjectWriter(v).Field("brinmoor", r.brinmoor).Field("sambas", r.sambas).Field("webdav", r.webdav);
}

// An empty port from the config read leaves {}.
void to_json(json::Value& v, const NasBrinmoorEnableResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("port", r.port);
}

}  // namespace tl::nas
