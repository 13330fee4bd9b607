/*
 * Turns lsblk's JSON into the disk status list. LsblkDevice is decoded recursively, children
 * included. ParseLSBLKDisks maps each top-level device to a DiskInfoRoot and each child to a
 * DiskInfoChildren. Active swap is dropped, and a whole-device file system is added as its own
 * child. getDiskInfo runs kLsblkStatusCommand under kLsblkTimeout and feeds its stdout to
 * ParseLSBLKDisks.
 */
#include "storage/disk_inventory.h"

#include <charconv>
#include <cmath>

#include "core/text.h"
#include "json/record.h"
#include "net/format.h"

namespace tl::storage {

Status FromJSON(const json::Value& v, LsblkDevice& d) {
  json::ObjectReader r(v);
  // fssize and fsused are read apart from the typed chain, so null or string values become numbers
  // or 0 instead of failing the decode.
  if (const json::Value* m = r.Find("fssize")) d.fssize = toUint64(*m);
  if (const json::Value* m = r.Find("fsused")) d.fsused = toUint64(*m);
  r.Get("name", d.name)
      .Get("mountpoint", d.mountpoint)
      .Get("uuid", d.uuid)
      .Get("ro", d.ro)
      .Get("size", d.size)
      .Get("type", d.type)
      .Get("fstype", d.fstype)
      .Get("fsuse%", d.fsuse_percent)
      .Get("vendor", d.vendor)
      .Get("model", d.model)
      .Get("serial", d.serial)
      .Get("path", d.path)
      .Get("pttype", d.pttype)
      .Get("tran", d.tran)
      .Get("label", d.label)
      .Get("children", d.children);
  // The reader's status decides whether this device, and through "children" the whole document,
  // decodes.
  return r.status();
}

namespace {

// Only the top-level "blockdevices" key is read; other keys are ignored.
struct LsblkDocument {
  std::vector<LsblkDevice> blockdevices;
};
Status FromJSON(const json::Value& v, LsblkDocument& d) {
  json::ObjectReader r(v);
  r.Get("blockdevices", d.blockdevices);
  return r.status();
}

}  // namespace

Result<std::vector<LsblkDevice>> DecodeLsblk(std::string_view text) {
  LsblkDocument doc;
  if (Status s = json::Decode(text, doc); !s) return Fail(s.error());
  return std::move(doc.blockdevices);
}

std::string DisplayName(std::string_view vendor, std::string_view model, std::string_view serial) {
  vendor = TrimSpace(vendor);
  model = TrimSpace(model);
  // Serial alone never names a device.
  if (vendor.empty() && model.empty()) return "";
  // Example: " WD ", "Blue", "123" gives "WD Blue 123". With an empty serial, the final trim drops
  // the trailing blank.
  std::string joined = std::string(vendor) + " " + std::string(model) + " " + std::string(TrimSpace(serial));
  return std::string(TrimSpace(joined));
}

uint64_t toUint64(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // Negative integers clamp to 0.
    return i < 0 ? 0 : static_cast<uint64_t>(i);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    // NaN fails the >= 0 test. Values of 2^64 and above would not fit, so both give 0. For
    // example, 3.9 truncates to 3.
    if (!(d >= 0) || d >= 18446744073709551616.0) return 0;
    return static_cast<uint64_t>(d);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    uint64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // A sign, a blank or a trailing character fails from_chars or the end check. For example,
    // "12x" gives 0.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    return out;
  }
  return 0;
}

namespace {

DiskInfoChildren ChildOf(const LsblkDevice& c) {
  return DiskInfoChildren{
      .name = c.name,
      .mountpoint = c.mountpoint,
      .uuid = c.uuid,
      .read_only = c.ro,
      .size_int = c.size,
      .fstype = c.fstype,
      .fssize = c.fssize,
      .fsused = c.fsused,
      .fsused_percent = c.fsuse_percent,
      .path = c.path,
      .label = c.label,
  };
}

std::string PartitionTableKind(std::string pttype) {
  // Every "dos" becomes "mbr" before upper-casing, so "dos" turns into "MBR" and "gpt" into "GPT".
  for (size_t at = pttype.find("dos"); at != std::string::npos; at = pttype.find("dos", at + 3)) {
    pttype.replace(at, 3, "mbr");
  }
  return AsciiUpper(pttype);
}

}  // namespace

Result<std::vector<DiskInfo>> ParseLSBLKDisks(std::string_view text) {
  auto devices = DecodeLsblk(text);
  if (!devices) return Fail(devices.error());
  std::vector<DiskInfo> out;
  out.reserve(devices->size());
  for (const LsblkDevice& d : *devices) {
    // Only swap that is active is skipped. An inactive swap partition still lists.
    if (d.fstype == "swap" && d.mountpoint == "[SWAP]") continue;
    DiskInfo info;
    info.root = DiskInfoRoot{
        .name = d.name,
        .display_name = DisplayName(d.vendor, d.model, d.serial),
        .path = d.path,
        .ptype = PartitionTableKind(d.pttype),
        .tran_name = d.tran,
        .size_int_str = std::to_string(d.size),
        .size_str = net::ByteCountBinary(d.size),
        .type = d.type,
    };
    // One spare slot for the whole-device child that may be added below.
    info.children.reserve(d.children.size() + 1);
    for (const LsblkDevice& c : d.children) info.children.push_back(ChildOf(c));
    // A file system on the whole device: the device is its only "partition".
    if ((!d.fstype.empty() || !d.mountpoint.empty()) && d.pttype.empty()) {
      info.root.ptype = "LOOP";
      info.children.push_back(ChildOf(d));
    }
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::vector<DiskInfo>> getDiskInfo(const Context& ctx, ports::CommandRunner& runner) {
  // The timeout bounds lsblk even when the caller's context has none.
  Context bounded = Context::WithTimeout(ctx, kLsblkTimeout);
  ports::CommandResult r = runner.Batch(bounded, {std::string(kLsblkStatusCommand)});
  if (!r.status) return Fail(r.status.error());
  return ParseLSBLKDisks(r.out);
}

}  // namespace tl::storage
