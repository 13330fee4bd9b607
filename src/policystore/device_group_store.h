// The store of the device group document: every operation reads and checks
// the file afresh (nothing is cached) and every change writes the whole
// document through the atomic writer.
//
//   JsonDeviceGroupStore store;                      // kDeviceGroupsFile
//   auto state = store.Read(ctx);                     // missing file: empty
//   DeviceGroupMutationRequest req{.action = "upsert_group", .group = g};
//   auto next = store.Mutate(ctx, req, state->version);  // stale: refused
//
// One object per file: the process builds exactly one store on the groups
// file and hands it by pointer to every module that reads or writes it (the
// group module, the gateway targets, the policy bundle through the group
// module). Each operation holds the object's mutex from its read to its
// write, so a group change and a gateway reference rewrite never interleave;
// two objects on one file would have two mutexes, and the later write would
// silently undo the earlier one.
//
// A file that does not decode or breaks a rule fails every reading
// operation with that error until it is replaced or removed by hand;
// SnapshotRaw and RestoreRaw still work on it. The store reports plain
// texts; the calling modules give them their reply codes. It takes no lock
// but its own and calls nothing that does, apart from the file system.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/context.h"
#include "core/error.h"
#include "policystore/device_group_records.h"

namespace tl::policystore {

inline constexpr const char* kDeviceGroupsFile = "/etc/tessalune/device-groups.json";

// What the group module needs of the store.
class DeviceGroupStore {
 public:
  virtual ~DeviceGroupStore() = default;
  // Reads the document, refuses a non-empty expected version that differs
  // from its version ("device groups changed during update"), applies the
  // request's action:
  //   "delete_group": removes every group whose id equals "groupId" byte for
  //     byte (untrimmed; no match is no error);
  //   "upsert_group": replaces the group with the request group's id in its
  //     place, or appends it;
  //   "set_device_policy": sets the entry keyed by "deviceId" as given, or
  //     removes it when "devicePolicy" is absent (an absent entry is no error);
  //   "set_global_policy": sets the global policy, or removes it when absent;
  //   anything else: "unsupported device group action";
  // then sorts the groups (priority highest first, equal priorities by id in
  // ascending byte order), applies the document rules and writes. A refusal
  // writes nothing; a failed write leaves the previous file. The returned
  // version is that of the text just written.
  virtual Result<DeviceGroupState> Mutate(const Context& ctx, const DeviceGroupMutationRequest& req,
                                          std::string_view expected_version) = 0;
  // The document and its version; a missing file is the empty document and
  // is not created.
  virtual Result<DeviceGroupState> Read(const Context& ctx) = 0;
};

// The document as read and checked, with the encoding its version is taken
// over.
struct LoadedDeviceGroups {
  DeviceGroupDocument document;
  std::string text;
};

// Where a gateway target is used, the devices those uses cover (unique, in
// ascending byte order) and the version of the document they were read from.
struct DeviceGroupGatewayReferences {
  std::vector<GatewayReference> references;
  std::vector<std::string> devices;
  std::string version;
};

// The groups file's bytes as they are, for a later RestoreRaw.
struct RawDeviceGroupFile {
  std::string bytes;
  bool existed = false;
};

class JsonDeviceGroupStore final : public DeviceGroupStore {
 public:
  explicit JsonDeviceGroupStore(std::string path = kDeviceGroupsFile, PersistFn persist = WriteFileAtomic)
      : path_(std::move(path)), persist_(std::move(persist)) {}
  JsonDeviceGroupStore(const JsonDeviceGroupStore&) = delete;
  JsonDeviceGroupStore& operator=(const JsonDeviceGroupStore&) = delete;

  Result<DeviceGroupState> Mutate(const Context& ctx, const DeviceGroupMutationRequest& req,
                                  std::string_view expected_version) override;
  Result<DeviceGroupState> Read(const Context& ctx) override;

  // Replaces the whole document (the policy bundle's import): reads the
  // current one first (a file that cannot be read cannot be replaced),
  // refuses a stale non-empty expected version ("device groups changed
  // during import"), applies the document rules to doc (normalising its
  // groups), writes it with schema version 1. The groups keep the given
  // order.
  Result<DeviceGroupState> Replace(DeviceGroupDocument doc, std::string_view expected_version);

  // The uses of target_id: the global policy's ("global_policy") first, then
  // the groups' ("group", with "groupId") in list order, then the device
  // policies' ("device_policy", with "deviceId"). Group members and device
  // policy keys make the device set; the global policy adds none.
  Result<DeviceGroupGatewayReferences> GatewayReferences(std::string_view target_id);

  // Every target id equal to old_id (global policy, every group's policy,
  // every device policy) becomes new_id (a gateway target id of the
  // catalogue, not looked up here). Writes even when nothing matched, so a
  // missing file is then created holding the empty document. A stale
  // non-empty expected version: "device groups changed during gateway
  // update". The result is checked like an import (ValidateDeviceGroupDocument)
  // before it is written, so a new id the document refuses ("invalid internet
  // path target") writes nothing.
  Status ReplaceGatewayTarget(std::string_view old_id, std::string_view new_id, std::string_view expected_version);

  // The file's bytes, unparsed. A missing file gives no bytes and existed
  // false; any other read failure is the error (the file is there).
  Result<RawDeviceGroupFile> SnapshotRaw();
  // Puts a snapshot back: the bytes written unchanged through the atomic
  // writer when the file existed, else the file removed (already missing is
  // no error). The bytes are not checked.
  Status RestoreRaw(const RawDeviceGroupFile& snapshot);

  // Reads and checks the document without taking the mutex: the caller holds
  // it, or (the bundle import) the group module's mutex. A missing file is
  // the empty document, nothing written; other read failures come back
  // unchanged; text that does not decode: "invalid device group file";
  // schema version other than 1 (missing included), or "groups" or
  // "devicePolicies" missing or null: "unsupported device group file"; then
  // the document rules. The text is the normalised document's encoding,
  // never the bytes on disk, and nothing is written back.
  Result<LoadedDeviceGroups> ReadDocument() const;

  const std::string& path() const { return path_; }

 private:
  // Encodes doc, writes it, and returns it as a state.
  Result<DeviceGroupState> WriteLocked(DeviceGroupDocument doc);

  std::mutex mu_;
  const std::string path_;
  const PersistFn persist_;
};

// The state of a checked document (no null entries) with its version.
DeviceGroupState DeviceGroupStateOf(const DeviceGroupDocument& doc, std::string version);

}  // namespace tl::policystore
