// The rules every stored device group document satisfies, and its version.
//
// The rules stop at the first fault and return its user-facing text; which
// fault is found first is part of the behaviour, so the order below is the
// contract. The group rules also normalise: they trim ids and names, sort and
// de-duplicate members and give a group without a policy the empty one, so a
// document that passes is stored exactly as it then encodes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "policystore/device_group_records.h"

namespace tl::policystore {

// Limits of one document; a document over any of them is refused with
// "device group capacity reached".
inline constexpr size_t kMaxDeviceGroups = 128;
inline constexpr size_t kMaxDevicePolicies = 512;
inline constexpr size_t kMaxGroupMembers = 2048;  // summed over the groups; a device in two groups counts twice
inline constexpr size_t kMaxGroupPolicies = 512;  // every group plus every device policy
inline constexpr size_t kMaxSchedulesPerPolicy = 64;

// Group and schedule ids: ^[A-Za-z0-9_][A-Za-z0-9_-]{0,63}$ (ASCII only).
bool ValidGroupId(std::string_view id);

// In this order:
//  1. more than kMaxDeviceGroups groups or kMaxDevicePolicies device policies:
//     "device group capacity reached" (before any record is looked at);
//  2. the global policy, when present, by ValidateGroupPolicy;
//  3. each group in list order: null gives "invalid device group record",
//     then ValidateGroup (normalising it), then an id seen before (after
//     trimming) gives "invalid device group record";
//  4. each device policy: a key that is not a valid device identity key
//     (net::ValidDeviceIdentityKey; keys are never trimmed) or a null policy
//     gives "invalid device policy record", then ValidateGroupPolicy;
//  5. more than kMaxGroupMembers members or kMaxGroupPolicies policies in all:
//     "device group capacity reached".
// The schema version is not looked at: readers check it before.
Status ValidateDeviceGroupDocument(DeviceGroupDocument& doc);

// Normalises group in place, then checks it, in this order:
//  trims id and name (the white space of tl::TrimSpace);
//  "group id and name are required" when either is empty;
//  "group id contains unsupported characters" unless ValidGroupId;
//  "group name is too long" for invalid UTF-8 or more than 64 code points;
//  "group name contains control characters" (U+0000-U+001F, U+007F-U+009F);
//  each member trimmed, "group member has an invalid device identity" for a
//  member that is then no valid identity key (an empty one included);
//  members de-duplicated and sorted by bytes (an absent list stays absent);
//  an absent policy becomes EmptyGroupPolicy(); then ValidateGroupPolicy.
Status ValidateGroup(DeviceGroup& group);

// Checks one policy layer (an absent policy passes: callers skip it):
//  "speed limits must be greater than zero": an enabled speed with a rate <= 0;
//  "invalid internet path target": a non-empty target id of invalid UTF-8,
//    over 128 bytes, or with white space at either end;
//  a quota by traffic::ValidateTrafficQuotaRequest with the device id
//    "validation" (so a disabled one passes whatever it holds), whose text
//    is returned;
//  "too many schedules in one policy": more than kMaxSchedulesPerPolicy;
//  each schedule in list order, the first faulty one deciding:
//    "invalid group schedule": null, id not ValidGroupId or repeating an
//      earlier schedule's id of this policy, no days, a minute outside
//      0..1439, start equal to end, action other than "block" and "limit";
//    then "invalid schedule weekday": a day outside 0..6;
//    then "scheduled speed limits must be greater than zero": a "limit"
//      whose speed is absent, disabled or has a rate <= 0 (a "block"
//      schedule's speed is never looked at).
Status ValidateGroupPolicy(const GroupPolicy& policy);

// The compact text the store writes and versions: keys in the records'
// order, device policies in ascending byte order of the key.
Result<std::string> EncodeDeviceGroupDocument(const DeviceGroupDocument& doc);

// The version of encoded document text: its SHA-256 in lower-case hex.
std::string VersionDeviceGroups(std::string_view encoded);

}  // namespace tl::policystore
