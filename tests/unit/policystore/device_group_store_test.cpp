/*
 * Tests JsonDeviceGroupStore, which keeps the device-group document in one JSON file. Read
 * validates and normalises without ever writing, and reports as version the SHA-256 of the
 * canonical encoding. Mutate, Replace and ReplaceGatewayTarget read the current file and compare
 * an expected version, where "" skips the check. They then validate the result and write it
 * through an injected writer. SnapshotRaw and RestoreRaw copy the file's bytes without parsing
 * them, so they still work when every parsing call fails.
 */
#include "policystore/device_group_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "core/sha256.h"
#include "json/record.h"
#include "policystore/device_group_rules.h"

namespace tl::policystore {
namespace {

using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::TempDir;

// Relative path of the document under the fixture's scratch directory.
constexpr const char* kFile = "etc/tessalune/device-groups.json";
// Canonical encoding of an empty document: schemaVersion, groups and devicePolicies, in that
// order.
constexpr const char* kEmptyText = R"({"schemaVersion":1,"groups":[],"devicePolicies":{}})";
// The version Read reports when no file exists.
constexpr const char* kEmptyVersion = "4cbe6bca18116d118a9cda1db2b6212f8aebcff7931245180d69aea9e8a78e34";

// A store on a scratch file whose writer counts its calls and fails while
// fail_writes is set.
struct Fixture {
  TempDir dir{"group-store"};
  std::atomic<int> writes{0};
  std::atomic<bool> fail_writes{false};
  // Counts every attempt, failing or not; while fail_writes is set it returns an error before
  // touching the file, otherwise it writes atomically.
  JsonDeviceGroupStore store{dir.file(kFile), [this](const std::string& path, std::string_view data) -> Status {
                               ++writes;
                               if (fail_writes) return Fail("no space left on device");
                               return WriteFileAtomic(path, data);
                             }};
  Context ctx = Context::Background();

  void Put(const std::string& text) { dir.Put(kFile, text); }
  std::string OnDisk() const { return dir.Read(kFile); }
  bool Exists() const { return dir.Exists(kFile); }
};

DeviceGroup Group(const std::string& id, int64_t priority) {
  return DeviceGroup{.id = id, .name = "Group " + id, .priority = priority};
}

// Upsert request carrying the whole group.
DeviceGroupMutationRequest Upsert(const DeviceGroup& g) { return {.action = "upsert_group", .group = g}; }

std::vector<std::string> Ids(const std::vector<DeviceGroup>& groups) {
  std::vector<std::string> out;
  for (const DeviceGroup& g : groups) out.push_back(g.id);
  return out;
}

DeviceGroupDocument Decoded(const std::string& text) {
  DeviceGroupDocument d;
  Status s = json::Decode(text, d);
  EXPECT_TRUE(s) << text;
  return d;
}

// An empty document encodes as kEmptyText, and a missing file reads as an empty state with
// kEmptyVersion.
TEST(DeviceGroupStore, GoldenVersions) {
  Fixture f;
  EXPECT_EQ(*EncodeDeviceGroupDocument(DeviceGroupDocument{}), kEmptyText);
  auto empty = f.store.Read(f.ctx);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->version, kEmptyVersion);
  EXPECT_EQ(*empty, (DeviceGroupState{.version = kEmptyVersion}));
  EXPECT_FALSE(f.Exists()) << "Read must never create the file";

  // Device-policy keys in another order on disk: the same document.
  f.Put(R"({"schemaVersion":1,"groups":[],"devicePolicies":{"mac:b":{"access":false},"mac:a":{"schedules":[]}}})");
  auto one = f.store.Read(f.ctx);
  f.Put(R"({"devicePolicies":{"mac:a":{"schedules":[]},"mac:b":{"access":false}},"groups":[],"schemaVersion":1})");
  auto other = f.store.Read(f.ctx);
  ASSERT_THAT(one, IsOk());
  ASSERT_THAT(other, IsOk());
  EXPECT_EQ(one->version, other->version);
  // Canonical text: device policies sorted by key, a missing schedule list encoded as null, an
  // empty one kept as [].
  EXPECT_EQ(one->version, Sha256Hex(R"({"schemaVersion":1,"groups":[],"devicePolicies":{"mac:a":{"schedules":[]},)"
                                    R"("mac:b":{"access":false,"schedules":null}}})"));

  // Blanks around names, unsorted repeated members, unknown keys: read back
  // normalised, versioned over the normalised text, the file left alone.
  std::string loose =
      R"({"schemaVersion":1,"note":"x","groups":[{"id":" kids ","name":"  Kids\u3000","priority":2,)"
      R"("members":["mac:b"," mac:a","mac:b"],"colour":"red"}],"devicePolicies":{}})";
  // Unknown keys ("note", "colour") are dropped, names trimmed, members sorted and de-duplicated,
  // and a missing policy becomes {"schedules":[]}.
  f.Put(loose);
  auto normal = f.store.Read(f.ctx);
  ASSERT_THAT(normal, IsOk());
  ASSERT_EQ(normal->groups.size(), 1u);
  EXPECT_EQ(normal->groups[0].id, "kids");
  EXPECT_EQ(normal->groups[0].name, "Kids");
  EXPECT_EQ(normal->groups[0].members, (std::vector<std::string>{"mac:a", "mac:b"}));
  EXPECT_EQ(normal->version,
            Sha256Hex(R"({"schemaVersion":1,"groups":[{"id":"kids","name":"Kids","priority":2,)"
                      R"("members":["mac:a","mac:b"],"policy":{"schedules":[]}}],"devicePolicies":{}})"));
  // Reading never rewrites the file, even when the normalised text differs.
  EXPECT_EQ(f.OnDisk(), loose);
  EXPECT_EQ(f.writes, 0);
}

TEST(DeviceGroupStore, EveryKeyInItsOrderRoundTrips) {
  // Managed "off" values are written, absent ones left out, a null member
  // list and a null schedule list kept apart from empty ones.
  const std::string text =
      R"({"schemaVersion":1,"globalPolicy":{"access":true,"targetId":"gw1","schedules":null},"groups":[)"
      R"({"id":"b","name":"B","priority":1,"members":null,"policy":{"access":false,)"
      R"("speed":{"enabled":false,"uploadSpeed":0,"downloadSpeed":-3},)"
      R"("quota":{"enabled":true,"period":"monthly","limitBytes":9223372036854775807,"action":"notify"},)"
      R"("schedules":[{"id":"night","enabled":false,"days":[6,0,6],"startMinute":1320,"endMinute":360,)"
      R"("action":"limit","speed":{"enabled":true,"uploadSpeed":1,"downloadSpeed":2}},)"
      R"({"id":"s-2","enabled":true,"days":[1],"startMinute":0,"endMinute":1439,"action":"block"}]}},)"
      R"({"id":"a","name":"\u003c组\u003e","priority":-9223372036854775808,"members":[],"policy":{"schedules":[]}}],)"
      R"("devicePolicies":{"duid:00:01:1":{"quota":{"enabled":false,"period":"","limitBytes":0,"action":""},)"
      R"("schedules":[]},"mac:aa":{"targetId":"gw2","schedules":null}}})";
  Fixture f;
  // Replace writes the given document byte for byte and keeps its group order: b before a although
  // a's priority is lower.
  auto st = f.store.Replace(Decoded(text), "");
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(f.OnDisk(), text);
  EXPECT_EQ(st->version, Sha256Hex(text));
  EXPECT_THAT(Ids(st->groups), ElementsAre("b", "a"));
  EXPECT_THAT(f.store.Read(f.ctx), IsOk());
  EXPECT_EQ(f.store.Read(f.ctx)->version, st->version);
}

// Broken JSON or a wrong type is an invalid file; a wrong or missing schemaVersion, null groups,
// missing devicePolicies or a top-level null is unsupported; a well-formed file with bad records
// reports the record error.
TEST(DeviceGroupStore, ReadFailures) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "invalid device group file"},
      {R"({"schemaVersion":1,"groups":[])", "invalid device group file"},
      {R"({"schemaVersion":1,"groups":{},"devicePolicies":{}})", "invalid device group file"},
      {R"({"schemaVersion":1,"groups":[{"id":"g","name":"G","priority":"1"}],"devicePolicies":{}})",
       "invalid device group file"},
      {R"({"schemaVersion":2,"groups":[],"devicePolicies":{}})", "unsupported device group file"},
      {R"({"groups":[],"devicePolicies":{}})", "unsupported device group file"},
      {R"({"schemaVersion":1,"groups":null,"devicePolicies":{}})", "unsupported device group file"},
      {R"({"schemaVersion":1,"groups":[]})", "unsupported device group file"},
      {"null", "unsupported device group file"},
      {R"({"schemaVersion":1,"groups":[null],"devicePolicies":{}})", "invalid device group record"},
      {R"({"schemaVersion":1,"groups":[],"devicePolicies":{"mac:a":null}})", "invalid device policy record"},
      {R"({"schemaVersion":1,"groups":[{"id":"g","name":"G","policy":{"schedules":[null]}}],"devicePolicies":{}})",
       "invalid group schedule"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Put(c.text);
    EXPECT_THAT(f.store.Read(f.ctx), ErrorIs(c.want)) << c.text;
  }

  // Any other read failure passes through with the system's words.
  Fixture f;
  // A directory at the file's path fails with the system's message, for both parsed and raw reads.
  std::filesystem::create_directories(f.dir.file(kFile));
  EXPECT_THAT(f.store.Read(f.ctx), ErrorIs(::testing::HasSubstr("Is a directory")));
  EXPECT_THAT(f.store.SnapshotRaw(), ErrorIs(::testing::HasSubstr("Is a directory")));
}

// Every call that reads the document first fails on it, even Replace, which would overwrite it,
// and none of them writes.
TEST(DeviceGroupStore, BrokenFileFailsEveryReadButRawSnapshotsWork) {
  Fixture f;
  const std::string broken = R"({"schemaVersion":1,"groups":[{"id":"","name":"x"}],"devicePolicies":{}})";
  f.Put(broken);
  const char* want = "group id and name are required";
  EXPECT_THAT(f.store.Read(f.ctx), ErrorIs(want));
  EXPECT_THAT(f.store.Mutate(f.ctx, {.action = "delete_group", .group_id = "x"}, ""), ErrorIs(want));
  EXPECT_THAT(f.store.Replace(DeviceGroupDocument{}, ""), ErrorIs(want));
  EXPECT_THAT(f.store.GatewayReferences("gw"), ErrorIs(want));
  EXPECT_THAT(f.store.ReplaceGatewayTarget("gw", "gw2", ""), ErrorIs(want));
  EXPECT_EQ(f.writes, 0);
  EXPECT_EQ(f.OnDisk(), broken);

  auto snap = f.store.SnapshotRaw();
  ASSERT_THAT(snap, IsOk());
  EXPECT_TRUE(snap->existed);
  EXPECT_EQ(snap->bytes, broken);
  // RestoreRaw writes the bytes as given, so a valid text makes Read work again.
  ASSERT_THAT(f.store.RestoreRaw({.bytes = kEmptyText, .existed = true}), IsOk());
  EXPECT_EQ(f.store.Read(f.ctx)->version, kEmptyVersion);
  ASSERT_THAT(f.store.RestoreRaw(*snap), IsOk());
  // Restoring the snapshot puts the broken bytes back unchanged.
  EXPECT_EQ(f.OnDisk(), broken);  // put back unparsed, byte for byte
}

TEST(DeviceGroupStore, MutateSortsChecksAndWrites) {
  Fixture f;
  // Mutate sorts groups by priority, highest first.
  ASSERT_THAT(f.store.Mutate(f.ctx, Upsert(Group("high", 10)), ""), IsOk());
  ASSERT_THAT(f.store.Mutate(f.ctx, Upsert(Group("low", 1)), ""), IsOk());
  auto st = f.store.Mutate(f.ctx, Upsert(Group("mid", 5)), "");
  ASSERT_THAT(st, IsOk());
  EXPECT_THAT(Ids(st->groups), ElementsAre("high", "mid", "low"));
  // The reported version is the hash of the bytes now on disk.
  EXPECT_EQ(st->version, Sha256Hex(f.OnDisk()));
  // The upserted group had no policy, so validation filled in the empty one.
  EXPECT_EQ(st->groups[1].policy, EmptyGroupPolicy());

  // Equal priorities by id; an upsert replaces in place and the sort moves it.
  ASSERT_THAT(f.store.Mutate(f.ctx, Upsert(Group("b", 5)), ""), IsOk());
  st = f.store.Mutate(f.ctx, Upsert(Group("a", 5)), "");
  EXPECT_THAT(Ids(st->groups), ElementsAre("high", "a", "b", "mid", "low"));
  st = f.store.Mutate(f.ctx, Upsert(Group("low", 11)), "");
  EXPECT_THAT(Ids(st->groups), ElementsAre("low", "high", "a", "b", "mid"));

  // delete_group: untrimmed id, no match still writes the sorted document.
  int writes = f.writes;
  // " a" is not trimmed, so it matches nothing; the sorted document is still written and its
  // version is unchanged.
  auto same = f.store.Mutate(f.ctx, {.action = "delete_group", .group_id = " a"}, st->version);
  ASSERT_THAT(same, IsOk());
  EXPECT_EQ(same->version, st->version);
  EXPECT_EQ(f.writes, writes + 1);
  st = f.store.Mutate(f.ctx, {.action = "delete_group", .group_id = "a"}, st->version);
  EXPECT_THAT(Ids(st->groups), ElementsAre("low", "high", "b", "mid"));

  // Device and global policies; removing what is not there is no error.
  GroupPolicy block{.access = false};
  // set_device_policy with a policy sets the entry; without one it removes the entry.
  st = f.store.Mutate(f.ctx, {.action = "set_device_policy", .device_id = "mac:aa", .device_policy = block}, "");
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(st->device_policies.at("mac:aa"), block);
  st = f.store.Mutate(f.ctx, {.action = "set_device_policy", .device_id = "mac:aa"}, "");
  EXPECT_TRUE(st->device_policies.empty());
  EXPECT_THAT(f.store.Mutate(f.ctx, {.action = "set_device_policy", .device_id = "mac:zz"}, ""), IsOk());
  // set_global_policy without a policy clears the global policy.
  st = f.store.Mutate(f.ctx, {.action = "set_global_policy", .global_policy = block}, "");
  EXPECT_EQ(st->global_policy, block);
  st = f.store.Mutate(f.ctx, {.action = "set_global_policy"}, "");
  EXPECT_FALSE(st->global_policy.has_value());

  // Refusals write nothing: stale version, unknown action, a rule broken by
  // the change (the device key is taken as given, never trimmed).
  const std::string before = f.OnDisk();
  writes = f.writes;
  // The file has changed since the empty state, so the empty version is stale.
  EXPECT_THAT(f.store.Mutate(f.ctx, Upsert(Group("new", 1)), kEmptyVersion),
              ErrorIs("device groups changed during update"));
  EXPECT_THAT(f.store.Mutate(f.ctx, {.action = "rename_group"}, ""), ErrorIs("unsupported device group action"));
  EXPECT_THAT(f.store.Mutate(f.ctx, {.action = "set_device_policy", .device_id = " mac:aa", .device_policy = block}, ""),
              ErrorIs("invalid device policy record"));
  // An upsert without a group is an invalid record.
  EXPECT_THAT(f.store.Mutate(f.ctx, {.action = "upsert_group"}, ""), ErrorIs("invalid device group record"));
  EXPECT_EQ(f.writes, writes);

  // A failed write reports the writer's error and leaves the file as it was.
  f.fail_writes = true;
  // The writer's error is returned as is, and the file keeps its previous bytes.
  EXPECT_THAT(f.store.Mutate(f.ctx, Upsert(Group("new", 1)), st->version), ErrorIs("no space left on device"));
  EXPECT_EQ(f.OnDisk(), before);
}

// Replace reports a stale version with its own text, distinct from Mutate's.
TEST(DeviceGroupStore, ReplaceChecksTheCurrentVersionAndTheGivenDocument) {
  Fixture f;
  ASSERT_THAT(f.store.Mutate(f.ctx, Upsert(Group("a", 1)), ""), IsOk());
  DeviceGroupDocument doc;
  // The given schema version is replaced by 1 when written.
  doc.schema_version = 7;
  doc.groups = {Group(" low ", 1), Group("high", 9)};
  EXPECT_THAT(f.store.Replace(doc, kEmptyVersion), ErrorIs("device groups changed during import"));
  DeviceGroupDocument bad = doc;
  // One null entry makes the whole document invalid.
  bad.groups.push_back(std::nullopt);
  EXPECT_THAT(f.store.Replace(bad, ""), ErrorIs("invalid device group record"));
  // Passing the current version lets the replacement through; ids are trimmed but the groups are
  // not re-sorted.
  auto st = f.store.Replace(doc, f.store.Read(f.ctx)->version);
  ASSERT_THAT(st, IsOk());
  EXPECT_THAT(Ids(st->groups), ElementsAre("low", "high"));  // trimmed, not sorted
  EXPECT_TRUE(f.OnDisk().starts_with(R"({"schemaVersion":1,"groups":[{"id":"low",)"));
}

TEST(DeviceGroupStore, GatewayReferencesAndTargetRewrite) {
  Fixture f;
  // No file: the rewrite creates the empty document.
  ASSERT_THAT(f.store.ReplaceGatewayTarget("gw1", "gw9", ""), IsOk());
  EXPECT_EQ(f.OnDisk(), kEmptyText);

  DeviceGroupDocument doc = Decoded(
      R"({"globalPolicy":{"targetId":"gw1"},"groups":[)"
      R"({"id":"z","name":"Z","priority":1,"members":["mac:b","mac:a"],"policy":{"targetId":"gw1"}},)"
      R"({"id":"y","name":"Y","priority":9,"members":["mac:c"],"policy":{"targetId":"gw2"}},)"
      R"({"id":"x","name":"X","priority":5,"policy":{"targetId":"gw1"}}],)"
      R"("devicePolicies":{"mac:a":{"targetId":"gw1"},"mac:d":{"targetId":"gw2"}}})");
  auto st = f.store.Replace(doc, "");
  ASSERT_THAT(st, IsOk());

  // References list the global policy first, then groups in file order (z before x despite
  // priorities), then device policies.
  auto refs = f.store.GatewayReferences("gw1");
  ASSERT_THAT(refs, IsOk());
  std::vector<std::string> encoded;
  for (const GatewayReference& r : refs->references) encoded.push_back(*json::Encode(json::ToValue(r)));
  EXPECT_THAT(encoded, ElementsAre(R"({"scope":"global_policy"})", R"({"groupId":"z","scope":"group"})",
                                   R"({"groupId":"x","scope":"group"})", R"({"deviceId":"mac:a","scope":"device_policy"})"));
  // Devices are the members of referencing groups plus the referencing device-policy keys, sorted
  // and de-duplicated: z gives mac:b and mac:a, the device policy adds mac:a again.
  EXPECT_THAT(refs->devices, ElementsAre("mac:a", "mac:b"));
  EXPECT_EQ(refs->version, st->version);
  EXPECT_THAT(f.store.GatewayReferences("gw3")->references, ::testing::IsEmpty());

  // A stale version refuses the rewrite with a gateway-specific text.
  EXPECT_THAT(f.store.ReplaceGatewayTarget("gw1", "gw9", kEmptyVersion),
              ErrorIs("device groups changed during gateway update"));
  ASSERT_THAT(f.store.ReplaceGatewayTarget("gw1", "gw9", st->version), IsOk());
  auto after = f.store.Read(f.ctx);
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->global_policy->target_id, "gw9");
  // The rewrite keeps group order: y stays second though its priority, 9, is the highest.
  EXPECT_THAT(Ids(after->groups), ElementsAre("z", "y", "x"));  // order kept
  EXPECT_EQ(after->groups[0].policy->target_id, "gw9");
  EXPECT_EQ(after->groups[1].policy->target_id, "gw2");
  EXPECT_EQ(after->device_policies.at("mac:a").target_id, "gw9");
  EXPECT_EQ(after->device_policies.at("mac:d").target_id, "gw2");
  EXPECT_THAT(f.store.GatewayReferences("gw1")->references, ::testing::IsEmpty());
}

// A new id the document's own rule refuses writes nothing: the file must stay
// readable.
TEST(DeviceGroupStore, TargetRewriteRefusesAnIdTheDocumentCannotHold) {
  Fixture f;
  const std::string doc = R"({"schemaVersion":1,"groups":[],"devicePolicies":{"mac:a":{"targetId":"gw1"}}})";
  f.Put(doc);
  // A leading blank, 129 bytes (7 for "custom:" plus 122), a trailing tab and a byte that is not
  // valid UTF-8 are each refused, leaving the file unchanged.
  for (const std::string& bad : {std::string(" custom:0dd717b12d3a"), "custom:" + std::string(122, 'a'),
                                 std::string("gw9\t"), std::string("\xff")}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(f.store.ReplaceGatewayTarget("gw1", bad, ""), ErrorIs("invalid internet path target"));
    EXPECT_EQ(f.OnDisk(), doc);
  }
  // No refusal reached the writer.
  EXPECT_EQ(f.writes, 0);
  // 128 bytes is the longest id the rule takes.
  ASSERT_THAT(f.store.ReplaceGatewayTarget("gw1", "custom:" + std::string(121, 'a'), ""), IsOk());
  EXPECT_THAT(f.store.Read(f.ctx), IsOk());
}

TEST(DeviceGroupStore, RawSnapshotOfAMissingFile) {
  Fixture f;
  // Snapshotting a missing file records that it did not exist, with no bytes.
  auto snap = f.store.SnapshotRaw();
  ASSERT_THAT(snap, IsOk());
  EXPECT_FALSE(snap->existed);
  EXPECT_TRUE(snap->bytes.empty());
  ASSERT_THAT(f.store.Mutate(f.ctx, Upsert(Group("a", 1)), ""), IsOk());
  // Restoring that snapshot deletes the file written since.
  ASSERT_THAT(f.store.RestoreRaw(*snap), IsOk());
  EXPECT_FALSE(f.Exists());
  EXPECT_THAT(f.store.RestoreRaw(*snap), IsOk()) << "already gone is no error";
}

// Four threads each upsert eight groups with distinct ids and no version check; 32 groups at the
// end means no change overwrote another.
TEST(DeviceGroupStore, OneObjectSerialisesConcurrentChanges) {
  // Callers share one store by pointer; every change of every thread stays.
  Fixture f;
  DeviceGroupStore* shared = &f.store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        auto r = shared->Mutate(f.ctx, Upsert(Group(fmt::format("t{}-{}", t, i), i)), "");
        EXPECT_THAT(r, IsOk());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(f.store.Read(f.ctx)->groups.size(), 32u);
}

}  // namespace
}  // namespace tl::policystore
