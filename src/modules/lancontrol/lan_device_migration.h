// The LAN device model migration: it adopts the legacy per-device rules, as
// the network rules module lists them, into the device model in place. The
// plan lists every rule with the device it belongs to and flags what cannot
// be carried over; applying it for the exact state the plan showed writes a
// receipt and nothing else.
//
//   LanDeviceMigrationModule m(NewSystemLanDeviceMigrationStore({.rules = list_rules}));
//   Result<LanDeviceMigrationResponse> plan = m.Plan(ctx);
//   LanDeviceMigrationRequest req{.expectedVersion = plan->result->plan->version};
//   Result<LanDeviceMigrationResponse> done = m.Apply(ctx, &req);   // "changed" true
//
// The version covers the rule list (display names and statuses included)
// and the bytes of five configuration files, so any change to them offers
// the migration again. Refusals and failures are replies whose result
// carries the error; a returned error means the sources could not be read.
// `Apply` holds the module's mutex from planning to its reply; `Plan` takes
// none (the receipt is replaced in one rename).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "devicepolicy/network_rules_records.h"
#include "modules/lancontrol/lan_device_migration_records.h"

namespace tl::lancontrol {

inline constexpr std::string_view kLanDeviceMigrationReceiptPath = "/etc/tessalune/lan-device-model-v1.json";
inline constexpr std::string_view kLanDeviceMigrationUnavailable = "LAN device migration module is unavailable";
// The receipt writer's temporary names, beside the receipt.
inline constexpr std::string_view kLanDeviceMigrationTempPrefix = ".lan-device-model-";

// The files whose bytes the version covers, which are also the plan's
// "snapshotPaths", in this order.
std::vector<std::string> lanDeviceMigrationSnapshotPaths();

struct lanDeviceMigrationSnapshot {
  std::vector<LanDeviceMigrationItem> Items;
  std::map<std::string, std::string> SourceVersions;  // "network_rules" and the five paths
  std::string AppliedVersion;                         // "" when no receipt counts
};

// The receipt's bytes before an apply, and whether the file existed.
struct lanDeviceMigrationReceiptSnapshot {
  std::string Bytes;
  bool Existed = false;
};

class lanDeviceMigrationStore {
 public:
  virtual ~lanDeviceMigrationStore() = default;
  virtual Status Commit(const Context& ctx, const lanDeviceMigrationReceipt& receipt) = 0;
  virtual Result<lanDeviceMigrationSnapshot> Read(const Context& ctx) = 0;
  virtual Status RestoreReceipt(const Context& ctx, const lanDeviceMigrationReceiptSnapshot& snap) = 0;
  virtual Result<lanDeviceMigrationReceiptSnapshot> SnapshotReceipt(const Context& ctx) = 0;
};

// The SHA-256 hex of the compact JSON {"items": items, "versions": [[key,
// value], ...]} (keys in byte order; <, >, &, U+2028 and U+2029 escaped).
std::string versionLanDeviceMigration(const std::vector<LanDeviceMigrationItem>& items,
                                      const std::map<std::string, std::string>& versions);
// prefix, the error's text and "restore failed: " + the restore error's
// text, the absent ones skipped, joined by "; ".
std::string combineMigrationErrors(std::string_view prefix, const std::optional<Error>& err,
                                   const std::optional<Error>& restore_err);
// "missing", "error:<text>", or the SHA-256 hex of the file's bytes.
std::string hashOptionalMigrationFile(const std::string& path);
// The receipt through a temporary file ".lan-device-model-<random>" beside
// it (mode 0600; a missing directory made 0700), flushed and renamed; the
// temporary file never outlives the call.
Status persistMigrationReceipt(const std::string& path, std::string_view bytes);

class LanDeviceMigrationModule {
 public:
  // store may be null: every call then fails.
  explicit LanDeviceMigrationModule(std::shared_ptr<lanDeviceMigrationStore> store) : store_(std::move(store)) {}
  LanDeviceMigrationModule(const LanDeviceMigrationModule&) = delete;
  LanDeviceMigrationModule& operator=(const LanDeviceMigrationModule&) = delete;

  // {plan, "changed" false}; the plan carries its own refusal.
  Result<LanDeviceMigrationResponse> Plan(const Context& ctx);
  // A null request is refused like one without "expectedVersion".
  Result<LanDeviceMigrationResponse> Apply(const Context& ctx, const LanDeviceMigrationRequest* req);

 private:
  struct Planned {
    LanDeviceMigrationPlan plan;
    lanDeviceMigrationSnapshot snap;  // the items uncopied, in list order
  };
  Result<Planned> BuildPlan(const Context& ctx);
  // Puts the receipt back after a failed commit or verification.
  LanDeviceMigrationResponse RollBack(const Context& ctx, LanDeviceMigrationPlan plan,
                                      const lanDeviceMigrationReceiptSnapshot& before, std::string_view prefix,
                                      std::optional<Error> cause);

  std::mutex mu_;  // held by Apply from planning to the reply
  const std::shared_ptr<lanDeviceMigrationStore> store_;
};

// ---- the system store ----

// The network rules module's List as the migration reads it; the back end
// fills it. Unset: "network rules module is unavailable".
using LanDeviceMigrationRulesReader = std::function<Result<devicepolicy::NetworkRulesResponse>(const Context&)>;

struct SystemLanDeviceMigrationStoreOptions {
  LanDeviceMigrationRulesReader rules;
  std::string receipt_path = std::string(kLanDeviceMigrationReceiptPath);
  // Prefix of the five hashed files ("" on the router); their names in the
  // version stay the router's own.
  std::string root;
};
std::shared_ptr<lanDeviceMigrationStore> NewSystemLanDeviceMigrationStore(SystemLanDeviceMigrationStoreOptions options);
// The module over the system store with the router's receipt path.
std::shared_ptr<LanDeviceMigrationModule> NewDefaultLanDeviceMigrationModule(LanDeviceMigrationRulesReader rules);

}  // namespace tl::lancontrol
