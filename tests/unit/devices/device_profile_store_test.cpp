/*
 * Tests a device profile store that keeps per-device records (alias, brand, category, icon mode
 * and icon key) in two maps: a persistent map saved as a JSON file and a "boot" map held only in
 * memory. Each test builds stores through the fixture, whose injected writer counts every write
 * and can be made to fail, so tests check the returned error texts, the exact file bytes and how
 * many writes happened. A store loads the profile file, or migrates the legacy file, once on first
 * use, and a failed load stays failed for that store. Patches are checked in a fixed order before
 * anything is written, and a failed write leaves memory as it was.
 */
#include "devices/device_profile_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_dir.h"
#include "core/atomic_file.h"

namespace tl::devices {
namespace {

namespace fs = std::filesystem;

// Turns any Result into "ok" or its error text, so expectations compare plain strings and a
// failure shows its message.
template <class T>
std::string Err(const Result<T>& r) {
  return r ? "ok" : r.error().text();
}
// Tells a successful no-op ("unchanged") apart from a real change, which decides whether the store
// wrote the file.
std::string Changed(const Result<bool>& r) { return r ? (*r ? "changed" : "unchanged") : r.error().text(); }

// A private directory for one test's files, and a store over it whose writer
// can be made to fail (tests run as root, so file modes prove nothing).
class ProfileStoreTest : public ::testing::Test {
 protected:
  // Both files live in the test's private directory; legacy_ is only read when NewStore is asked
  // to migrate.
  ProfileStoreTest() {
    path_ = dir_ + "/device-profiles.json";
    legacy_ = dir_ + "/device-classifications.json";
  }

  // A new store stands for a new process: it loads the files once.
  std::unique_ptr<DeviceClassificationOverrideStore> NewStore(size_t limit = kDeviceProfileLimit,
                                                              bool migrate = true) {
    // Passing "" as the legacy path turns migration off. The writer counts each call before
    // deciding, so writes_ includes failed attempts; when fail_writes_ is set it returns the
    // disk-full text that tests match exactly, otherwise it hands the bytes to WriteFileAtomic.
    return std::make_unique<DeviceClassificationOverrideStore>(
        path_, migrate ? legacy_ : "", limit, [this](const std::string& p, std::string_view data) -> Status {
          ++writes_;
          if (fail_writes_) return Fail("write " + p + ": No space left on device");
          return WriteFileAtomic(p, data);
        });
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // store reads it.
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& path) const { return fs::exists(path); }

  // Members are initialised in declaration order, so tmp_ must come before dir_, whose initialiser
  // reads tmp_.path().
  tl::testing::TempDir tmp_{"profiles"};
  std::string dir_ = tmp_.path(), path_, legacy_;
  // Counts writer calls across every store this fixture makes, including failed ones.
  int writes_ = 0;
  bool fail_writes_ = false;
};

// Only the category is present; every other field of the patch stays absent and so is left alone
// by a merge.
DeviceProfilePatch CategoryPatch(std::string c) {
  DeviceProfilePatch p;
  p.category = std::move(c);
  return p;
}

// Aliases allow 64 characters and brands 48, counted in characters, after trimming white space
// (including U+3000). Invalid UTF-8, overlong forms and surrogates fail the length check rather
// than the control check, and length is checked before controls. Brands are also bounded in bytes:
// 32 four-byte characters (128 bytes) pass but 33 (132 bytes) fail, though 33 is under 48
// characters.
TEST(NormalizeDeviceText, AliasAndBrandChecks) {
  const std::string alias_len = "device alias must be valid UTF-8 and no longer than 64 characters";
  const std::string alias_ctl = "device alias cannot contain control characters";
  const std::string brand_len = "device brand must be valid UTF-8 and no longer than 48 characters";
  auto rep = [](const char* unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    std::string in, want;  // want: the result, or the error text
    bool brand = false;
  } cases[] = {
      {"  Living Room \t\n", "Living Room"},
      {"\xe3\x80\x80名字\xe3\x80\x80", "名字"},  // U+3000 is white space
      {"", ""},
      {"   ", ""},
      {rep("中", 64), rep("中", 64)},  // 192 bytes
      {rep("中", 65), alias_len},
      {rep("\xf0\x9f\x98\x80", 64), rep("\xf0\x9f\x98\x80", 64)},  // 256 bytes exactly
      {rep("a", 65), alias_len},
      {"a\tb", alias_ctl},
      {"a\x7f" "b", alias_ctl},
      {"a\xc2\x80" "b", alias_ctl},  // U+0080, a C1 control
      {"a\xc2\x9f" "b", alias_ctl},
      {"a\xc2\xa1" "b", "a\xc2\xa1" "b"},  // U+00A1 is printable
      {"a\x80" "b", alias_len},             // a raw byte is invalid UTF-8, not a C1 control
      {"\xc0\xaf", alias_len},              // overlong
      {"\xed\xa0\x80", alias_len},          // surrogate half
      {rep("a", 70) + "\t" + rep("a", 10), alias_len},  // length is checked before controls
      {"  Acme  ", "Acme", true},
      {rep("b", 48), rep("b", 48), true},
      {rep("b", 49), brand_len, true},
      {rep("\xf0\x9f\x98\x80", 32), rep("\xf0\x9f\x98\x80", 32), true},  // 128 bytes
      {rep("\xf0\x9f\x98\x80", 33), brand_len, true},  // 33 characters, but 132 bytes
      {"x\ny", "device brand cannot contain control characters", true},
  };
  // Each case goes through one normaliser; on a mismatch the input is printed to identify the
  // case.
  for (const auto& c : cases) {
    Result<std::string> got = c.brand ? NormalizeDeviceBrand(c.in) : NormalizeDeviceAlias(c.in);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.in;
  }
}

TEST_F(ProfileStoreTest, FileBytesAreCompactSortedAndReloadEqual) {
  auto store = NewStore();
  DeviceProfilePatch full;
  full.alias = "客厅 <TV>";
  full.brand = "  Acme  ";
  full.category = "tv";
  full.icon_key = "projector";
  ASSERT_EQ(Err(store->PatchProfileFields("mac:aa:bb:cc:dd:ee:ff", "persistent", full)), "ok");
  ASSERT_EQ(Err(store->PatchProfileFields("mac:00:11:22:33:44:55", "persistent", CategoryPatch("phone"))), "ok");
  EXPECT_EQ(ReadText(path_),
            R"({"version":3,"records":{"mac:00:11:22:33:44:55":{"category":"phone"},)"
            R"("mac:aa:bb:cc:dd:ee:ff":{"alias":"客厅 \u003cTV\u003e","brand":"Acme","category":"tv",)"
            R"("iconMode":"manual","iconKey":"projector"}}})");
  // Masking with perms::all drops the file-type bits, so the file must be exactly owner read and
  // write.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The next process reads back what was written.
  auto reloaded = NewStore();
  // The outer Result says whether loading worked; the inner value is empty when the device has no
  // record.
  auto rec = reloaded->GetProfile("mac:aa:bb:cc:dd:ee:ff", "persistent");
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->brand, "Acme");
  EXPECT_EQ((*rec)->icon_mode, "manual");

  // Removing every profile leaves an empty object, never null.
  ASSERT_EQ(Err(store->ResetProfile("mac:aa:bb:cc:dd:ee:ff", "persistent")), "ok");
  // Reset removes the category-only record; with both records gone the file keeps an empty records
  // object.
  ASSERT_EQ(Err(store->Reset("mac:00:11:22:33:44:55", "persistent")), "ok");
  EXPECT_EQ(ReadText(path_), R"({"version":3,"records":{}})");
}

// With neither file present the store loads as empty, and reading creates no file and makes no
// write.
TEST_F(ProfileStoreTest, NoFilesMeansNoProfilesUntilTheFirstChange) {
  auto store = NewStore();
  auto rec = store->GetProfile("mac:aa:bb:cc:dd:ee:ff", "persistent");
  ASSERT_TRUE(rec);
  EXPECT_FALSE(*rec);
  EXPECT_FALSE(Exists(path_));
  EXPECT_EQ(writes_, 0);
  ASSERT_EQ(Err(store->Set("mac:aa:bb:cc:dd:ee:ff", "persistent", "tv")), "ok");
  EXPECT_EQ(ReadText(path_), R"({"version":3,"records":{"mac:aa:bb:cc:dd:ee:ff":{"category":"tv"}}})");
}

// A version 1 file maps device ids to bare category strings; migration turns each into a version 3
// record with only a category, writes the new file once and leaves the legacy bytes untouched. The
// second store reads only the new file, so its "toaster" entry is never seen and the write count
// stays at one.
TEST_F(ProfileStoreTest, LegacyFileMigratesOnceAndStaysUnchanged) {
  const std::string legacy = R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":"tv"}})";
  WriteText(legacy_, legacy);
  {
    auto store = NewStore();
    auto cat = store->Get("mac:aa:bb:cc:dd:ee:ff", "persistent");
    ASSERT_TRUE(cat && *cat) << Err(cat);
    EXPECT_EQ(**cat, "tv");
  }
  EXPECT_EQ(ReadText(path_), R"({"version":3,"records":{"mac:aa:bb:cc:dd:ee:ff":{"category":"tv"}}})");
  EXPECT_EQ(ReadText(legacy_), legacy);

  // The new file now decides; a broken legacy file no longer matters.
  WriteText(legacy_, R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":"toaster"}})");
  auto next = NewStore();
  auto cat = next->Get("mac:aa:bb:cc:dd:ee:ff", "persistent");
  ASSERT_TRUE(cat && *cat) << Err(cat);
  EXPECT_EQ(**cat, "tv");
  EXPECT_EQ(writes_, 1);
}

// Bad categories or ids give the record error, a wrong version or missing or null records give the
// file error, truncated JSON gives the parser's text, and more entries than the limit give the
// capacity error. No case writes a file.
TEST_F(ProfileStoreTest, LegacyMigrationFailures) {
  struct Case {
    const char* legacy;
    size_t limit;
    std::string want;
  } cases[] = {
      {R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":"toaster"}})", 2048,
       "invalid legacy classification override record"},
      {R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":""}})", 2048, "invalid legacy classification override record"},
      {R"({"version":1,"records":{"":"tv"}})", 2048, "invalid legacy classification override record"},
      {R"({"version":2,"records":{}})", 2048, "invalid legacy classification override file"},
      {R"({"records":{}})", 2048, "invalid legacy classification override file"},
      {R"({"version":1,"records":null})", 2048, "invalid legacy classification override file"},
      {R"({"version":1})", 2048, "invalid legacy classification override file"},
      {R"({"version":1,"records":)", 2048, "unexpected end of JSON input"},
      {R"({"version":1,"records":{"a":"tv","b":"tv","c":"tv"}})", 2, "device profile capacity reached"},
      // Entries are checked before the count, unlike the profile file.
      {R"({"version":1,"records":{"a":"tv","b":"tv","c":"toaster"}})", 2, "invalid legacy classification override record"},
  };
  for (const auto& c : cases) {
    WriteText(legacy_, c.legacy);
    auto store = NewStore(c.limit);
    // Any call that needs stored state triggers the load, so an arbitrary id surfaces the load
    // error.
    EXPECT_EQ(Err(store->GetProfile("a", "persistent")), c.want) << c.legacy;
    EXPECT_FALSE(Exists(path_)) << c.legacy;
  }
  EXPECT_EQ(writes_, 0);
}

// After a failed load every call that needs the maps returns that same error, even once the file
// is mended and even for the boot scope; nothing is written. A request whose own category is
// invalid still gets its own error first.
TEST_F(ProfileStoreTest, FailedLoadIsFinalForTheProcess) {
  WriteText(legacy_, R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":"toaster"}})");
  auto store = NewStore();
  const std::string want = "invalid legacy classification override record";
  EXPECT_EQ(Err(store->GetProfile("x", "persistent")), want);
  // Mending the file does not help this process, and the boot map is as
  // unreachable as the persistent one.
  WriteText(legacy_, R"({"version":1,"records":{}})");
  EXPECT_EQ(Err(store->Get("x", "boot")), want);
  EXPECT_EQ(Err(store->Set("x", "persistent", "tv")), want);
  EXPECT_EQ(Err(store->ResetProfile("x", "boot")), want);
  EXPECT_FALSE(Exists(path_));
  // Checks that need no stored state still answer for themselves.
  EXPECT_EQ(Err(store->Set("x", "persistent", "fridge")), "invalid classification override");
}

// The migration write is part of the load, so its failure fails the load; the error then sticks
// and the write is not retried, leaving writes_ at one.
TEST_F(ProfileStoreTest, MigrationWriteFailureFailsTheLoad) {
  WriteText(legacy_, R"({"version":1,"records":{"mac:aa:bb:cc:dd:ee:ff":"tv"}})");
  fail_writes_ = true;
  auto store = NewStore();
  const std::string want = "write " + path_ + ": No space left on device";
  EXPECT_EQ(Err(store->GetProfile("x", "persistent")), want);
  fail_writes_ = false;
  EXPECT_EQ(Err(store->GetProfile("x", "persistent")), want);
  EXPECT_EQ(writes_, 1);
}

// Versions 2 and 3 load; everything else is refused with the texts below. A record with only
// iconMode "auto" counts as empty, and load-time messages differ from the patch-time ones tested
// later.
TEST_F(ProfileStoreTest, ProfileFileLoadChecks) {
  std::string many = R"({"version":3,"records":{)";
  // i runs from 0 to 2048 inclusive, so 2049 records; a comma goes before each one but the first.
  for (int i = 0; i <= 2048; ++i) many += (i ? "," : "") + std::string(R"("mac:)") + std::to_string(i) + R"(":{"category":"tv"})";
  many += "}}";
  struct Case {
    std::string file, want;
  } cases[] = {
      {R"({"version":2,"records":{"a":{"category":"tv"}}})", "ok"},
      {R"({"version":3,"records":{}})", "ok"},
      {R"({"version":1,"records":{}})", "invalid device profile file"},
      {R"({"version":4,"records":{}})", "invalid device profile file"},
      {R"({"records":{}})", "invalid device profile file"},
      {R"({"version":3,"records":null})", "invalid device profile file"},
      {R"({"version":3})", "invalid device profile file"},
      {R"(null)", "invalid device profile file"},
      {R"({"version":"3","records":{}})", "json: cannot unmarshal string into field version of type int"},
      {"", "unexpected end of JSON input"},
      {many, "device profile capacity reached"},
      {R"({"version":3,"records":{"":{"category":"tv"}}})", "invalid device profile record"},
      {R"({"version":3,"records":{"a":{}}})", "invalid device profile record"},
      {R"({"version":3,"records":{"a":{"iconMode":"auto"}}})", "invalid device profile record"},
      {R"({"version":3,"records":{"a":{"alias":"a\tb"}}})", "device alias cannot contain control characters"},
      {R"({"version":3,"records":{"a":{"brand":")" + std::string(49, 'b') + R"("}}})",
       "device brand must be valid UTF-8 and no longer than 48 characters"},
      {R"({"version":3,"records":{"a":{"category":"fridge"}}})", "invalid device profile category"},
      {R"({"version":3,"records":{"a":{"iconMode":"Manual","iconKey":"laptop"}}})", "invalid device profile icon mode"},
      {R"({"version":3,"records":{"a":{"iconMode":"manual","iconKey":"Laptop"}}})", "invalid device profile icon key"},
      {R"({"version":3,"records":{"a":{"iconMode":"manual"}}})", "manual device icon is missing a key"},
  };
  // Each file is read by a fresh store and asked twice, showing the second call repeats the
  // remembered result instead of loading again.
  for (const auto& c : cases) {
    WriteText(path_, c.file);
    auto store = NewStore();
    EXPECT_EQ(Err(store->GetProfile("a", "persistent")), c.want) << c.file.substr(0, 80);
    EXPECT_EQ(Err(store->GetProfile("a", "persistent")), c.want) << "second call";
  }
  // Loading a file, even an accepted version 2 one, never writes it back.
  EXPECT_EQ(writes_, 0);
}

// Text in the file is kept as stored (the padding is not trimmed), and the file is not read again
// after the first load.
TEST_F(ProfileStoreTest, LoadKeepsTextsAsStoredAndHappensOnce) {
  WriteText(path_, R"({"version":3,"records":{"a":{"alias":"  padded  "}}})");
  auto store = NewStore();
  auto rec = store->GetProfile("a", "persistent");
  ASSERT_TRUE(rec && *rec) << Err(rec);
  EXPECT_EQ((*rec)->alias, "  padded  ");
  // Later changes to the file are not read again.
  WriteText(path_, R"({"version":3,"records":{}})");
  rec = store->GetProfile("a", "persistent");
  ASSERT_TRUE(rec && *rec);
}

// Validation runs in the order id and presence, alias, brand, category, icon mode, icon key,
// manual without a key, then the merged record. Each case also carries a later invalid field, so
// the reported error shows which check ran first. None of them writes or changes the stored
// record.
TEST_F(ProfileStoreTest, PatchChecksInOrder) {
  // The stored record has a manual icon; the patch must still carry its own key.
  WriteText(path_, R"({"version":3,"records":{"a":{"iconMode":"manual","iconKey":"laptop"}}})");
  auto store = NewStore();
  // Builds a patch by letting the given lambda set only the fields it wants present.
  auto patch = [](auto fill) {
    DeviceProfilePatch p;
    fill(p);
    return p;
  };
  struct Case {
    const char* name;
    std::string id;
    DeviceProfilePatch p;
    std::string want;
  } cases[] = {
      {"empty id", "", CategoryPatch("tv"), "invalid device profile"},
      {"nothing present", "a", {}, "invalid device profile"},
      {"alias", "a", patch([](auto& p) { p.alias = "a\tb"; p.category = "fridge"; }),
       "device alias cannot contain control characters"},
      {"brand", "a", patch([](auto& p) { p.brand = std::string(49, 'b'); p.category = "fridge"; }),
       "device brand must be valid UTF-8 and no longer than 48 characters"},
      {"category", "a", patch([](auto& p) { p.category = "fridge"; p.icon_mode = "x"; }), "invalid classification override"},
      {"empty mode", "a", patch([](auto& p) { p.icon_mode = ""; }), "icon mode must be auto or manual"},
      {"mode case", "a", patch([](auto& p) { p.icon_mode = "Manual"; p.icon_key = "laptop"; }),
       "icon mode must be auto or manual"},
      {"key", "a", patch([](auto& p) { p.icon_key = "Laptop"; p.icon_mode = "manual"; }), "invalid device icon key"},
      {"manual without key", "a", patch([](auto& p) { p.icon_mode = "manual"; }), "manual icon mode requires an icon key"},
      {"manual with empty key", "a", patch([](auto& p) { p.icon_mode = "manual"; p.icon_key = ""; }),
       "manual icon mode requires an icon key"},
      // Clearing the key of a manual icon would leave a record the next load
      // refuses; it is refused here instead.
      {"clear a manual key", "a", patch([](auto& p) { p.icon_key = ""; }), "manual device icon is missing a key"},
  };
  // All cases use one store, so a refused patch that changed anything would show in the record
  // checked next.
  for (const auto& c : cases) EXPECT_EQ(Err(store->PatchProfileFields(c.id, "persistent", c.p)), c.want) << c.name;
  auto rec = store->GetProfile("a", "persistent");
  ASSERT_TRUE(rec && *rec);
  // Record fields compare in the order alias, brand, category, icon mode, icon key.
  EXPECT_EQ(**rec, (DeviceProfileRecord{"", "", "", "manual", "laptop"}));
  EXPECT_EQ(writes_, 0);
}

// Merge rules traced step by step: a key alone switches the mode to manual; "auto" alone clears
// the key; "auto" together with a key ends manual; brand and alias are trimmed; absent fields keep
// their values.
TEST_F(ProfileStoreTest, PatchMerge) {
  auto store = NewStore();
  auto apply = [&](DeviceProfilePatch p) -> DeviceProfileRecord {
    auto changed = store->PatchProfileFields("a", "persistent", p);
    EXPECT_TRUE(changed) << Err(changed);
    auto rec = store->GetProfile("a", "persistent");
    return rec && *rec ? **rec : DeviceProfileRecord{"<none>"};
  };
  DeviceProfilePatch key_only;
  key_only.icon_key = "laptop";
  EXPECT_EQ(apply(key_only), (DeviceProfileRecord{"", "", "", "manual", "laptop"}));

  DeviceProfilePatch to_auto;
  to_auto.icon_mode = "auto";
  to_auto.brand = "  Acme  ";
  EXPECT_EQ(apply(to_auto), (DeviceProfileRecord{"", "Acme", "", "auto", ""}));

  DeviceProfilePatch auto_with_key;  // a key wins over "auto"
  auto_with_key.icon_mode = "auto";
  auto_with_key.icon_key = "tv";
  EXPECT_EQ(apply(auto_with_key), (DeviceProfileRecord{"", "Acme", "", "manual", "tv"}));

  DeviceProfilePatch alias_and_category;
  alias_and_category.alias = " 客厅 ";
  alias_and_category.category = "tv";
  EXPECT_EQ(apply(alias_and_category), (DeviceProfileRecord{"客厅", "Acme", "tv", "manual", "tv"}));

  // Absent fields stay, present empty ones clear.
  ASSERT_TRUE(store->PatchProfile("a", "persistent", std::nullopt, ""));
  // Here the category is cleared to empty while the other field, passed as absent, keeps its
  // value.
  EXPECT_EQ(**store->GetProfile("a", "persistent"), (DeviceProfileRecord{"客厅", "Acme", "", "manual", "tv"}));
  auto cat = store->Get("a", "persistent");
  ASSERT_TRUE(cat);
  EXPECT_FALSE(*cat);  // a record without a category is not found by Get

  // Resetting "icon" returns to auto with no key, "brand" clears the brand, and "alias" is not a
  // field name this call accepts.
  ASSERT_TRUE(store->ResetProfileField("a", "persistent", "icon"));
  ASSERT_TRUE(store->ResetProfileField("a", "persistent", "brand"));
  EXPECT_EQ(**store->GetProfile("a", "persistent"), (DeviceProfileRecord{"客厅", "", "", "auto", ""}));
  EXPECT_EQ(Err(store->ResetProfileField("a", "persistent", "alias")), "unknown device profile field");

  // Clearing the last thing removes the entry from memory and file.
  DeviceProfilePatch clear_alias;
  clear_alias.alias = "";
  // The alias was the last value left, so clearing it deletes the record and the file is rewritten
  // empty.
  ASSERT_TRUE(store->PatchProfileFields("a", "persistent", clear_alias));
  auto gone = store->GetProfile("a", "persistent");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(ReadText(path_), R"({"version":3,"records":{}})");
}

// Setting the same category or resetting an absent device reports unchanged and writes nothing.
// ResetProfile on a device without a profile compares "" against "auto", reports a change and
// rewrites identical bytes.
TEST_F(ProfileStoreTest, UnchangedWritesNothingButResetOfNothingRewrites) {
  auto store = NewStore();
  ASSERT_EQ(Changed(store->Set("a", "persistent", "tv")), "changed");
  ASSERT_EQ(writes_, 1);
  EXPECT_EQ(Changed(store->Set("a", "persistent", "tv")), "unchanged");
  EXPECT_EQ(Changed(store->Reset("b", "persistent")), "unchanged");
  EXPECT_EQ(writes_, 1);
  // "" and "auto" differ as texts, so resetting a device without a profile
  // counts as a change and writes the same bytes again.
  const std::string before = ReadText(path_);
  EXPECT_EQ(Changed(store->ResetProfile("b", "persistent")), "changed");
  EXPECT_EQ(writes_, 2);
  EXPECT_EQ(ReadText(path_), before);
}

// The limit counts records per map: at the limit a new device is refused, a stored one can still
// change, and a patch carrying nothing is accepted for a new device. The boot map fills up to its
// own limit independently.
TEST_F(ProfileStoreTest, CapacityPerMap) {
  std::string full = R"({"version":3,"records":{)";
  for (size_t i = 0; i < kDeviceProfileLimit; ++i) {
    full += (i ? "," : "") + std::string(R"("mac:)") + std::to_string(i) + R"(":{"category":"tv"})";
  }
  full += "}}";
  WriteText(path_, full);
  auto store = NewStore();
  EXPECT_EQ(Err(store->Set("mac:new", "persistent", "tv")), "device profile capacity reached");
  EXPECT_EQ(Changed(store->Set("mac:7", "persistent", "phone")), "changed");  // an existing device still may
  // A new device's patch that carries nothing is not refused.
  EXPECT_EQ(Err(store->ResetProfile("mac:new", "persistent")), "ok");

  // The boot map has its own limit.
  for (size_t i = 0; i < kDeviceProfileLimit; ++i) {
    // Boot-scope sets fill the in-memory map only; the persistent file is already at its limit and
    // stays untouched.
    ASSERT_TRUE(store->Set("duid:" + std::to_string(i), "boot", "phone"));
  }
  EXPECT_EQ(Err(store->Set("duid:new", "boot", "phone")), "device profile capacity reached");
  EXPECT_EQ(Changed(store->Set("duid:1", "boot", "tv")), "changed");
}

// The boot map is never written, a scope other than "boot" (even "") selects the persistent map,
// and a new store starts with an empty boot map.
TEST_F(ProfileStoreTest, BootScopeStaysInMemory) {
  auto store = NewStore();
  ASSERT_EQ(Changed(store->Set("duid:0001:01", "boot", "tv")), "changed");
  auto boot = store->Get("duid:0001:01", "boot");
  ASSERT_TRUE(boot && *boot);
  EXPECT_EQ(**boot, "tv");
  auto persistent = store->Get("duid:0001:01", "persistent");
  ASSERT_TRUE(persistent);
  EXPECT_FALSE(*persistent);
  // Any scope word but "boot" means the persistent map.
  auto other = store->Get("duid:0001:01", "");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  ASSERT_EQ(Changed(store->Reset("duid:0001:01", "boot")), "changed");
  EXPECT_EQ(writes_, 0);
  EXPECT_FALSE(Exists(path_));
  // A new process starts with an empty boot map.
  ASSERT_TRUE(store->Set("duid:0002:01", "boot", "tv"));
  // A second store over the same paths stands for a new process and shares no boot entries with
  // the first.
  auto fresh = NewStore()->GetProfile("duid:0002:01", "boot");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(*fresh);
}

// When the write fails, neither an update to an existing device nor a new device reaches memory or
// the file.
TEST_F(ProfileStoreTest, FailedWriteChangesNothing) {
  auto store = NewStore();
  ASSERT_TRUE(store->Set("a", "persistent", "tv"));
  const std::string before = ReadText(path_);

  fail_writes_ = true;
  EXPECT_EQ(Err(store->Set("a", "persistent", "phone")), "write " + path_ + ": No space left on device");
  EXPECT_EQ(Err(store->Set("b", "persistent", "phone")), "write " + path_ + ": No space left on device");
  EXPECT_EQ(**store->Get("a", "persistent"), "tv");
  EXPECT_FALSE(*store->Get("b", "persistent"));
  EXPECT_EQ(ReadText(path_), before);

  // The store still works once the disk does.
  fail_writes_ = false;
  ASSERT_EQ(Changed(store->Set("b", "persistent", "phone")), "changed");
  // After the disk recovers only the successful changes appear, so the failed attempts left
  // nothing behind.
  EXPECT_EQ(ReadText(path_), R"({"version":3,"records":{"a":{"category":"tv"},"b":{"category":"phone"}}})");
}

}  // namespace
}  // namespace tl::devices
