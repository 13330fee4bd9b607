/*
 * Tests the device-group rules: ValidateDeviceGroupDocument returns only the first fault it meets
 * in a fixed order, and ValidateGroup normalises a group in place. Helpers build documents from
 * JSON text, from a single group's policy, from a schedule added to a valid base, and in bulk to
 * reach the capacity limits. Each case pairs a document with the exact error text expected, or ""
 * for a pass.
 */
#include "policystore/device_group_rules.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.h"

namespace tl::policystore {
namespace {

// Decodes JSON into a document; a decode error fails the test but the partly filled document is
// still returned.
DeviceGroupDocument Doc(const std::string& text) {
  DeviceGroupDocument d;
  Status s = json::Decode(text, d);
  EXPECT_TRUE(s) << text << ": " << s.error().text();
  return d;
}

// One group "g" whose policy is the given JSON object.
DeviceGroupDocument GroupPolicyDoc(const std::string& policy) {
  // Splices the policy text into one group with id "g" and name "G".
  return Doc(R"({"groups":[{"id":"g","name":"G","policy":)" + policy + "}]}");
}

// One group "g" with one schedule (the given members added to a valid one).
DeviceGroupDocument ScheduleDoc(const std::string& fields) {
  // The base schedule is valid (Monday, minutes 60 to 120); `fields` follows it, and cases such as
  // "days":[7] rely on a later key replacing the base one.
  return GroupPolicyDoc(R"({"schedules":[{"id":"s","enabled":true,"days":[1],"startMinute":60,"endMinute":120,)" +
                        fields + "}]}");
}

// Built in memory rather than from JSON, so names can hold raw bytes such as invalid UTF-8.
DeviceGroupDocument NamedGroupDoc(const std::string& name) {
  DeviceGroupDocument d;
  d.groups.push_back(DeviceGroup{.id = "g", .name = name});
  return d;
}

// Groups g0, g1 and so on, each with members mac:0 up to mac:(members_each-1), so the same
// identities repeat across groups.
DeviceGroupDocument Groups(size_t n, size_t members_each) {
  DeviceGroupDocument d;
  for (size_t i = 0; i < n; ++i) {
    DeviceGroup g{.id = fmt::format("g{}", i), .name = "G"};
    g.members.emplace();
    for (size_t m = 0; m < members_each; ++m) g.members->push_back(fmt::format("mac:{}", m));
    d.groups.push_back(g);
  }
  return d;
}

// Adds n empty policies keyed mac:d0, mac:d1 and so on.
DeviceGroupDocument WithDevicePolicies(DeviceGroupDocument d, size_t n) {
  for (size_t i = 0; i < n; ++i) d.device_policies[fmt::format("mac:d{}", i)] = GroupPolicy{};
  return d;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DeviceGroupRules, FirstFaultAndItsText) {
  std::string sixty_five_schedules;
  for (int i = 0; i < 65; ++i)
    sixty_five_schedules +=
        fmt::format(R"({}{{"id":"s{}","days":[1],"startMinute":1,"endMinute":2,"action":"block"}})", i ? "," : "", i);
  DeviceGroupDocument null_groups;
  // 129 empty group slots: the group count is checked before any record, so none of the null
  // entries is reported.
  null_groups.groups.resize(129);
  // Adding mac:extra makes 2049 member entries over only 1025 distinct devices, one past the 2048
  // limit.
  DeviceGroupDocument shared_members = Groups(2, 1024);  // 2048 entries, 1024 devices
  shared_members.groups[1]->members->push_back("mac:extra");

  // Limits seen in the cases: 128 groups, 512 policies counting every group plus every device
  // policy (100+412 fits, 100+413 does not), 2048 member entries, 64 schedules per policy, 64 code
  // points of name and 128 bytes of target.
  struct Case {
    const char* what;
    DeviceGroupDocument doc;
    // In a schedule the shape comes first (id, non-empty days, minutes 0 to 1439 and not equal,
    // action block or limit), then weekdays 0 to 6, then a limit's speed; so days [7] with equal
    // minutes gives the generic error.
    std::string want;  // "" passes
  } cases[] = {
      // document order: counts, global policy, groups in order, device policies, totals
      {"129 groups are counted before any record", null_groups, "device group capacity reached"},
      {"513 device policies", WithDevicePolicies({}, 513), "device group capacity reached"},
      {"global policy before the groups",
       Doc(R"({"globalPolicy":{"speed":{"enabled":true,"uploadSpeed":0,"downloadSpeed":1}},"groups":[null]})"),
       "speed limits must be greater than zero"},
      {"null group", Doc(R"({"groups":[{"id":"a","name":"A"},null]})"), "invalid device group record"},
      {"id repeated after trimming", Doc(R"({"groups":[{"id":"a","name":"A"},{"id":" a ","name":"B"}]})"),
       "invalid device group record"},
      {"a bad group before a repeated id", Doc(R"({"groups":[{"id":"a","name":"A"},{"id":"a","name":""}]})"),
       "group id and name are required"},
      {"device key with an edge blank is never trimmed", Doc(R"({"devicePolicies":{" mac:a":{}}})"),
       "invalid device policy record"},
      {"null device policy", Doc(R"({"devicePolicies":{"mac:a":null}})"), "invalid device policy record"},
      {"device policy rules", Doc(R"({"devicePolicies":{"mac:a":{"targetId":" gw"}}})"),
       "invalid internet path target"},
      {"a device in two groups counts twice", shared_members, "device group capacity reached"},
      {"2048 member entries fit", Groups(2, 1024), ""},
      {"record faults before the totals",
       [&] {
         // The same over-capacity document plus a null device policy: the record error wins over
         // the totals error.
         DeviceGroupDocument d = shared_members;
         d.device_policies["mac:x"] = std::nullopt;
         return d;
       }(),
       "invalid device policy record"},
      {"every group counts as a policy", WithDevicePolicies(Groups(100, 0), 413), "device group capacity reached"},
      {"512 policies fit", WithDevicePolicies(Groups(100, 0), 412), ""},
      // group rules
      {"blank name", Doc(R"({"groups":[{"id":"g","name":" \t "}]})"), "group id and name are required"},
      {"id starting with a hyphen", Doc(R"({"groups":[{"id":"-g","name":"G"}]})"),
       "group id contains unsupported characters"},
      {"id of 65 characters", Doc(R"({"groups":[{"id":")" + Repeat("a", 65) + R"(","name":"G"}]})"),
       "group id contains unsupported characters"},
      {"non-ASCII id", Doc(R"({"groups":[{"id":"gé","name":"G"}]})"), "group id contains unsupported characters"},
      {"64 Chinese code points", NamedGroupDoc(Repeat("组", 64)), ""},
      {"65 code points", NamedGroupDoc(Repeat("组", 65)), "group name is too long"},
      {"invalid UTF-8 is too long, not a control", NamedGroupDoc("a\x01\xff"), "group name is too long"},
      {"C0 control", NamedGroupDoc("a\x01z"), "group name contains control characters"},
      {"C1 control U+0085 inside", NamedGroupDoc("a\xc2\x85z"), "group name contains control characters"},
      {"C1 control U+009F", NamedGroupDoc("a\xc2\x9fz"), "group name contains control characters"},
      {"U+0085 at the edge is white space", NamedGroupDoc("\xc2\x85z\xc2\x85"), ""},
      {"empty member", Doc(R"({"groups":[{"id":"g","name":"G","members":["mac:a"," "]}]})"),
       "group member has an invalid device identity"},
      {"member with a C1 control", Doc(R"({"groups":[{"id":"g","name":"G","members":["mac:\u0080a"]}]})"),
       "group member has an invalid device identity"},
      {"member trimmed of U+3000", Doc(R"({"groups":[{"id":"g","name":"G","members":["\u3000mac:a"]}]})"), ""},
      // policy rules
      {"enabled speed of zero", GroupPolicyDoc(R"({"speed":{"enabled":true,"uploadSpeed":1,"downloadSpeed":0}})"),
       "speed limits must be greater than zero"},
      {"disabled speed with any rates",
       GroupPolicyDoc(R"({"speed":{"enabled":false,"uploadSpeed":-1,"downloadSpeed":0}})"), ""},
      {"target over 128 bytes", GroupPolicyDoc(R"({"targetId":")" + Repeat("t", 129) + R"("})"),
       "invalid internet path target"},
      {"target with an inner control", GroupPolicyDoc(R"({"targetId":"gw\u0001x"})"), ""},
      {"disabled quota holds anything", GroupPolicyDoc(R"({"quota":{"enabled":false,"period":"hourly"}})"), ""},
      {"enabled quota period", GroupPolicyDoc(R"({"quota":{"enabled":true,"period":"hourly","limitBytes":0}})"),
       "period must be daily, weekly or monthly"},
      {"enabled quota limit",
       GroupPolicyDoc(R"({"quota":{"enabled":true,"period":"daily","limitBytes":0,"action":"x"}})"),
       "limitBytes must be greater than zero"},
      {"enabled quota action",
       GroupPolicyDoc(R"({"quota":{"enabled":true,"period":"weekly","limitBytes":1,"action":"x"}})"),
       "action must be notify or block"},
      {"quota before schedules",
       GroupPolicyDoc(R"({"quota":{"enabled":true,"period":"x"},"schedules":[null]})"),
       "period must be daily, weekly or monthly"},
      {"65 schedules", GroupPolicyDoc(R"({"schedules":[)" + sixty_five_schedules + "]}"),
       "too many schedules in one policy"},
      // schedules: three tiers per schedule, the first faulty schedule decides
      {"over midnight", ScheduleDoc(R"("action":"block","startMinute":1320,"endMinute":360)"), ""},
      {"day 7 with equal minutes", ScheduleDoc(R"("action":"block","days":[7],"endMinute":60)"),
       "invalid group schedule"},
      {"day 7", ScheduleDoc(R"("action":"block","days":[1,7])"), "invalid schedule weekday"},
      {"repeated days are kept", ScheduleDoc(R"("action":"block","days":[0,6,6,0])"), ""},
      {"no days", ScheduleDoc(R"("action":"block","days":[])"), "invalid group schedule"},
      {"minute 1440", ScheduleDoc(R"("action":"block","endMinute":1440)"), "invalid group schedule"},
      {"negative minute", ScheduleDoc(R"("action":"block","startMinute":-1)"), "invalid group schedule"},
      {"unknown action", ScheduleDoc(R"("action":"allow")"), "invalid group schedule"},
      {"bad schedule id", ScheduleDoc(R"("action":"block","id":"s 1")"), "invalid group schedule"},
      {"limit without speed", ScheduleDoc(R"("action":"limit")"), "scheduled speed limits must be greater than zero"},
      {"limit with a disabled speed",
       ScheduleDoc(R"("action":"limit","speed":{"enabled":false,"uploadSpeed":5,"downloadSpeed":5})"),
       "scheduled speed limits must be greater than zero"},
      {"limit and day 9: the weekday first", ScheduleDoc(R"("action":"limit","days":[9])"), "invalid schedule weekday"},
      {"block ignores its speed",
       ScheduleDoc(R"("action":"block","speed":{"enabled":true,"uploadSpeed":0,"downloadSpeed":0})"), ""},
      {"null schedule", GroupPolicyDoc(R"({"schedules":[null]})"), "invalid group schedule"},
      {"an earlier weekday fault beats a later null",
       GroupPolicyDoc(
           R"({"schedules":[{"id":"a","days":[7],"startMinute":1,"endMinute":2,"action":"block"},null]})"),
       "invalid schedule weekday"},
      {"schedule id repeated in one policy",
       GroupPolicyDoc(R"({"schedules":[{"id":"a","days":[1],"startMinute":1,"endMinute":2,"action":"block"},)"
                      R"({"id":"a","days":[1],"startMinute":3,"endMinute":4,"action":"block"}]})"),
       "invalid group schedule"},
      {"same schedule id in two policies",
       Doc(R"({"globalPolicy":{"schedules":[{"id":"a","days":[1],"startMinute":1,"endMinute":2,"action":"block"}]},)"
           R"("groups":[{"id":"g","name":"G","policy":{"schedules":[)"
           R"({"id":"a","days":[1],"startMinute":1,"endMinute":2,"action":"block"}]}}]})"),
       ""},
  };
  // Each case is validated on its own; an empty want means the document must pass.
  for (Case& c : cases) {
    Status s = ValidateDeviceGroupDocument(c.doc);
    EXPECT_EQ(s ? "" : s.error().text(), c.want) << c.what;
  }
}

// Id and name are trimmed, including U+3000; members are trimmed, de-duplicated and sorted; an
// absent policy becomes EmptyGroupPolicy.
TEST(DeviceGroupRules, GroupsAreNormalisedInPlace) {
  DeviceGroup g{.id = "\tkids ", .name = "\u3000Kids room ", .members = std::vector<std::string>{
                                                                   " mac:b", "mac:a", "mac:b ", "duid:1:2"}};
  ASSERT_TRUE(ValidateGroup(g));
  EXPECT_EQ(g.id, "kids");
  EXPECT_EQ(g.name, "Kids room");
  EXPECT_EQ(g.members, (std::vector<std::string>{"duid:1:2", "mac:a", "mac:b"}));
  EXPECT_EQ(g.policy, EmptyGroupPolicy());

  // An absent member list stays absent rather than becoming empty, and a given policy is left as
  // it is.
  DeviceGroup without_list{.id = "g", .name = "G", .policy = GroupPolicy{.access = false}};
  ASSERT_TRUE(ValidateGroup(without_list));
  EXPECT_FALSE(without_list.members.has_value());  // stays null, not []
  EXPECT_EQ(without_list.policy, GroupPolicy{.access = false});
}

}  // namespace
}  // namespace tl::policystore
