/*
 * Implements the classification and profile operations on top of the inventory's snapshot and
 * profile store. Each call finds the device by exact id in the snapshot, derives the store scope
 * from the device's identity, and reads or changes the store in that scope. After a change the
 * inventory is invalidated and the device looked up again, so the reply shows the new
 * classification. Classification Apply writes the store directly. Profile Apply holds a mutex and
 * runs the change as a staged journal task, which ends rolled back, recovery-required, committed
 * or unchanged. Every outcome, refusals included, is built as a response object.
 */
#include "devices/device_profile_ops.h"

#include "journal/staged_apply.h"
#include "json/record.h"

namespace tl::devices {

// ---- shared pieces ----

namespace {

// Codes placed in refusals. A snapshot error is also reported as "not_found".
constexpr std::string_view kNotFound = "not_found";
constexpr std::string_view kWriteFailed = "write_failed";
constexpr std::string_view kReadFailed = "read_failed";
constexpr std::string_view kMsgDeviceNotFound = "device was not found";
constexpr std::string_view kMsgInventoryUnavailable = "device inventory is unavailable";
constexpr std::string_view kMsgDeviceIdRequired = "deviceId is required";
constexpr std::string_view kMsgProfileStoreUnavailable = "device profile store is unavailable";

using journal::Refusal;

// The device with exactly this id (case-sensitive) in a fresh or cached
// snapshot. `need_result`: the profile module tells an empty snapshot apart.
Result<DeviceInventoryItem> FindDevice(DeviceInventoryModule* inventory, const Context& ctx,
                                       std::string_view device_id, bool need_result) {
  // A null inventory or an empty id fails before any snapshot is taken.
  if (inventory == nullptr || device_id.empty()) return Fail(std::string(kMsgDeviceNotFound));
  Result<InventoryList> list = inventory->Snapshot(ctx);
  // The snapshot's own error text is passed on; callers still answer with the "not_found" code.
  if (!list) return Fail(list.error());
  // A null list or a list without a result fails with the "unavailable" text only when need_result
  // is set, otherwise with the plain not-found text.
  if (*list == nullptr || !(*list)->result) {
    return Fail(std::string(need_result ? kMsgInventoryUnavailable : kMsgDeviceNotFound));
  }
  // Linear scan; the first device with this id is returned.
  for (const DeviceInventoryItem& d : (*list)->result->devices) {
    if (d.device_id == device_id) return d;
  }
  return Fail(std::string(kMsgDeviceNotFound));
}

DeviceClassificationOverrideStore* StoreOf(DeviceInventoryModule* inventory) {
  // Returns the inventory's own store, so every change lands where the next snapshot reads it. The
  // pointer is borrowed from the inventory.
  return inventory == nullptr ? nullptr : inventory->profiles().get();
}

// The stored record of the device, the empty record when it has none.
Result<DeviceProfileRecord> ProfileRecord(DeviceInventoryModule* inventory, const DeviceInventoryItem& device) {
  DeviceClassificationOverrideStore* store = StoreOf(inventory);
  if (store == nullptr) return Fail(std::string(kMsgProfileStoreUnavailable));
  // Looked up by id and scope, so the same id has separate records in "boot" and "persistent".
  auto rec = store->GetProfile(device.device_id, ProfileScopeOf(device));
  if (!rec) return Fail(rec.error());
  // A device with no stored record gets a default record rather than an error, so reads succeed
  // for devices never edited.
  return rec->value_or(DeviceProfileRecord{});
}

DeviceClassificationResponse ClassificationRefusal(std::string_view device_id, std::string_view code,
                                                   std::string_view message) {
  DeviceClassificationResponse out;
  out.result.emplace();
  out.result->device_id = device_id;
  out.result->error = Refusal(code, message);
  return out;
}

DeviceClassificationResponse ClassificationOf(const DeviceInventoryItem& device, bool changed) {
  DeviceClassificationResponse out;
  DeviceClassificationResult& r = out.result.emplace();
  r.device_id = device.device_id;
  r.classification = device.classification;
  // The override counts as active exactly when the classification came from a manual source.
  // category is always the current one, even when no override is set.
  r.override_ = DeviceClassificationOverride{.active = device.classification.source == kSourceManual,
                                                      .category = device.classification.category,
                                                      .scope = ProfileScopeOf(device)};
  r.changed = changed;
  return out;
}

DeviceProfileResponse ProfileRefusal(std::string_view code, std::string_view message,
                                     std::optional<models::TaskTransaction> tx) {
  DeviceProfileResponse out;
  out.result.emplace();
  out.result->error = Refusal(code, message);
  // tx is nullopt when the refusal comes before any task starts.
  out.result->transaction = std::move(tx);
  return out;
}

}  // namespace

std::string ProfileScopeOf(const DeviceInventoryItem& device) {
  // Any scope other than boot, including an empty one, maps to persistent.
  return std::string(device.identity.scope == kProfileScopeBoot ? kProfileScopeBoot : kProfileScopePersistent);
}

Status ValidateDeviceProfileMutation(const DeviceProfileApplyRequest& req) {
  // Reset actions skip all field checks.
  if (req.action == "reset" || req.action == "reset_icon" || req.action == "reset_brand" ||
      req.action == "reset_category") {
    return Ok();
  }
  if (req.action != "patch") return Fail("unsupported device profile action");
  // A present alias is enough on its own; without one, at least one other field must be present.
  if (req.alias) {
    if (auto a = NormalizeDeviceAlias(*req.alias); !a) return Fail(a.error());
  } else if (!req.brand && !req.category && !req.icon_mode && !req.icon_key) {
    return Fail("at least one profile field is required");
  }
  if (req.brand) {
    if (auto b = NormalizeDeviceBrand(*req.brand); !b) return Fail(b.error());
  }
  // An empty category passes here.
  if (req.category && !req.category->empty() && !IsDeviceCategory(*req.category)) {
    return Fail("invalid classification override");
  }
  if (req.icon_mode && *req.icon_mode != kIconModeAuto && *req.icon_mode != kIconModeManual) {
    return Fail("icon mode must be auto or manual");
  }
  // An empty icon key counts as no key.
  const bool has_key = req.icon_key && !req.icon_key->empty();
  if (has_key && !IsDeviceIconKey(*req.icon_key)) return Fail("invalid device icon key");
  // Compares the optional with the constant, which is false when the mode is unset. So "manual"
  // with key "" fails here, while a valid key with no mode passes.
  if (req.icon_mode == kIconModeManual && !has_key) return Fail("manual icon mode requires an icon key");
  return Ok();
}

DeviceProfileResponse DeviceProfileSuccess(const DeviceInventoryItem& device, bool changed,
                                           const DeviceProfileRecord& record) {
  DeviceProfileResponse out;
  out.result.emplace();
  out.result->changed = changed;
  out.result->profile = DeviceProfile{
      .device_id = device.device_id,
      .alias = device.display_name != device.hostname ? device.display_name : std::string(),
      .original_hostname = device.hostname,
      .scope = ProfileScopeOf(device),
      .classification = device.classification,
      .manual_brand = record.brand,
      .manual_category = record.category,
      .icon = DeviceIconForProfile(&device.classification, record),
  };
  return out;
}

// ---- classification ----

DeviceClassificationModule::DeviceClassificationModule(std::shared_ptr<DeviceInventoryModule> inventory)
    : inventory_(std::move(inventory)) {}

DeviceClassificationResponse DeviceClassificationModule::Get(const Context& ctx, std::string_view device_id) {
  Result<DeviceInventoryItem> device = FindDevice(inventory_.get(), ctx, device_id, false);
  if (!device) return ClassificationRefusal(device_id, kNotFound, device.error().text());
  // A read never reports a change.
  return ClassificationOf(*device, false);
}

DeviceClassificationResponse DeviceClassificationModule::Apply(const Context& ctx,
                                                               const DeviceClassificationApplyRequest& req) {
  // An empty id is refused before the lookup, and the reply carries an empty device id.
  if (req.device_id.empty()) return ClassificationRefusal("", journal::kCodeValidationFailed, kMsgDeviceIdRequired);
  Result<DeviceInventoryItem> device = FindDevice(inventory_.get(), ctx, req.device_id, false);
  if (!device) return ClassificationRefusal(req.device_id, kNotFound, device.error().text());
  DeviceClassificationOverrideStore* store = StoreOf(inventory_.get());
  if (store == nullptr) {
    return ClassificationRefusal(req.device_id, kWriteFailed, "classification override store is unavailable");
  }
  const std::string scope = ProfileScopeOf(*device);
  // Starts as false so the result is always set; the refusal branches return before it is read.
  Result<bool> changed = false;
  if (req.action == "set") {
    if (!IsDeviceCategory(req.category)) {
      return ClassificationRefusal(req.device_id, journal::kCodeValidationFailed, "invalid device category");
    }
    changed = store->Set(req.device_id, scope, req.category);
  } else if (req.action == "reset") {
    changed = store->Reset(req.device_id, scope);
  } else {
    return ClassificationRefusal(req.device_id, journal::kCodeValidationFailed, "action must be set or reset");
  }
  // Unlike the profile path, the store's error text goes into the reply.
  if (!changed) return ClassificationRefusal(req.device_id, kWriteFailed, changed.error().text());

  // The snapshot is invalidated before the second lookup so the reply reflects the new override
  // rather than cached data.
  inventory_->Invalidate();
  Result<DeviceInventoryItem> after = FindDevice(inventory_.get(), ctx, req.device_id, false);
  // If the device is gone after the change, the reply is "not_found" even though the store change
  // stands.
  if (!after) return ClassificationRefusal(req.device_id, kNotFound, after.error().text());
  return ClassificationOf(*after, *changed);
}

// ---- profile ----

DeviceProfileModule::DeviceProfileModule(std::shared_ptr<DeviceInventoryModule> inventory,
                                         std::shared_ptr<journal::TaskTransactionJournal> journal)
    : inventory_(std::move(inventory)),
      journal_(journal ? std::move(journal) : journal::NewMemoryTaskTransactionJournal()) {}

// Takes no lock, so a read may see a store change whose Apply has not yet finished.
DeviceProfileResponse DeviceProfileModule::Get(const Context& ctx, std::string_view device_id) {
  Result<DeviceInventoryItem> device = FindDevice(inventory_.get(), ctx, device_id, true);
  if (!device) return ProfileRefusal(kNotFound, device.error().text(), std::nullopt);
  Result<DeviceProfileRecord> record = ProfileRecord(inventory_.get(), *device);
  if (!record) return ProfileRefusal(kReadFailed, record.error().text(), std::nullopt);
  return DeviceProfileSuccess(*device, false, *record);
}

DeviceProfileResponse DeviceProfileModule::Apply(const Context& ctx, const DeviceProfileApplyRequest& req) {
  using namespace journal;
  // Held through the journal steps and the re-read, so two profile changes never interleave.
  std::lock_guard lk(mu_);
  if (req.device_id.empty()) {
    // Recorded as a rejected transaction with an empty key.
    return ProfileRefusal(kCodeValidationFailed, kMsgDeviceIdRequired, RejectedTransaction(kTaskProfile, ""));
  }
  Result<DeviceInventoryItem> device = FindDevice(inventory_.get(), ctx, req.device_id, true);
  // The lookup and the store check come before validation and record no transaction, so a bad
  // request for an unknown device is answered "not_found".
  if (!device) return ProfileRefusal(kNotFound, device.error().text(), std::nullopt);
  DeviceClassificationOverrideStore* store = StoreOf(inventory_.get());
  if (store == nullptr) return ProfileRefusal(kWriteFailed, kMsgProfileStoreUnavailable, std::nullopt);
  if (Status s = ValidateDeviceProfileMutation(req); !s) {
    // A rejected transaction carries the request's idempotency key.
    return ProfileRefusal(kCodeValidationFailed, s.error().text(), RejectedTransaction(kTaskProfile, req.idempotency_key));
  }

  // The payload's encoding is fixed by the record, so the same request
  // fingerprints the same after a restart. Only strings: it cannot fail.
  std::string payload = json::Encode(json::ToValue(req)).value_or(std::string());
  // Compares key and payload with the journal and yields a refusal, a replay, or a new task.
  StagedTask task = StartStagedTask(*journal_, ctx, kTaskProfile, req.idempotency_key, payload);
  if (task.start == TaskStart::kRefused) return ProfileRefusal(task.error->code, task.error->message, task.transaction);
  // A replay leaves the store untouched and answers with the current record, changed=false and the
  // earlier transaction.
  if (task.start == TaskStart::kReplay) {
    Result<DeviceProfileRecord> record = ProfileRecord(inventory_.get(), *device);
    if (!record) return ProfileRefusal(kReadFailed, record.error().text(), task.transaction);
    DeviceProfileResponse out = DeviceProfileSuccess(*device, false, *record);
    out.result->transaction = task.transaction;
    return out;
  }
  // The journal's own failures are ignored from here on: the reply shows the
  // state the task reached even when its record could not follow.
  models::TaskTransaction& tx = *task.transaction;
  (void)journal_->Advance(ctx, &tx, kStageApply, kStatusInProgress, kRecoverRetryProfileSave);

  const std::string scope = ProfileScopeOf(*device);
  Result<bool> changed = false;
  if (req.action == "patch") {
    changed = store->PatchProfileFields(req.device_id, scope,
                                        DeviceProfilePatch{.alias = req.alias,
                                                           .brand = req.brand,
                                                           .category = req.category,
                                                           .icon_mode = req.icon_mode,
                                                           .icon_key = req.icon_key});
  } else if (req.action == "reset") {
    changed = store->ResetProfile(req.device_id, scope);
  } else {
    // Validation leaves only reset_icon, reset_brand and reset_category here, which become the
    // single field "icon", "brand" or "category".
    std::string_view field = req.action == "reset_icon" ? "icon" : req.action == "reset_brand" ? "brand" : "category";
    changed = store->ResetProfileField(req.device_id, scope, field);
  }
  if (!changed) {
    // The store's own text is not passed on.
    (void)journal_->Advance(ctx, &tx, kStageRollback, kStatusRolledBack, kRecoverRetry);
    // The refusal's code is the rolled-back status itself.
    return ProfileRefusal(kStatusRolledBack, "device profile was not changed", tx);
  }

  (void)journal_->Advance(ctx, &tx, kStageVerify, kStatusInProgress, kRecoverRetryProfileRead);
  // The snapshot is invalidated so the verify step reads the device with the new profile applied.
  inventory_->Invalidate();
  Result<DeviceInventoryItem> after = FindDevice(inventory_.get(), ctx, req.device_id, true);
  // A failed lookup is folded into record, so one check covers a vanished device and an unreadable
  // record alike.
  Result<DeviceProfileRecord> record =
      after ? ProfileRecord(inventory_.get(), *after) : Result<DeviceProfileRecord>(Fail(after.error()));
  if (!record) {
    (void)journal_->Advance(ctx, &tx, kStageRecover, kStatusRecoveryRequired, kRecoverRetryProfileRead);
    return ProfileRefusal(kStatusRecoveryRequired, "profile saved but verification failed", tx);
  }
  (void)journal_->Advance(ctx, &tx, kStageVerify, *changed ? kStatusCommitted : kStatusUnchanged, "");
  // The reply is built from the re-read device, not the one found before the change.
  DeviceProfileResponse out = DeviceProfileSuccess(*after, *changed, *record);
  out.result->transaction = tx;
  return out;
}

// Builds the module over the given inventory; a null inventory makes every call answer
// "not_found".
std::shared_ptr<DeviceClassificationModule> NewDeviceClassificationModule(
    std::shared_ptr<DeviceInventoryModule> inventory) {
  return std::make_shared<DeviceClassificationModule>(std::move(inventory));
}

// A null journal is replaced by a new in-memory one in the constructor.
std::shared_ptr<DeviceProfileModule> NewDeviceProfileModule(std::shared_ptr<DeviceInventoryModule> inventory,
                                                            std::shared_ptr<journal::TaskTransactionJournal> journal) {
  return std::make_shared<DeviceProfileModule>(std::move(inventory), std::move(journal));
}

}  // namespace tl::devices
