// The migration's default store: the rule list through the back end's
// port, the five source files and the receipt file.
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/sys_error.h"
#include "core/temp_sweep.h"
#include "devicepolicy/network_rules.h"
#include "json/record.h"
#include "modules/lancontrol/lan_device_migration.h"

namespace tl::lancontrol {
namespace {

// A write killed mid-way leaves its temporary file beside the receipt; the
// next write in a later process removes it.
TempSweep& ReceiptSweep() {
  // A single sweep for the whole process, shared by every receipt write.
  static NoDestroy<TempSweep> sweep{std::string(kLanDeviceMigrationTempPrefix)};
  return sweep.value;
}

// The receipt's applied version: "" when the file is missing or does not
// count (another model version or mode); its read or decode error.
Result<std::string> readMigrationReceipt(const std::string& path) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) {
    // A missing receipt is not an error: it reads as "never applied".
    if (HasErrno(bytes.error(), ENOENT)) return std::string();
    return Fail(bytes.error());
  }
  lanDeviceMigrationReceipt receipt;
  // The struct's defaults of 1 and "adopt_in_place" are cleared so that they cannot stand in for
  // keys the file lacks.
  receipt.modelVersion = 0;
  receipt.mode.clear();
  if (Status s = json::Decode(*bytes, receipt); !s) return Fail(s.error());
  // A receipt for another model version or mode is treated like a missing one, so the plan offers
  // the migration again.
  if (receipt.modelVersion != 1 || receipt.mode != "adopt_in_place") return std::string();
  return receipt.sourceVersion;
}

class SystemLanDeviceMigrationStore final : public lanDeviceMigrationStore {
 public:
  explicit SystemLanDeviceMigrationStore(SystemLanDeviceMigrationStoreOptions o) : o_(std::move(o)) {}

  Status Commit(const Context&, const lanDeviceMigrationReceipt& receipt) override {
    Result<std::string> bytes = json::Encode(json::ToValue(receipt));
    if (!bytes) return Fail(bytes.error());
    return persistMigrationReceipt(o_.receipt_path, *bytes);
  }

  Result<lanDeviceMigrationSnapshot> Read(const Context& ctx) override {
    if (!o_.rules) return Fail(std::string(devicepolicy::kNetworkRulesUnavailable));
    Result<devicepolicy::NetworkRulesResponse> list = o_.rules(ctx);
    if (!list) return Fail(list.error());
    // A reply without a result is a failure, not an empty rule list.
    if (!list->result) return Fail("network rules are unavailable");
    lanDeviceMigrationSnapshot out;
    out.SourceVersions["network_rules"] = list->result->version;
    for (const devicepolicy::NetworkRule& rule : list->result->rules) {
      LanDeviceMigrationItem item{.id = rule.id,
                                  .kind = rule.kind,
                                  .target = rule.deviceId.empty() ? rule.kind + ":orphan:" + rule.id
                                                                  : rule.kind + ":" + rule.deviceId,
                                  .disposition = "adopt",
                                  .summary = rule.summary};
      // Only the status "unsupported" changes the disposition. Every other rule is "adopt", and
      // this store never produces "normalize" or "conflict".
      if (rule.status == "unsupported") {
        item.disposition = "unresolved";
        item.reason = "legacy route target cannot be represented safely";
      }
      out.Items.push_back(std::move(item));
    }
    for (const std::string& path : lanDeviceMigrationSnapshotPaths()) {
      // The file is read under the root, but its version key stays the unprefixed path, so the
      // version is the same whatever the root.
      out.SourceVersions[path] = hashOptionalMigrationFile(o_.root + path);
    }
    Result<std::string> applied = readMigrationReceipt(o_.receipt_path);
    // An unreadable or undecodable receipt fails the whole read, so planning stops rather than
    // treat the migration as unapplied.
    if (!applied) return Fail(applied.error());
    out.AppliedVersion = std::move(*applied);
    return out;
  }

  Status RestoreReceipt(const Context&, const lanDeviceMigrationReceiptSnapshot& snap) override {
    // A receipt that existed is rewritten with its old bytes through the same atomic writer.
    if (snap.Existed) return persistMigrationReceipt(o_.receipt_path, snap.Bytes);
    // If no receipt existed before, the file is removed. A file that is already gone counts as
    // restored.
    if (::unlink(o_.receipt_path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SysError("remove", o_.receipt_path, errno));
    }
    return Ok();
  }

  Result<lanDeviceMigrationReceiptSnapshot> SnapshotReceipt(const Context&) override {
    Result<std::string> bytes = ReadFile(o_.receipt_path);
    if (!bytes) {
      // A missing receipt is recorded as Existed false, which tells RestoreReceipt to delete
      // rather than rewrite.
      if (HasErrno(bytes.error(), ENOENT)) return lanDeviceMigrationReceiptSnapshot{};
      return Fail(bytes.error());
    }
    return lanDeviceMigrationReceiptSnapshot{.Bytes = std::move(*bytes), .Existed = true};
  }

 private:
  const SystemLanDeviceMigrationStoreOptions o_;
};

}  // namespace

std::string hashOptionalMigrationFile(const std::string& path) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) {
    // A missing file and a read error hash to different fixed strings, so going from one to the
    // other also changes the version.
    if (HasErrno(bytes.error(), ENOENT)) return "missing";
    return "error:" + bytes.error().text();
  }
  return Sha256Hex(*bytes);
}

Status persistMigrationReceipt(const std::string& path, std::string_view bytes) {
  // The sweep runs on the receipt's directory before the write, clearing temporary files left by a
  // killed write.
  ReceiptSweep().FirstWriteTo(std::filesystem::path(path).parent_path().string());
  return WriteFileAtomicWith(path, bytes, {.temp_prefix = kLanDeviceMigrationTempPrefix, .mode = 0600, .dir_mode = 0700});
}

std::shared_ptr<lanDeviceMigrationStore> NewSystemLanDeviceMigrationStore(SystemLanDeviceMigrationStoreOptions options) {
  return std::make_shared<SystemLanDeviceMigrationStore>(std::move(options));
}

std::shared_ptr<LanDeviceMigrationModule> NewDefaultLanDeviceMigrationModule(LanDeviceMigrationRulesReader rules) {
  // The store gets only the rules reader, so the receipt path is the router's and the root is
  // empty.
  return std::make_shared<LanDeviceMigrationModule>(NewSystemLanDeviceMigrationStore({.rules = std::move(rules)}));
}

}  // namespace tl::lancontrol
