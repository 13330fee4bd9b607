/*
 * Moves bandix per-device speed rules onto the native daemon and can undo the move.
 * buildRateLimitMigrationPlan classifies each rule, sorts the items, counts them and hashes them
 * into a version. Apply accepts only a plan whose echoed items still hash to that version and pass
 * validateRateLimitMigrationPlan. It then snapshots the daemon, replaces the daemon's owned
 * policies, switches the provider preference and writes a receipt. If a step after the daemon
 * write fails, Compensate puts the snapshot back. Rollback reads the receipt, restores the
 * previous snapshot and provider, and marks the receipt rolled back.
 */
#include "ratelimit/migration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "core/atomic_file.h"
#include "core/read_file.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "json/lenient.h"
#include "json/record.h"
#include "net/address.h"
#include "ratelimit/rate_limit.h"

namespace tl::ratelimit {

// ---- records ----

void to_json(json::Value& v, const RateLimitMigrationItem& r) {
  // Byte rates are always written, while an empty reason, zero bit rates and an absent desired
  // policy are dropped. migrationPlanVersion hashes the items through this encoding, so changing a
  // key, its order or an omission rule changes every plan version and makes previously shown plans
  // fail Apply's check.
  json::ObjectWriter(v)
      .Field("id", r.id)
      .Field("mac", r.mac)
      .Field("disposition", r.disposition)
      .OmitEmpty("reason", r.reason)
      .Field("uploadBytesPerSecond", r.uploadBytesPerSecond)
      .Field("downloadBytesPerSecond", r.downloadBytesPerSecond)
      .OmitEmpty("uploadBitsPerSecond", r.uploadBitsPerSecond)
      .OmitEmpty("downloadBitsPerSecond", r.downloadBitsPerSecond)
      .OmitEmpty("desired", r.desired);
}

Status FromJSON(const json::Value& v, RateLimitMigrationItem& r) {
  json::ObjectReader in(v);
  in.Get("id", r.id)
      .Get("mac", r.mac)
      .Get("disposition", r.disposition)
      .Get("reason", r.reason)
      .Get("uploadBytesPerSecond", r.uploadBytesPerSecond)
      .Get("downloadBytesPerSecond", r.downloadBytesPerSecond)
      .Get("uploadBitsPerSecond", r.uploadBitsPerSecond)
      .Get("downloadBitsPerSecond", r.downloadBitsPerSecond)
      .Get("desired", r.desired);
  return in.status();
}

void to_json(json::Value& v, const RateLimitMigrationPlan& r) {
  json::ObjectWriter(v)
      .Field("version", r.version)
      .Field("source", r.source)
      .Field("target", r.target)
      .Field("canApply", r.canApply)
      .Field("items", r.items)
      .Field("convertibleCount", r.convertibleCount)
      .Field("unsupportedCount", r.unsupportedCount)
      .Field("conflictCount", r.conflictCount)
      .Field("requiredActions", r.requiredActions)
      .OmitEmpty("error", r.error);
}

// A plan the client sends back is read here, and Apply recomputes its version from these items, so
// a field that does not survive the round trip makes Apply answer "conflict".
Status FromJSON(const json::Value& v, RateLimitMigrationPlan& r) {
  json::ObjectReader in(v);
  in.Get("version", r.version)
      .Get("source", r.source)
      .Get("target", r.target)
      .Get("canApply", r.canApply)
      .Get("items", r.items)
      .Get("convertibleCount", r.convertibleCount)
      .Get("unsupportedCount", r.unsupportedCount)
      .Get("conflictCount", r.conflictCount)
      .Get("requiredActions", r.requiredActions)
      .Get("error", r.error);
  return in.status();
}

// The plan is optional on input; Apply answers "validation_failed" when it is absent or
// expectedVersion is empty.
Status FromJSON(const json::Value& v, RateLimitMigrationRequest& r) {
  json::ObjectReader in(v);
  in.Get("expectedVersion", r.expectedVersion).Get("plan", r.plan);
  return in.status();
}

Status FromJSON(const json::Value& v, RateLimitMigrationRollbackRequest& r) {
  json::ObjectReader in(v);
  in.Get("migrationId", r.migrationId);
  return in.status();
}

// "changed" is always written; the plan, an empty migrationId, a false rolledBack and an absent
// error are dropped.
void to_json(json::Value& v, const RateLimitMigrationResult& r) {
  json::ObjectWriter(v)
      .OmitEmpty("plan", r.plan)
      .OmitEmpty("migrationId", r.migrationId)
      .Field("changed", r.changed)
      .OmitEmpty("rolledBack", r.rolledBack)
      .OmitEmpty("error", r.error);
}

namespace {

constexpr std::string_view kSource = "bandix";
constexpr std::string_view kDispConvert = "convert";
constexpr std::string_view kDispUnsupported = "unsupported";
constexpr std::string_view kDispConflict = "conflict";
// 64 MiB (67,108,864 bytes) is the most readRateLimitMigrationReceipt will read.
constexpr size_t kMaxReceiptBytes = 64 * 1024 * 1024;

const std::vector<std::string>& RequiredActions() {
  // Built once on first use and copied into every plan.
  static const std::vector<std::string> actions = {"stop_bandix_on_target_interface", "start_tessalune_netpolicy",
                                                   "confirm_apply"};
  return actions;
}

// A number in the shortest text that reads back as the same double, in
// exponent form when its decimal exponent is below -4 or 6 and above (the
// exponent signed, at least two digits).
std::string ShortestNumber(double d) {
  char sci[64];
  // Scientific format without a precision gives the shortest digits that read back as d; the
  // exponent after 'e' then picks the form: 7 gives "7e+00", exponent 0, so fixed "7"; 1234567
  // gives "1.234567e+06", exponent 6, kept; 0.0001 gives "1e-04", exponent -4, so fixed "0.0001".
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string s(sci, r.ptr);
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  const int exp = std::atoi(s.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return s;
  char fixed[400];
  // Fixed form is reached only for exponents -4 through 5, so its text stays far below this
  // buffer.
  r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  return std::string(fixed, r.ptr);
}

models::DevicePolicyError Err(std::string_view code, std::string message) {
  return models::DevicePolicyError{std::string(code), std::move(message)};
}

// A failed step whose change was undone: "recovery_required" when putting the
// previous native state back failed too, else `restored_code`.
models::DevicePolicyError CompensatedError(const std::string& head, std::string_view restored_code,
                                           const std::optional<Error>& rollback_failure) {
  // Example: head "provider switch failed: x" with no rollback failure yields "rolled_back" and
  // "provider switch failed: x; original native state restored".
  if (rollback_failure) return Err("recovery_required", head + "; rollback failed: " + rollback_failure->text());
  return Err(restored_code, head + "; original native state restored");
}

RateLimitMigrationResponse Reply(RateLimitMigrationResult r) {
  RateLimitMigrationResponse out;
  out.result = std::move(r);
  return out;
}

// A refusal of Apply: the request's plan, nothing changed.
RateLimitMigrationResponse Refused(const RateLimitMigrationRequest& req, models::DevicePolicyError e) {
  // Unlike a bare Reply, the request's plan is echoed so the client sees what was refused.
  return Reply({.plan = req.plan, .changed = false, .error = std::move(e)});
}

// The upper bound keeps bytes * 8 inside int64; validate checks it before comparing the bit rates.
bool ValidRate(int64_t bytes) { return bytes >= 0 && bytes <= kMaxMigrationBytesPerSecond; }

}  // namespace

// ---- plan ----

std::string migrationItemID(std::string_view id_json) {
  // An empty text means the rule carried no id. Text that does not parse is shown raw, as are
  // objects and arrays through the default case.
  if (id_json.empty()) return "<nil>";
  auto v = json::Lenient::Parse(id_json);
  if (!v) return std::string(id_json);
  switch (v->kind()) {
    case json::Lenient::Kind::kNull: return "<nil>";
    case json::Lenient::Kind::kString: return v->String();
    case json::Lenient::Kind::kBool: return v->Bool() ? "true" : "false";
    case json::Lenient::Kind::kNumber: {
      const std::string text = v->NumberText();
      // Numbers are normalised through a double: "1.0" becomes "1", while text that overflows to
      // infinity, such as "1e999", is kept as written.
      double d = std::strtod(text.c_str(), nullptr);
      if (!std::isfinite(d)) return text;
      return ShortestNumber(d);
    }
    default: return std::string(id_json);
  }
}

bool isFullWeekRule(const BandixScheduleRule& rule) {
  if (rule.time_slot.start != "00:00" || rule.time_slot.end != "23:59") return false;
  // The days are copied so the rule is not reordered. {7,1,2,3,4,5,6} sorts to 1..7 and passes,
  // whereas {1,1,2,3,4,5,6} has seven entries but fails at index 1.
  std::vector<int64_t> days = rule.time_slot.days;
  if (days.size() != 7) return false;
  std::sort(days.begin(), days.end());
  for (size_t i = 0; i < days.size(); ++i) {
    if (days[i] != static_cast<int64_t>(i) + 1) return false;
  }
  return true;
}

std::string migrationPlanVersion(const std::vector<RateLimitMigrationItem>& items) {
  // Only the items are hashed, so source, target, counts and canApply are not covered by the
  // version; validateRateLimitMigrationPlan checks those separately.
  auto text = json::Encode(json::ToValue(items));
  // Items hold only texts and integers, which always encode.
  return Sha256Hex(text ? *text : "").substr(0, 24);
}

RateLimitMigrationPlan buildRateLimitMigrationPlan(const std::vector<BandixScheduleRule>& rules) {
  // The first pass counts each normalised MAC so that every rule of a repeated MAC becomes a
  // conflict, not only the later ones; MACs that do not normalise are not counted and become
  // "invalid_mac" instead.
  std::map<std::string, size_t> per_mac;
  for (const BandixScheduleRule& r : rules) {
    std::string mac = net::NormalizeInventoryMAC(r.mac);
    if (!mac.empty()) ++per_mac[mac];
  }

  RateLimitMigrationPlan plan;
  plan.items.reserve(rules.size());
  for (const BandixScheduleRule& r : rules) {
    RateLimitMigrationItem& item = plan.items.emplace_back();
    item.id = migrationItemID(r.id_json);
    item.mac = net::NormalizeInventoryMAC(r.mac);
    item.uploadBytesPerSecond = r.upload_bytes;
    item.downloadBytesPerSecond = r.download_bytes;
    // Items start as unsupported and the first matching check sets the reason, so a duplicate MAC
    // with unknown fields reports only "duplicate_device_rule".
    item.disposition = kDispUnsupported;
    if (item.mac.empty()) {
      item.reason = "invalid_mac";
    } else if (per_mac[item.mac] > 1) {
      item.disposition = kDispConflict;
      item.reason = "duplicate_device_rule";
    } else if (!r.unknown_fields.empty()) {
      item.reason = "unknown_fields:";
      // Example: unknown fields a and b give "unknown_fields:a,b".
      for (size_t i = 0; i < r.unknown_fields.size(); ++i) item.reason += (i ? "," : "") + r.unknown_fields[i];
    } else if (!isFullWeekRule(r)) {
      item.reason = "scheduled_rule_not_supported";
    } else if (r.upload_bytes < 0 || r.download_bytes < 0) {
      item.reason = "invalid_rate_limit";
    } else if (r.upload_bytes > kMaxMigrationBytesPerSecond || r.download_bytes > kMaxMigrationBytesPerSecond) {
      item.reason = "rate_limit_overflow";
    } else if (r.upload_bytes == 0 && r.download_bytes == 0) {
      item.reason = "empty_rate_limit";
    } else {
      item.disposition = kDispConvert;
      // The overflow check above guarantees these products fit: the largest accepted 2^60 - 1
      // bytes/s is below 2^63 / 8. Example: 125000 B/s becomes 1000000 bit/s.
      item.uploadBitsPerSecond = r.upload_bytes * 8;
      item.downloadBitsPerSecond = r.download_bytes * 8;
      item.desired = models::DeviceSpeedPolicy{.enabled = true,
                                               .upload_speed = bandixMbitCeil(r.upload_bytes),
                                               .download_speed = bandixMbitCeil(r.download_bytes)};
    }
  }
  // Byte-wise: "10" before "9", and a MAC that did not normalise ("") first.
  std::stable_sort(plan.items.begin(), plan.items.end(),
                   [](const RateLimitMigrationItem& a, const RateLimitMigrationItem& b) {
                     // Stable sort, so items with equal MAC and id keep their listing order.
                     if (a.mac != b.mac) return a.mac < b.mac;
                     return a.id < b.id;
                   });

  plan.source = kSource;
  plan.target = kProviderNative;
  plan.requiredActions = RequiredActions();
  // Anything that is neither convert nor conflict counts as unsupported.
  for (const RateLimitMigrationItem& item : plan.items) {
    if (item.disposition == kDispConvert) {
      ++plan.convertibleCount;
    } else if (item.disposition == kDispConflict) {
      ++plan.conflictCount;
    } else {
      ++plan.unsupportedCount;
    }
  }
  plan.canApply = plan.unsupportedCount == 0 && plan.conflictCount == 0;
  // The hash is taken after sorting, so bandix listing order changes the version only for items
  // with equal MAC and id.
  plan.version = migrationPlanVersion(plan.items);
  return plan;
}

bool validateRateLimitMigrationPlan(const RateLimitMigrationPlan& plan) {
  if (plan.source != kSource || plan.target != kProviderNative) return false;
  std::set<std::string> macs;
  for (const RateLimitMigrationItem& item : plan.items) {
    if (item.disposition != kDispConvert || !item.desired || !item.desired->enabled) return false;
    // Upper-casing before normalising lets two spellings of one MAC collide and fail as
    // duplicates.
    std::string mac = net::NormalizeInventoryMAC(AsciiUpper(item.mac));
    if (mac.empty() || !macs.insert(mac).second) return false;
    // Rates are range-checked before the bit comparison, so the multiplication below cannot
    // overflow.
    if (!ValidRate(item.uploadBytesPerSecond) || !ValidRate(item.downloadBytesPerSecond)) return false;
    if (item.uploadBytesPerSecond == 0 && item.downloadBytesPerSecond == 0) return false;
    if (item.uploadBitsPerSecond != item.uploadBytesPerSecond * 8 ||
        item.downloadBitsPerSecond != item.downloadBytesPerSecond * 8) {
      return false;
    }
  }
  // The counts must agree with the items, since the version hash does not cover them.
  return plan.canApply && plan.convertibleCount == static_cast<int64_t>(plan.items.size()) &&
         plan.unsupportedCount == 0 && plan.conflictCount == 0;
}

models::DevicePolicyError migrationRollbackError(std::string_view operation, const Error& cause,
                                                 const std::optional<Error>& rollback_failure) {
  return CompensatedError(std::string(operation) + ": " + cause.text(), "rolled_back", rollback_failure);
}

// ---- receipt ----

std::string EncodeMigrationReceipt(const RateLimitMigrationReceipt& r) {
  // An encode failure is written as null, so the receipt stays well-formed JSON.
  auto text = [](const json::Value& v) {
    auto s = json::Encode(v);
    return s ? *s : std::string("null");
  };
  // The snapshots are spliced as the native encoder writes them, so that a
  // quota's JSON text reaches the rollback unchanged.
  std::string compact = R"({"schemaVersion":)" + std::to_string(r.schemaVersion) +
                        R"(,"migrationId":)" + text(json::Value(r.migrationId)) +
                        R"(,"createdAt":)" + text(json::Value(r.createdAt)) +
                        R"(,"sourcePlan":)" + text(json::ToValue(r.sourcePlan)) +
                        R"(,"previousProvider":)" + text(json::Value(r.previousProvider)) +
                        R"(,"previousSnapshot":)" + EncodeNativeSnapshot(r.previousSnapshot) +
                        R"(,"committedSnapshot":)" + EncodeNativeSnapshot(r.committedSnapshot) +
                        R"(,"rolledBack":)" + (r.rolledBack ? "true" : "false") + "}";
  // The compact text is indented afterwards, so the spliced snapshot text keeps its values.
  return json::Indent(compact, "  ");
}

Status writeMigrationReceipt(const std::string& path, const RateLimitMigrationReceipt& r) {
  // Mode 0600 for the receipt file and 0755 for a created directory.
  return WriteFileAtomicWith(path, EncodeMigrationReceipt(r),
                             AtomicWriteOptions{.temp_prefix = kAtomicTempPrefix, .mode = 0600, .dir_mode = 0755});
}

Result<RateLimitMigrationReceipt> readRateLimitMigrationReceipt(const std::string& path) {
  auto text = ReadFile(path, {.max_bytes = kMaxReceiptBytes});
  if (!text) return Fail(text.error());
  auto doc = json::Lenient::Parse(*text);
  if (!doc) return Fail(doc.error());
  const Error invalid("invalid migration receipt");
  if (!doc->IsObject()) return Fail(invalid);
  RateLimitMigrationReceipt r;
  json::Lenient version = doc->Get("schemaVersion");
  // Only a number whose text is exactly "1" is accepted. "1.0" or 2 give the unsupported-version
  // error, as does a missing or null key, while a non-number such as the string "1" is invalid.
  if (version.kind() != json::Lenient::Kind::kNumber || version.NumberText() != "1") {
    if (!version.IsNull() && version.kind() != json::Lenient::Kind::kNumber) return Fail(invalid);
    return Fail(std::string(kUnsupportedReceiptVersion));
  }
  r.migrationId = doc->Get("migrationId").String();
  r.createdAt = doc->Get("createdAt").String();
  r.previousProvider = doc->Get("previousProvider").String();
  r.rolledBack = doc->Get("rolledBack").Bool();
  if (Status s = json::Read(doc->Get("sourcePlan").ToValue(), r.sourcePlan, "sourcePlan"); !s) return Fail(s.error());
  // A missing or null snapshot leaves the default-constructed one; any other value must decode.
  for (auto [key, snap] : {std::pair{"previousSnapshot", &r.previousSnapshot},
                           std::pair{"committedSnapshot", &r.committedSnapshot}}) {
    json::Lenient v = doc->Get(key);
    if (!v.IsNull() && !DecodeNativeSnapshot(v, *snap)) return Fail(invalid);
  }
  return r;
}

// ---- module ----

RateLimitMigrationModule::RateLimitMigrationModule(Options opts) : opts_(std::move(opts)) {}

Result<RateLimitMigrationResponse> RateLimitMigrationModule::Plan(const Context& ctx) const {
  // Without a bandix provider the call itself fails, whereas a listing failure below is a normal
  // reply carrying "source_unavailable".
  if (!opts_.bandix) return Fail(std::string(kMigrationModuleUnavailable));
  auto rules = opts_.bandix->rules(ctx);
  if (!rules) return Reply({.changed = false, .error = Err("source_unavailable", rules.error().text())});
  return Reply({.plan = buildRateLimitMigrationPlan(*rules), .changed = false});
}

std::optional<Error> RateLimitMigrationModule::Compensate(const Context& ctx, const NativeSnapshot& current,
                                                          const NativeSnapshot& previous,
                                                          const std::string& migration_id) const {
  // `current` is the revision the write is based on, so the daemon's revision check can refuse if
  // the set changed since; the "-rollback" suffix tags the write with the migration id.
  NativeWriteResult w = opts_.native->replaceOwned(ctx, current, nativeRateLimitProvider::ownedInputs(previous),
                                                   migration_id + "-rollback");
  if (!w.status) return w.status.error();
  return std::nullopt;
}

RateLimitMigrationResponse RateLimitMigrationModule::Apply(const Context& ctx, const RateLimitMigrationRequest& req) {
  // Both mutexes are taken in this order here and in Rollback, serialising migrations with other
  // provider changes.
  std::lock_guard lock(mu_);
  std::lock_guard change(rateLimitProviderChangeMutex());
  if (!req.plan || req.expectedVersion.empty()) {
    return Reply({.changed = false,
                  .error = Err("validation_failed", "migration plan and expectedVersion are required")});
  }
  const RateLimitMigrationPlan& plan = *req.plan;
  // Bandix is not read again: the plan sent back must be the one shown.
  if (req.expectedVersion != plan.version || migrationPlanVersion(plan.items) != plan.version) {
    return Refused(req, Err("conflict", "migration preview changed; scan Bandix again"));
  }
  if (!validateRateLimitMigrationPlan(plan)) {
    return Refused(req, Err("needs_attention", "resolve unsupported or conflicting Bandix rules first"));
  }
  if (!opts_.native) return Refused(req, Err("target_unavailable", std::string(kMigrationModuleUnavailable)));
  // The daemon is probed first, so an unreachable daemon refuses before any snapshot or write.
  if (Status s = opts_.native->probe(ctx); !s) {
    return Refused(req, Err("target_unavailable", "stop Bandix, start Tessalune NetPolicy, then retry: " +
                                                      s.error().text()));
  }
  // Snapshot before writing: it is both the revision base for replaceOwned and the state
  // Compensate restores.
  auto previous = opts_.native->snapshot(ctx);
  if (!previous) return Refused(req, Err("snapshot_failed", previous.error().text()));
  // Read before the switch below, so the receipt and any rollback get the prior value.
  const std::string previous_provider = readRateLimitProviderPreference(opts_.preference_path);
  const SysTime started = opts_.clock.Now();
  // Example: a clock at 1.5 s after the epoch gives "migration-1500000000".
  const std::string id =
      "migration-" +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count());

  std::vector<NativePolicyInput> inputs;
  for (const RateLimitMigrationItem& item : plan.items) {
    if (item.disposition != kDispConvert || !item.desired) continue;
    // MACs are sent upper-cased as the "mac" device key, with no quota.
    inputs.push_back({.device = {"mac", AsciiUpper(item.mac)},
                      .rateLimit = NativeRateLimit{.enabled = true,
                                                   .uploadBitsPerSecond = item.uploadBitsPerSecond,
                                                   .downloadBitsPerSecond = item.downloadBitsPerSecond},
                      .quota = std::nullopt});
  }

  NativeWriteResult written = opts_.native->replaceOwned(ctx, *previous, inputs, id);
  if (!written.status) {
    const std::string& cause = written.status.error().text();
    // The daemon kept the new set although its verify failed: put the
    // previous one back from the revision the apply step left.
    if (written.applied && cause.starts_with("netpolicy_verification_failed")) {
      return Refused(req,
                     CompensatedError(cause, "target_apply_failed", Compensate(ctx, *written.applied, *previous, id)));
    }
    return Refused(req, Err("target_apply_failed", cause));
  }
  // With no applied snapshot the committed state is recorded as empty.
  const NativeSnapshot committed = written.applied ? *written.applied : NativeSnapshot{};

  // The daemon already holds the new set here, so a failed switch is answered only after
  // Compensate has tried to restore it.
  if (Status s = writeRateLimitProviderPreference(opts_.preference_path, kProviderNative); !s) {
    return Refused(req, migrationRollbackError("provider switch failed", s.error(),
                                               Compensate(ctx, committed, *previous, id)));
  }

  RateLimitMigrationReceipt receipt{.schemaVersion = 1,
                                    .migrationId = id,
                                    .createdAt = FormatUTCSeconds(opts_.clock.Now()),
                                    .sourcePlan = plan,
                                    .previousProvider = previous_provider,
                                    .previousSnapshot = *previous,
                                    .committedSnapshot = committed,
                                    .rolledBack = false};
  if (Status s = writeMigrationReceipt(opts_.receipt_path, receipt); !s) {
    // The provider first, so that nothing keeps routing limits to the
    // daemon while its previous set is being put back.
    Status pref = writeRateLimitProviderPreference(opts_.preference_path, previous_provider);
    std::optional<Error> failed = Compensate(ctx, committed, *previous, id);
    // The preference failure is reported only when compensation succeeded, so a daemon restore
    // failure takes precedence and yields "recovery_required".
    if (!failed && !pref) failed = pref.error();
    return Refused(req, migrationRollbackError("audit receipt failed", s.error(), failed));
  }
  // Success is the only reply with changed set.
  return Reply({.plan = plan, .migrationId = id, .changed = true});
}

RateLimitMigrationResponse RateLimitMigrationModule::Rollback(const Context& ctx,
                                                              const RateLimitMigrationRollbackRequest& req) {
  std::lock_guard lock(mu_);
  std::lock_guard change(rateLimitProviderChangeMutex());
  auto receipt = readRateLimitMigrationReceipt(opts_.receipt_path);
  // An unreadable receipt reports "snapshot_failed" with no plan or id.
  if (!receipt) return Reply({.changed = false, .error = Err("snapshot_failed", receipt.error().text())});
  RateLimitMigrationResult out{.plan = receipt->sourcePlan, .migrationId = receipt->migrationId, .changed = false};
  // An empty id never matches, even against a receipt whose id is empty.
  if (req.migrationId.empty() || req.migrationId != receipt->migrationId) {
    out.error = Err("conflict", "migration receipt does not match");
    return Reply(std::move(out));
  }
  // A repeated rollback answers success with rolledBack set and writes nothing.
  if (receipt->rolledBack) {
    out.rolledBack = true;
    return Reply(std::move(out));
  }
  if (!opts_.native) {
    out.error = Err("target_unavailable", std::string(kMigrationModuleUnavailable));
    return Reply(std::move(out));
  }
  // A fresh snapshot supplies the revision base; the receipt's committed snapshot is not used, so
  // later per-device writes do not block the restore.
  auto current = opts_.native->snapshot(ctx);
  if (!current) {
    out.error = Err("target_unavailable", current.error().text());
    return Reply(std::move(out));
  }
  // Daemon restore first, then the provider; a failure at either step is "recovery_required"
  // because nothing before it is undone.
  if (auto failed = Compensate(ctx, *current, receipt->previousSnapshot, receipt->migrationId)) {
    out.error = Err("recovery_required", failed->text());
    return Reply(std::move(out));
  }
  if (Status s = writeRateLimitProviderPreference(opts_.preference_path, receipt->previousProvider); !s) {
    out.error = Err("recovery_required", s.error().text());
    return Reply(std::move(out));
  }
  // The state is already restored, so a failed receipt write reports "audit_failed" while still
  // answering rolledBack.
  receipt->rolledBack = true;
  out.rolledBack = true;
  if (Status s = writeMigrationReceipt(opts_.receipt_path, *receipt); !s) {
    out.error = Err("audit_failed", s.error().text());
  }
  return Reply(std::move(out));
}

std::shared_ptr<RateLimitMigrationModule> NewDefaultRateLimitMigrationModule() {
  // Preference and receipt paths keep the Options defaults, and the clock is default-constructed.
  return std::make_shared<RateLimitMigrationModule>(
      RateLimitMigrationModule::Options{.bandix = NewBandixRateLimitProvider(defaultBandixBaseURL()),
                                        .native = NewNativeRateLimitProvider(kNativeBaseURL)});
}

}  // namespace tl::ratelimit
