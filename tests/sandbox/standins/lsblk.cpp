// lsblk of the simulated router: the real lsblk, run with the caller's
// options on the test's disks only (their loop devices), so the host's own
// disks never appear. In JSON output the loop devices become the router's
// disks: names and paths under router names (loop3 -> sda, loop3p1 -> sda1),
// "type" "disk" at the top level, "tran", "vendor", "model" and "serial"
// from /sim/disks, and "pttype", "fstype", "uuid" and "label" from
// `blkid -p` (the kernel's lsblk learns those from udev, which the sandbox
// has not), in /sim/disks order. Mount points and file-system usage are the real ones. Every
// call is recorded.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox/common/capture.h"
#include "sandbox/common/disks.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

using namespace tl::sandbox;
using Json = nlohmann::ordered_json;

namespace {

// The host's lsblk; /sim/bin comes first on PATH and holds this program.
const char* RealLsblk() {
  for (const char* p : {"/usr/bin/lsblk", "/bin/lsblk", "/usr/sbin/lsblk", "/sbin/lsblk"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

Json TextOrNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

// Sets the keys the caller asked for (present in the object) from blkid.
void FillFromBlkid(Json& dev, const std::string& router_path, bool top) {
  auto f = BlkidFields(BlkidProbe(router_path));
  auto set = [&](const char* key, const std::string& value) {
    if (dev.contains(key)) dev[key] = TextOrNull(value);
  };
  // A partition reports the table it sits in, as lsblk does under udev.
  set("pttype", top ? f["PTTYPE"] : f["PART_ENTRY_SCHEME"]);
  set("fstype", f["TYPE"]);
  set("uuid", f["UUID"]);
  set("label", f["LABEL"]);
}

void Rename(Json& dev, const SimDisk& disk) {
  dev["name"] = disk.name;
  if (dev.contains("path")) dev["path"] = "/dev/" + disk.name;
  if (dev.contains("type")) dev["type"] = "disk";
  auto set = [&](const char* key, const std::string& value) {
    if (dev.contains(key)) dev[key] = TextOrNull(value);
  };
  set("tran", disk.tran);
  set("vendor", disk.vendor);
  set("model", disk.model);
  set("serial", disk.serial);
  FillFromBlkid(dev, "/dev/" + disk.name, true);
  if (!dev.contains("children") || !dev["children"].is_array()) return;
  for (Json& child : dev["children"]) {
    if (!child.contains("name") || !child["name"].is_string()) continue;
    std::string part = RouterPartitionName(disk, child["name"].get<std::string>());
    if (part.empty()) continue;
    child["name"] = part;
    if (child.contains("path")) child["path"] = "/dev/" + part;
    FillFromBlkid(child, "/dev/" + part, false);
  }
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = RecordCall("lsblk", args); !st) {
    std::fprintf(stderr, "lsblk: %s\n", st.error().what());
    return 125;
  }
  auto disks = ReadSimDisks(SimDir() / "disks");
  if (!disks) {
    std::fprintf(stderr, "lsblk: %s\n", disks.error().what());
    return 1;
  }
  bool json = false;
  for (const auto& a : args) json = json || a == "--json" || a == "-J";
  // Without a device lsblk lists them all, the host's included.
  if (disks->empty()) {
    if (json) (void)WriteAll(STDOUT_FILENO, "{\n   \"blockdevices\": [\n   ]\n}\n");
    return 0;
  }
  const char* real = RealLsblk();
  if (!real) {
    std::fprintf(stderr, "lsblk: no lsblk on the host\n");
    return 127;
  }
  std::vector<std::string> cmd{real};
  cmd.insert(cmd.end(), args.begin(), args.end());
  for (const auto& d : *disks) cmd.push_back("/dev/" + d.kernel);
  auto r = RunCaptured(cmd, /*keep_stderr=*/true);
  if (!r) {
    std::fprintf(stderr, "lsblk: %s\n", r.error().what());
    return 125;
  }
  if (!json || r->status != 0) {
    (void)WriteAll(STDOUT_FILENO, r->out);
    return r->status;
  }
  Json doc = Json::parse(r->out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("blockdevices") || !doc["blockdevices"].is_array()) {
    (void)WriteAll(STDOUT_FILENO, r->out);
    return r->status;
  }
  // lsblk lists by device number, and the loop devices behind the router's
  // disks take whatever numbers were free when the test attached them (in
  // any order when tests run side by side). The router lists its disks in
  // the order /sim/disks gives them, whatever the loop numbers.
  Json listed = Json::array();
  for (const auto& d : *disks) {
    for (Json& dev : doc["blockdevices"]) {
      if (dev.is_object() && dev.contains("name") && dev["name"].is_string() && dev["name"] == d.kernel) {
        Rename(dev, d);
        listed.push_back(std::move(dev));
        dev = nullptr;
      }
    }
  }
  for (Json& dev : doc["blockdevices"]) {
    if (!dev.is_null()) listed.push_back(std::move(dev));
  }
  doc["blockdevices"] = std::move(listed);
  (void)WriteAll(STDOUT_FILENO, doc.dump(3) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain("lsblk", Run, argc, argv); }
