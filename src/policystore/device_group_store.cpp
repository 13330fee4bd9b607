/*
 * Keeps the device group document in one JSON file. Every public operation takes mu_ for its whole
 * run. All but the raw snapshot and restore re-read and validate the file through ReadDocument,
 * and a missing file counts as an empty document. Writers compare the caller's expected version
 * with the hash of the current document re-encoded, not of the raw file bytes. They then apply
 * their change, validate, and write through persist_ in WriteLocked, which returns the new state
 * and version. SnapshotRaw and RestoreRaw work on the file's raw bytes, without decoding or the
 * rules, so the file can be put back exactly.
 */
#include "policystore/device_group_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "json/record.h"
#include "policystore/device_group_rules.h"

namespace tl::policystore {
namespace {

// The document's keys that must be there and not null; ObjectReader's own
// lookup, so the presence test matches what decoding read.
bool HasMember(const json::Value& v, std::string_view key) {
  // Decoding cannot tell an absent or null "groups" from an empty list, so the presence of both
  // required keys is tested on the parsed value.
  if (!v.is_object()) return false;
  const json::Value* m = json::ObjectReader(v).Find(key);
  return m != nullptr && !m->is_null();
}

// An empty expected version skips the check, and the write goes ahead whatever the current version
// is.
Status StaleCheck(std::string_view expected, std::string_view current, std::string_view text) {
  if (!expected.empty() && expected != current) return Fail(std::string(text));
  return Ok();
}

// Highest priority first, equal priorities by id in ascending byte order. A
// null entry (an upsert without a group) sorts last; the rules refuse it.
bool StoredOrder(const std::optional<DeviceGroup>& a, const std::optional<DeviceGroup>& b) {
  // When either side is null, this is true only for a present group against a null one, so nulls
  // go after every group and two nulls compare equal.
  if (!a || !b) return a.has_value() && !b.has_value();
  if (a->priority != b->priority) return a->priority > b->priority;
  return a->id < b->id;
}

// Each action reads only its own request fields. Deleting an unknown group id changes nothing.
Status ApplyAction(DeviceGroupDocument& doc, const DeviceGroupMutationRequest& req) {
  if (req.action == "delete_group") {
    std::erase_if(doc.groups, [&](const std::optional<DeviceGroup>& g) { return g && g->id == req.group_id; });
  } else if (req.action == "upsert_group") {
    // Without req.group no entry matches, so a null group is appended and the validation that
    // follows refuses it.
    auto same = std::find_if(doc.groups.begin(), doc.groups.end(), [&](const std::optional<DeviceGroup>& g) {
      return g && req.group && g->id == req.group->id;
    });
    if (same != doc.groups.end()) {
      *same = req.group;
    } else {
      doc.groups.push_back(req.group);
    }
  } else if (req.action == "set_device_policy") {
    // An absent device policy removes that key. The key itself is checked later by the document
    // rules.
    if (req.device_policy) {
      doc.device_policies[req.device_id] = req.device_policy;
    } else {
      doc.device_policies.erase(req.device_id);
    }
  } else if (req.action == "set_global_policy") {
    // An absent global policy clears the global layer.
    doc.global_policy = req.global_policy;
  } else {
    return Fail("unsupported device group action");
  }
  return Ok();
}

void RetargetPolicy(std::optional<GroupPolicy>& p, std::string_view old_id, std::string_view new_id) {
  if (p && p->target_id == old_id) p->target_id = std::string(new_id);
}

}  // namespace

// Null entries are dropped; in a validated document there are none.
DeviceGroupState DeviceGroupStateOf(const DeviceGroupDocument& doc, std::string version) {
  DeviceGroupState st;
  st.global_policy = doc.global_policy;
  for (const std::optional<DeviceGroup>& g : doc.groups) {
    if (g) st.groups.push_back(*g);
  }
  for (const auto& [key, p] : doc.device_policies) {
    if (p) st.device_policies.emplace(key, *p);
  }
  st.version = std::move(version);
  return st;
}

// A missing file (ENOENT) gives a default document with no groups, which still gets encoded so
// that it has a version; any other read error is passed on.
Result<LoadedDeviceGroups> JsonDeviceGroupStore::ReadDocument() const {
  LoadedDeviceGroups out;
  Result<std::string> bytes = ReadFile(path_);
  if (!bytes) {
    if (!HasErrno(bytes.error(), ENOENT)) return Fail(bytes.error());
  } else {
    Result<json::Value> v = json::Parse(*bytes);
    if (!v || !json::Read(*v, out.document, "")) return Fail("invalid device group file");
    // Only schema version 1 is accepted, and a file without "schemaVersion" reads as 0 and is
    // refused.
    if (out.document.schema_version != 1 || !HasMember(*v, "groups") || !HasMember(*v, "devicePolicies"))
      return Fail("unsupported device group file");
    if (Status s = ValidateDeviceGroupDocument(out.document); !s) return Fail(s.error());
  }
  // The text is the re-encoded document, so the version does not depend on the file's spacing or
  // key order.
  Result<std::string> text = EncodeDeviceGroupDocument(out.document);
  if (!text) return Fail(text.error());
  out.text = std::move(*text);
  return out;
}

// Callers must hold mu_. The version is computed from the exact text handed to persist_.
Result<DeviceGroupState> JsonDeviceGroupStore::WriteLocked(DeviceGroupDocument doc) {
  Result<std::string> text = EncodeDeviceGroupDocument(doc);
  if (!text) return Fail(text.error());
  if (Status s = persist_(path_, *text); !s) return Fail(s.error());
  return DeviceGroupStateOf(doc, VersionDeviceGroups(*text));
}

Result<DeviceGroupState> JsonDeviceGroupStore::Read(const Context&) {
  std::lock_guard lock(mu_);
  Result<LoadedDeviceGroups> cur = ReadDocument();
  if (!cur) return Fail(cur.error());
  return DeviceGroupStateOf(cur->document, VersionDeviceGroups(cur->text));
}

// Only the expected_version parameter is compared; req.expected_version is not read here.
Result<DeviceGroupState> JsonDeviceGroupStore::Mutate(const Context&, const DeviceGroupMutationRequest& req,
                                                      std::string_view expected_version) {
  std::lock_guard lock(mu_);
  Result<LoadedDeviceGroups> cur = ReadDocument();
  if (!cur) return Fail(cur.error());
  if (Status s = StaleCheck(expected_version, VersionDeviceGroups(cur->text), "device groups changed during update"); !s)
    return Fail(s.error());
  DeviceGroupDocument doc = std::move(cur->document);
  if (Status s = ApplyAction(doc, req); !s) return Fail(s.error());
  // A stable sort keeps the current order of ties, including the order of nulls, before validation
  // runs.
  std::stable_sort(doc.groups.begin(), doc.groups.end(), StoredOrder);
  if (Status s = ValidateDeviceGroupDocument(doc); !s) return Fail(s.error());
  return WriteLocked(std::move(doc));
}

// The imported document is validated and normalised. Its schema version is then forced to 1, since
// the rules do not look at it.
Result<DeviceGroupState> JsonDeviceGroupStore::Replace(DeviceGroupDocument doc, std::string_view expected_version) {
  std::lock_guard lock(mu_);
  Result<LoadedDeviceGroups> cur = ReadDocument();
  if (!cur) return Fail(cur.error());
  if (Status s = StaleCheck(expected_version, VersionDeviceGroups(cur->text), "device groups changed during import"); !s)
    return Fail(s.error());
  if (Status s = ValidateDeviceGroupDocument(doc); !s) return Fail(s.error());
  doc.schema_version = 1;
  return WriteLocked(std::move(doc));
}

// References come in this order: the global policy, then groups in stored order, then device
// policies by key. The devices are the members of matching groups together with the keys of
// matching device policies, de-duplicated and sorted. The returned version can then be passed to
// ReplaceGatewayTarget.
Result<DeviceGroupGatewayReferences> JsonDeviceGroupStore::GatewayReferences(std::string_view target_id) {
  std::lock_guard lock(mu_);
  Result<LoadedDeviceGroups> cur = ReadDocument();
  if (!cur) return Fail(cur.error());
  const DeviceGroupDocument& doc = cur->document;
  DeviceGroupGatewayReferences out;
  std::set<std::string> devices;
  if (doc.global_policy && doc.global_policy->target_id == target_id)
    out.references.push_back({.scope = "global_policy"});
  for (const std::optional<DeviceGroup>& g : doc.groups) {
    if (!g || !g->policy || g->policy->target_id != target_id) continue;
    out.references.push_back({.group_id = g->id, .scope = "group"});
    if (g->members) devices.insert(g->members->begin(), g->members->end());
  }
  for (const auto& [key, p] : doc.device_policies) {
    if (!p || p->target_id != target_id) continue;
    out.references.push_back({.device_id = key, .scope = "device_policy"});
    devices.insert(key);
  }
  out.devices.assign(devices.begin(), devices.end());
  out.version = VersionDeviceGroups(cur->text);
  return out;
}

// Only the target id is rewritten; each policy whose id equals old_id is changed.
Status JsonDeviceGroupStore::ReplaceGatewayTarget(std::string_view old_id, std::string_view new_id,
                                                  std::string_view expected_version) {
  std::lock_guard lock(mu_);
  Result<LoadedDeviceGroups> cur = ReadDocument();
  if (!cur) return Fail(cur.error());
  if (Status s = StaleCheck(expected_version, VersionDeviceGroups(cur->text),
                            "device groups changed during gateway update");
      !s)
    return s;
  DeviceGroupDocument doc = std::move(cur->document);
  RetargetPolicy(doc.global_policy, old_id, new_id);
  for (std::optional<DeviceGroup>& g : doc.groups) {
    if (g) RetargetPolicy(g->policy, old_id, new_id);
  }
  for (auto& [key, p] : doc.device_policies) RetargetPolicy(p, old_id, new_id);
  // The new id comes from the gateway catalogue, whose stored ids are read
  // from UCI as written: one the document's rules refuse would make every
  // later read of the file fail.
  if (Status s = ValidateDeviceGroupDocument(doc); !s) return s;
  Result<DeviceGroupState> written = WriteLocked(std::move(doc));
  if (!written) return Fail(written.error());
  return Ok();
}

// A missing file gives a snapshot marked as not existing rather than an error.
Result<RawDeviceGroupFile> JsonDeviceGroupStore::SnapshotRaw() {
  std::lock_guard lock(mu_);
  Result<std::string> bytes = ReadFile(path_);
  if (!bytes) {
    if (HasErrno(bytes.error(), ENOENT)) return RawDeviceGroupFile{};
    return Fail(bytes.error());
  }
  return RawDeviceGroupFile{std::move(*bytes), true};
}

Status JsonDeviceGroupStore::RestoreRaw(const RawDeviceGroupFile& snapshot) {
  std::lock_guard lock(mu_);
  // A snapshot of a missing file removes the file. ENOENT is tolerated, so restoring when no file
  // is present succeeds.
  if (snapshot.existed) return persist_(path_, snapshot.bytes);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path_, errno));
  return Ok();
}

}  // namespace tl::policystore
