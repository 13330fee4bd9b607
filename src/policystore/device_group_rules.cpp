/*
 * Carries out the ordered checks declared in the header. ValidateDeviceGroupDocument walks the
 * global policy, then the groups, then the device policies. Each group goes through ValidateGroup,
 * which normalises it in place and passes its policy to ValidateGroupPolicy; that function runs
 * ValidateSchedule on every schedule with one shared set of ids. Each function returns at its
 * first fault, so the order of the tests inside it decides which message the user sees. Encoding
 * is json::Encode of the document's value, and the version is the SHA-256 hex of that text.
 */
#include "policystore/device_group_rules.h"

#include <set>
#include <vector>

#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "net/address.h"
#include "traffic/traffic_insights.h"

namespace tl::policystore {
namespace {

// These messages are shared by several checks, so different faults can report the same text.
constexpr std::string_view kCapacityReached = "device group capacity reached";
constexpr std::string_view kInvalidGroupRecord = "invalid device group record";
constexpr std::string_view kInvalidPolicyRecord = "invalid device policy record";
constexpr std::string_view kInvalidSchedule = "invalid group schedule";
// The name limit counts code points, not bytes: 64 characters of three-byte UTF-8 pass at 192
// bytes.
constexpr size_t kMaxNameCodePoints = 64;
constexpr size_t kMaxTargetIdBytes = 128;
constexpr int64_t kMinutesPerDay = 1440;

bool IsAsciiIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Code points of valid UTF-8, or nothing for invalid text.
std::optional<std::vector<char32_t>> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    Utf8Rune r = DecodeUtf8(s, i);
    if (r.len == 0) return std::nullopt;
    out.push_back(r.cp);
    i += r.len;
  }
  return out;
}

bool ValidUtf8(std::string_view s) { return CodePoints(s).has_value(); }

// The length test is in bytes. The trim test refuses white space at either end: " gw" trims to
// "gw", and 2 differs from 3.
bool ValidTargetId(std::string_view id) {
  return id.size() <= kMaxTargetIdBytes && ValidUtf8(id) && TrimSpace(id).size() == id.size();
}

// Valid minutes run from 0 to 1439; 1440 is refused rather than read as the next midnight.
bool MinuteOfDay(int64_t m) { return m >= 0 && m < kMinutesPerDay; }

bool RatesAboveZero(const GroupSpeedPolicy& s) { return s.upload_speed > 0 && s.download_speed > 0; }

// The three tiers of one schedule; seen holds the ids of the earlier ones.
Status ValidateSchedule(const std::optional<GroupSchedule>& entry, std::set<std::string_view>& seen) {
  if (!entry) return Fail(std::string(kInvalidSchedule));
  const GroupSchedule& s = *entry;
  // Inside the || chain an id reaches seen only after ValidGroupId passes. With two schedules both
  // named "night", the second insert fails and that schedule is reported as invalid.
  if (!ValidGroupId(s.id) || !seen.insert(s.id).second || s.days.empty() || !MinuteOfDay(s.start_minute) ||
      !MinuteOfDay(s.end_minute) || s.start_minute == s.end_minute || (s.action != "block" && s.action != "limit"))
    return Fail(std::string(kInvalidSchedule));
  // Weekdays are checked only after the first tier passes, so a schedule with both action "pause"
  // and day 7 reports "invalid group schedule".
  for (int64_t day : s.days) {
    if (day < 0 || day > 6) return Fail("invalid schedule weekday");
  }
  // A "block" schedule's speed is never looked at, however invalid it is.
  if (s.action == "limit" && (!s.speed || !s.speed->enabled || !RatesAboveZero(*s.speed)))
    return Fail("scheduled speed limits must be greater than zero");
  return Ok();
}

}  // namespace

// A leading '-' is refused while later ones pass: "-a" fails and "a-" passes. The 64-character
// limit is in bytes, which equals characters here because only ASCII is allowed.
bool ValidGroupId(std::string_view id) {
  if (id.empty() || id.size() > 64 || !IsAsciiIdChar(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!IsAsciiIdChar(c) && c != '-') return false;
  }
  return true;
}

Status ValidateGroupPolicy(const GroupPolicy& policy) {
  if (policy.speed && policy.speed->enabled && !RatesAboveZero(*policy.speed))
    return Fail("speed limits must be greater than zero");
  if (!policy.target_id.empty() && !ValidTargetId(policy.target_id)) return Fail("invalid internet path target");
  if (policy.quota) {
    const GroupQuotaPolicy& q = *policy.quota;
    // The quota is checked as a traffic quota request with the fixed device id "validation", and
    // the traffic module's message is returned unchanged.
    traffic::TrafficQuotaRequest req{"validation", q.enabled, q.period, q.limit_bytes, q.action};
    if (Status s = traffic::ValidateTrafficQuotaRequest(req); !s) return s;
  }
  // Both an absent list and an empty list pass.
  if (!policy.schedules) return Ok();
  if (policy.schedules->size() > kMaxSchedulesPerPolicy) return Fail("too many schedules in one policy");
  std::set<std::string_view> seen;
  for (const std::optional<GroupSchedule>& s : *policy.schedules) {
    if (Status st = ValidateSchedule(s, seen); !st) return st;
  }
  return Ok();
}

// The id and name are trimmed in place before any test, so "  " fails as empty, and the trimmed
// values stay in the group even when a later check fails.
Status ValidateGroup(DeviceGroup& group) {
  group.id = std::string(TrimSpace(group.id));
  group.name = std::string(TrimSpace(group.name));
  if (group.id.empty() || group.name.empty()) return Fail("group id and name are required");
  if (!ValidGroupId(group.id)) return Fail("group id contains unsupported characters");
  std::optional<std::vector<char32_t>> name = CodePoints(group.name);
  // Invalid UTF-8 is reported as "group name is too long".
  if (!name || name->size() > kMaxNameCodePoints) return Fail("group name is too long");
  for (char32_t cp : *name) {
    if (IsControlRune(cp)) return Fail("group name contains control characters");
  }
  if (group.members) {
    // Each member is checked trimmed first: UniqueSortedStrings would drop
    // an empty one silently, and an empty member is a fault.
    for (const std::string& m : *group.members) {
      if (!net::ValidDeviceIdentityKey(TrimSpace(m))) return Fail("group member has an invalid device identity");
    }
    group.members = UniqueSortedStrings(*group.members);
  }
  // This default is what lets the store count on every validated group having a policy.
  if (!group.policy) group.policy = EmptyGroupPolicy();
  return ValidateGroupPolicy(*group.policy);
}

// Step 1 counts only list sizes, so an oversized document is refused before any of its records is
// normalised.
Status ValidateDeviceGroupDocument(DeviceGroupDocument& doc) {
  if (doc.groups.size() > kMaxDeviceGroups || doc.device_policies.size() > kMaxDevicePolicies)
    return Fail(std::string(kCapacityReached));
  if (doc.global_policy) {
    if (Status s = ValidateGroupPolicy(*doc.global_policy); !s) return s;
  }
  std::set<std::string> ids;
  // Members are summed after each group's own de-duplication, so a device listed twice in one
  // group counts once, but a device in two groups counts twice.
  size_t members = 0;
  for (std::optional<DeviceGroup>& g : doc.groups) {
    if (!g) return Fail(std::string(kInvalidGroupRecord));
    if (Status s = ValidateGroup(*g); !s) return s;
    // Ids are compared after ValidateGroup has trimmed them, so "home" and " home" collide.
    if (!ids.insert(g->id).second) return Fail(std::string(kInvalidGroupRecord));
    if (g->members) members += g->members->size();
  }
  for (const auto& [key, policy] : doc.device_policies) {
    if (!net::ValidDeviceIdentityKey(key) || !policy) return Fail(std::string(kInvalidPolicyRecord));
    if (Status s = ValidateGroupPolicy(*policy); !s) return s;
  }
  // Every group carries a policy once its rules have run.
  if (members > kMaxGroupMembers || doc.groups.size() + doc.device_policies.size() > kMaxGroupPolicies)
    return Fail(std::string(kCapacityReached));
  return Ok();
}

Result<std::string> EncodeDeviceGroupDocument(const DeviceGroupDocument& doc) {
  return json::Encode(json::ToValue(doc));
}

std::string VersionDeviceGroups(std::string_view encoded) { return Sha256Hex(encoded); }

}  // namespace tl::policystore
