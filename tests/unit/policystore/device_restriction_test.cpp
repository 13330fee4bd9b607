/*
 * Tests the device restriction store against real UCI package files in a temporary directory.
 * Access blocks are firewall rules plus an nftables include file that lists the blocked MACs,
 * speed limits are eqos device sections, and a probe reports whether the firewall is available.
 * Each test writes a package text, calls an *At function with that directory as the root, and
 * compares the resulting file text byte for byte. The include is expected to follow every rule
 * named BL_… with target REJECT and a six-byte MAC, whichever writer made it. The batch tests
 * expect changes to apply in order within one commit, and an invalid change to leave every file as
 * it was.
 */
#include "policystore/device_restriction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/context.h"
#include "exec/process.h"
#include "policystore/speed_limit.h"
#include "uci/uci.h"

namespace tl::policystore {
namespace {

using models::DevicePolicy;
using models::DeviceAccessPolicy;
using models::DevicePolicyApplyRequest;
using models::DeviceSpeedPolicy;

// The router's zones, then blocks of every kind that meet on one router:
//  - 01: the first generation's SHA-named rule and another tool's rule;
//  - 02: one rule with "-" separators and one with ":";
//  - 03, 04: "DROP" and "reject" targets, 05 a name without "BL_": no blocks;
//  - 06: an 8-byte hardware address: a block without an include line.
constexpr const char* kFirewall = R"(
config defaults
	option forward 'REJECT'

config zone
	option name 'lan'

config rule 'tessalune_block_d251c62a47a2'
	option name 'BL_AABBCCDDEE01'
	option src 'lan'
	option dest 'wan'
	option target 'REJECT'
	option proto 'all'
	option src_mac 'AA:BB:CC:DD:EE:01'

config rule
	option name 'BL_other_tool'
	option target 'REJECT'
	option src_mac 'aa:bb:cc:dd:ee:01'

config rule 'dash'
	option name 'BL_AA-BB-CC-DD-EE-02'
	option target 'REJECT'
	option src_mac 'AA-BB-CC-DD-EE-02'

config rule 'colon'
	option name 'BL_AABBCCDDEE02'
	option target 'REJECT'
	option src_mac 'AA:BB:CC:DD:EE:02'

config rule 'drop'
	option name 'BL_AABBCCDDEE03'
	option target 'DROP'
	option src_mac 'AA:BB:CC:DD:EE:03'

config rule 'lower'
	option name 'BL_AABBCCDDEE04'
	option target 'reject'
	option src_mac 'AA:BB:CC:DD:EE:04'

config rule 'unnamed'
	option name 'Block-05'
	option target 'REJECT'
	option src_mac 'AA:BB:CC:DD:EE:05'

config rule 'long'
	option name 'BL_LONG'
	option target 'REJECT'
	option src_mac '00:11:22:33:44:55:66:77'
)";

// Builds the exact include line expected for one blocked MAC: the match uses the lower-case
// address and the comment the upper-case one, so "aa:bb:cc:dd:ee:01" gives a comment ending in
// "AA:BB:CC:DD:EE:01".
std::string Line(const std::string& lower) {
  std::string upper = lower;
  // The cast to unsigned char is needed because passing a negative char to std::toupper is
  // undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "ether saddr " + lower + " jump reject_to_wan comment \"Tessalune pause " + upper + "\"\n";
}

// Builds the firewall section expected to hook the include file into the forward chain by
// prepending; the tests expect it to stand last in the package, after any rule that was added.
std::string IncludeSection(const std::string& dir) {
  return "\nconfig include 'tessalune_access_prepend'\n\toption type 'nftables'\n\toption path '" + dir +
         "/tessalune-access.nft'\n\toption position 'chain-prepend'\n\toption chain 'forward'\n";
}

// Each test starts from a fresh directory holding kFirewall as the firewall package; Include reads
// the nft file that the writers put beside it.
class AccessRules : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Put("firewall", kFirewall); }
  std::string Firewall() const { return dir_.Read("firewall"); }
  std::string Include() const { return dir_.Read("tessalune-access.nft"); }
  std::string Dir() const { return dir_.path(); }
  tl::testing::TempDir dir_{"access-rules"};
};

// Reading gives false (no network access) only when a BL_ REJECT rule matches the MAC text,
// ignoring case and surrounding spaces. The dash form of 01 reads as unblocked because only the
// ":" rules name 01, while both forms of 02 read as blocked. An empty MAC reads as having access.
TEST_F(AccessRules, ReadRecognisesBlocksByMACForm) {
  struct Case {
    const char* mac;
    bool access;
  } cases[] = {
      {"AA:BB:CC:DD:EE:01", false}, {" aa:bb:cc:dd:ee:01 ", false},  // one device, any case
      {"AA-BB-CC-DD-EE-02", false}, {"AA:BB:CC:DD:EE:02", false},
      {"AA-BB-CC-DD-EE-01", true},                                   // "-" is another device
      {"AA:BB:CC:DD:EE:03", true},  {"AA:BB:CC:DD:EE:04", true},   // DROP, reject
      {"AA:BB:CC:DD:EE:05", true},  {"AA:BB:CC:DD:EE:99", true},
      {"", true},
  };
  for (const Case& c : cases) {
    Result<bool> got = readDeviceAccessPolicyAt(Dir(), c.mac);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.access) << c.mac;
  }
  // A directory with no firewall package makes the read fail instead of defaulting to access.
  tl::testing::TempDir empty;
  EXPECT_FALSE(readDeviceAccessPolicyAt(empty.path(), "AA:BB:CC:DD:EE:01"));  // no firewall package
}

// Blocking appends one rule, named from the MAC without separators, and moves the include section
// back to the end. The include file then lists every blocked device, not only the new one.
TEST_F(AccessRules, BlockAddsOneRuleAtTheEndAndListsEveryBlockedDevice) {
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "11:22:33:44:55:66", false));
  EXPECT_EQ(Firewall(), std::string(kFirewall) +
                            "\nconfig rule 'tessalune_block_112233445566'\n\toption name 'BL_112233445566'\n"
                            "\toption src 'lan'\n\toption dest 'wan'\n\toption target 'REJECT'\n"
                            "\toption proto 'all'\n\toption src_mac '11:22:33:44:55:66'\n" +
                            IncludeSection(Dir()) + "\n");
  // Sorted by the lower-case text, each MAC once ("-" and ":" of 02 give one
  // line), nothing for DROP, reject, a name without "BL_" or 8 bytes.
  EXPECT_EQ(Include(), Line("11:22:33:44:55:66") + Line("aa:bb:cc:dd:ee:01") + Line("aa:bb:cc:dd:ee:02"));
  // The include file must be created with mode 0600, whatever the process umask.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("tessalune-access.nft").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The include is written through a dot-prefixed temporary file and then renamed, so a leftover
  // dot file would mean that step leaked.
  for (const auto& e : std::filesystem::directory_iterator(Dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();  // no temporary left
  }

  // Blocking again leaves exactly one rule under the compact name, and the
  // include section stays the package's last.
  const std::string once = Firewall();
  // Blocking a device that is already blocked must change nothing, including the position of the
  // include section.
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "11:22:33:44:55:66", false));
  EXPECT_EQ(Firewall(), once);
}

// Unblocking lower-case 01 removes both the SHA-named rule and the other tool's upper-case-less
// rule, because matching ignores case. The rules of other devices and the zone must stay.
TEST_F(AccessRules, UnblockRemovesEveryRuleOfTheDeviceWhateverItsName) {
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "aa:bb:cc:dd:ee:01", true));
  const std::string fw = Firewall();
  EXPECT_EQ(fw.find("EE:01"), std::string::npos);
  EXPECT_EQ(fw.find("ee:01"), std::string::npos);
  for (const char* kept : {"config rule 'dash'", "config rule 'colon'", "config rule 'drop'", "config rule 'lower'",
                           "config rule 'unnamed'", "config rule 'long'", "config zone"}) {
    EXPECT_NE(fw.find(kept), std::string::npos) << kept;
  }
  // The dash and colon rules of 02 both reduce to the same lower-case line, so it appears once.
  EXPECT_EQ(Include(), Line("aa:bb:cc:dd:ee:02"));

  // Unblocking the ":" form leaves the "-" rule, which keeps the device in
  // the include.
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA:BB:CC:DD:EE:02", true));
  EXPECT_EQ(Firewall().find("config rule 'colon'"), std::string::npos);
  EXPECT_NE(Firewall().find("config rule 'dash'"), std::string::npos);
  EXPECT_EQ(Include(), Line("aa:bb:cc:dd:ee:02"));

  // With the last block gone, the include is truncated rather than deleted, because the firewall
  // section still points at that path.
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA-BB-CC-DD-EE-02", true));
  EXPECT_EQ(Include(), "");  // exists, empty
  EXPECT_TRUE(std::filesystem::exists(dir_.file("tessalune-access.nft")));

  // A device without a rule: the rules stay, the include is written, the
  // package committed.
  const std::string before = Firewall();
  // Removing the file first proves that even an unblock that changes no rule writes the include
  // again.
  std::filesystem::remove(dir_.file("tessalune-access.nft"));
  ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA:BB:CC:DD:EE:77", true));
  EXPECT_EQ(Firewall(), before);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("tessalune-access.nft")));
}

// After trimming, a blank MAC is refused with a fixed message before anything is touched; neither
// the rule nor the include file is created.
TEST_F(AccessRules, BlankMACIsRefusedNotWrittenAsARuleForEveryone) {
  const std::string before = Firewall();
  Status s = writeDeviceAccessPolicyAt(Dir(), "  ", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "set access policy");
  EXPECT_EQ(Firewall(), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("tessalune-access.nft")));
}

// A directory standing at the include path makes the final rename fail. The firewall package must
// stay as it was, which shows the include is settled before the package is committed, and the
// temporary file must be removed.
TEST_F(AccessRules, FailedIncludeWriteCommitsNothing) {
  const std::string before = Firewall();
  dir_.Put("tessalune-access.nft/keep", "a directory in the include's place\n");
  Status s = writeDeviceAccessPolicyAt(Dir(), "11:22:33:44:55:66", false);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("rename"), std::string::npos) << s.error().text();
  EXPECT_EQ(Firewall(), before);
  for (const auto& e : std::filesystem::directory_iterator(Dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tessalune-access-")) << e.path();
  }
}

// syncImmediateAccessRules also works on an already loaded tree with any include path, and creates
// missing parent directories.
TEST_F(AccessRules, IncludeInAMissingDirectory) {
  std::unique_ptr<uci::Tree> tree = uci::NewTree(Dir());
  ASSERT_TRUE(tree->LoadConfig("firewall", true));
  // The umask is pinned to 022 so that the expected 0755 on the created directories is
  // deterministic, and it is restored right after the call.
  const mode_t old = ::umask(022);
  Status s = syncImmediateAccessRules(*tree, dir_.file("nft/sub/tessalune-access.nft"));
  ::umask(old);
  ASSERT_TRUE(s) << s.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("nft/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Only the fixture's REJECT rules for 01 and 02 feed the include here, since nothing was blocked
  // beforehand.
  EXPECT_EQ(dir_.Read("nft/sub/tessalune-access.nft"), Line("aa:bb:cc:dd:ee:01") + Line("aa:bb:cc:dd:ee:02"));
}

// nftables accepts the include inside a table like the firewall's, with
// lines and empty.
TEST_F(AccessRules, NftablesAcceptsTheInclude) {
  // Both root and the nft binary are needed, because unshare -n needs privileges and nft -c must
  // actually parse the file.
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/nft")) GTEST_SKIP() << "needs root and nft";
  // With blocked true, the three writes create rules and the include has lines; with false they
  // lift the same blocks and the include ends up empty. Both cases must parse.
  for (bool blocked : {true, false}) {
    ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA:BB:CC:DD:EE:01", !blocked));
    ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA:BB:CC:DD:EE:02", !blocked));
    ASSERT_TRUE(writeDeviceAccessPolicyAt(Dir(), "AA-BB-CC-DD-EE-02", !blocked));
    ASSERT_EQ(Include().empty(), !blocked);
    // The wrapper defines reject_to_wan because every include line jumps to that chain, and it
    // places the include inside a forward base chain, where the prepended lines will live.
    dir_.Put("wrapper.nft", "table inet tl_check {\n  chain reject_to_wan {\n    reject\n  }\n"
                            "  chain forward {\n    type filter hook forward priority filter; policy accept;\n"
                            "    include \"" + dir_.file("tessalune-access.nft") + "\"\n  }\n}\n");
    // Check mode in a network namespace of its own: nothing reaches the host.
    exec::RunResult r = exec::Run(Context::Background(), {"unshare", "-n", "nft", "-c", "-f", dir_.file("wrapper.nft")}, {});
    EXPECT_TRUE(r.status) << r.err;
  }
}

// Builds a request that carries only the access part, with network_access set as given.
DevicePolicyApplyRequest AccessRequest(bool access) {
  return {.device_id = "d", .kind = "access", .access = DeviceAccessPolicy{.network_access = access}};
}
// Builds the device's current policy; access changes use the MAC, and speed changes use the IP and
// the display name.
DevicePolicy Current(std::string mac, std::string ip = "", std::string name = "") {
  return {.display_name = std::move(name), .mac = std::move(mac), .current_ipv4 = std::move(ip)};
}

// Each batch change pairs an optional request with an optional current policy. Any change missing
// either one, or whose request lacks its access part, rejects the whole batch with a fixed
// message.
TEST_F(AccessRules, BatchWritesAllInOneCommitOrNothing) {
  const std::vector<groupBatchRestrictionChange> ok = {
      {AccessRequest(false), Current("11:22:33:44:55:66")},
      {AccessRequest(true), Current("AA:BB:CC:DD:EE:01")},
      {AccessRequest(false), Current("11:22:33:44:55:67")},
  };
  // The third change is refused: the file and the include stay as they were.
  dir_.Put("tessalune-access.nft", "old\n");
  const std::string before = Firewall();
  const groupBatchRestrictionChange bad[] = {
      {AccessRequest(false), std::nullopt},                                              // no current policy
      {std::nullopt, Current("11:22:33:44:55:68")},                                      // no request
      {DevicePolicyApplyRequest{.kind = "access"}, Current("11:22:33:44:55:68")},        // no access part
  };
  for (const groupBatchRestrictionChange& third : bad) {
    // The two valid changes come first, which proves that validation runs over the whole batch
    // before anything is applied.
    Status s = writeDeviceAccessPolicyBatchAt(Dir(), {ok[0], ok[1], third});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "invalid access batch change");
    EXPECT_EQ(Firewall(), before);
    EXPECT_EQ(Include(), "old\n");
  }

  // This batch blocks …66 and …67 and unblocks 01. The include stays sorted, and 02 remains in it
  // from the fixture's own rules.
  ASSERT_TRUE(writeDeviceAccessPolicyBatchAt(Dir(), ok));
  EXPECT_EQ(Include(), Line("11:22:33:44:55:66") + Line("11:22:33:44:55:67") + Line("aa:bb:cc:dd:ee:02"));
  const std::string fw = Firewall();
  EXPECT_NE(fw.find("config rule 'tessalune_block_112233445567'"), std::string::npos);
  EXPECT_EQ(fw.find("EE:01"), std::string::npos);
  // The rebuilt include section must still close the package after the rules were added and
  // removed.
  EXPECT_TRUE(fw.ends_with(IncludeSection(Dir()) + "\n")) << fw;
}

// An empty batch still rebuilds the include from the current rules (none here), adds the include
// section and commits.
TEST(AccessRulesBatch, EmptyBatchStillRebuildsAndCommits) {
  tl::testing::TempDir dir;
  dir.Put("firewall", "\nconfig zone\n\toption name 'lan'\n");
  ASSERT_TRUE(writeDeviceAccessPolicyBatchAt(dir.path(), {}));
  EXPECT_EQ(dir.Read("firewall"), "\nconfig zone\n\toption name 'lan'\n" + IncludeSection(dir.path()) + "\n");
  EXPECT_EQ(dir.Read("tessalune-access.nft"), "");
  EXPECT_TRUE(std::filesystem::exists(dir.file("tessalune-access.nft")));
}

// A missing firewall file means unsupported, while any firewall file, even an empty one, means
// available. Using a regular file as the root makes the lookup fail with ENOTDIR, which reports
// error and status_unavailable.
TEST(FirewallCapability, ByTheFirewallFile) {
  tl::testing::TempDir dir;
  EXPECT_EQ(firewallCapabilityAt(dir.path()), (DeviceCapability{"unsupported", "firewall_unavailable"}));
  dir.Put("firewall", "");
  EXPECT_EQ(firewallCapabilityAt(dir.path()), (DeviceCapability{"available", ""}));
  EXPECT_EQ(firewallCapabilityAt(dir.file("firewall")), (DeviceCapability{"error", "status_unavailable"}));  // ENOTDIR
}

// ---- eqos ----

constexpr const char* kEqos = R"(
config eqos
	option enabled '1'
	option download '100'

config device 'handmade'
	option ip '192.168.1.20'
	option download '8'
	option upload ' 10'
	option comment 'by hand'

config device 'again'
	option ip '192.168.1.20'
	option download '1'

config device
	option ip '192.168.1.30'
	option upload '10abc'
	option download '99999999999999999999'
)";

// Each test starts from kEqos, where .20 has two device sections ("handmade" first, then "again")
// and .30 has an unnamed section holding malformed values.
class SpeedRules : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Put("eqos", kEqos); }
  std::string Eqos() const { return dir_.Read("eqos"); }
  std::string Dir() const { return dir_.path(); }
  tl::testing::TempDir dir_{"speed-rules"};
};

// The read takes the first device section whose ip equals the address exactly, with no trimming.
// An unnamed section is reported as @device[n], where n counts device sections only; here that
// gives 2. A malformed upload reads as 0, and a download too large for int64_t is clamped to its
// maximum.
TEST_F(SpeedRules, ReadTakesTheFirstSectionAndOnlyPlainNumbers) {
  Result<speedPolicySnapshot> a = readDeviceSpeedPolicyAt(Dir(), "192.168.1.20");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, (speedPolicySnapshot{.Section = "handmade", .Upload = 0, .Download = 8}));  // " 10" reads 0
  Result<speedPolicySnapshot> b = readDeviceSpeedPolicyAt(Dir(), "192.168.1.30");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (speedPolicySnapshot{.Section = "@device[2]", .Upload = 0,
                                     .Download = std::numeric_limits<int64_t>::max()}));
  // An address with no section, and the empty address, give an empty snapshot rather than an
  // error; only a missing package fails.
  for (const char* other : {"192.168.1.99", " 192.168.1.20", ""}) {
    Result<speedPolicySnapshot> none = readDeviceSpeedPolicyAt(Dir(), other);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, speedPolicySnapshot{}) << other;
  }
  tl::testing::TempDir empty;
  EXPECT_FALSE(readDeviceSpeedPolicyAt(empty.path(), "192.168.1.20"));
}

// parseSpeedValue returns the value and a second element that is present only when the table marks
// the option acceptable. Digits with one optional sign are accepted. A leading space, trailing
// letters or a double sign give 0 and are rejected. Negative overflow gives the int64_t minimum
// and is rejected. A blank or missing option gives an accepted 0.
TEST(SpeedValue, ParserTable) {
  tl::testing::TempDir dir;
  dir.Put("eqos", "\nconfig device 'd'\n\toption a '10'\n\toption b ' 10'\n\toption c '10abc'\n\toption d '-7'\n"
                  "\toption e '+7'\n\toption f '-99999999999999999999'\n\toption g '   '\n\toption h '+-1'\n"
                  "\tlist i '1'\n\tlist i '2'\n");
  std::unique_ptr<uci::Tree> tree = uci::NewTree(dir.path());
  ASSERT_TRUE(tree->LoadConfig("eqos", true));
  struct Case {
    const char* option;
    int64_t value;
    bool ok;
  } cases[] = {
      {"a", 10, true}, {"b", 0, false}, {"c", 0, false}, {"d", -7, true}, {"e", 7, true},
      {"f", std::numeric_limits<int64_t>::min(), false}, {"g", 0, true}, {"missing", 0, true}, {"h", 0, false},
      {"i", 2, true},  // the last value
  };
  for (const Case& c : cases) {
    auto [v, s] = parseSpeedValue(*tree, "d", c.option);
    EXPECT_EQ(v, c.value) << c.option;
    EXPECT_EQ(s.has_value(), c.ok) << c.option;
  }
}

TEST_F(SpeedRules, EnabledReplacesTheFirstSectionOnly) {
  // The arguments are the IP, MAC, display name, enabled flag, upload 5 and download 50. The first
  // .20 section, "handmade", is dropped along with its hand-written comment, and a named section
  // is appended holding download 50 and upload 5.
  ASSERT_TRUE(writeDeviceSpeedPolicyAt(Dir(), "192.168.1.20", "AA:BB:CC:DD:EE:01", "Tom's tv\\", true, 5, 50));
  EXPECT_EQ(Eqos(), R"(
config eqos
	option enabled '1'
	option download '100'

config device 'again'
	option ip '192.168.1.20'
	option download '1'

config device
	option ip '192.168.1.30'
	option upload '10abc'
	option download '99999999999999999999'

config device 'tessalune_speed_552354592821'
	option ip '192.168.1.20'
	option download '50'
	option upload '5'
	option comment 'Tom’s tv＼'

)");
  // The display name ending in "\" reads back.
  std::unique_ptr<uci::Tree> tree = uci::NewTree(Dir());
  ASSERT_TRUE(tree->LoadConfig("eqos", true));
  // The apostrophe and trailing backslash of the display name are stored as other characters.
  // Loading the value back must give exactly those bytes, which proves the section's quoting
  // survived.
  EXPECT_EQ(tree->GetLast("eqos", "tessalune_speed_552354592821", "comment").first, "Tom\xE2\x80\x99s tv\xEF\xBC\xBC");
  // The read now finds the duplicate left first.
  EXPECT_EQ(readDeviceSpeedPolicyAt(Dir(), "192.168.1.20")->Section, "again");
}

// Disabling removes only the first matching section and leaves the duplicate "again" behind.
TEST_F(SpeedRules, DisabledRemovesTheFirstSectionOnly) {
  ASSERT_TRUE(writeDeviceSpeedPolicyAt(Dir(), "192.168.1.20", "", "", false, 0, 0));
  const std::string after = Eqos();
  EXPECT_EQ(after.find("'handmade'"), std::string::npos);
  EXPECT_NE(after.find("'again'"), std::string::npos);
  // An address without a section: nothing changes, no error.
  ASSERT_TRUE(writeDeviceSpeedPolicyAt(Dir(), "192.168.1.99", "", "", false, 0, 0));
  EXPECT_EQ(Eqos(), after);
}

// Builds a request that carries only the speed part, with the limits in the order upload, then
// download.
DevicePolicyApplyRequest SpeedRequest(bool enabled, int64_t up, int64_t down) {
  return {.device_id = "d",
          .kind = "speed",
          .speed = DeviceSpeedPolicy{.enabled = enabled, .upload_speed = up, .download_speed = down}};
}

TEST_F(SpeedRules, BatchSeesEarlierChangesAndFailsWhole) {
  const std::string before = Eqos();
  // The second change carries an access part and no speed part, so the batch is refused as a whole
  // and the valid first change is not written.
  Status bad = writeDeviceSpeedPolicyBatchAt(
      Dir(), {{SpeedRequest(true, 1, 2), Current("", "192.168.1.40", "a")},
              {AccessRequest(false), Current("", "192.168.1.41", "b")}});  // no speed part
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid speed batch change");
  EXPECT_EQ(Eqos(), before);

  // .20 twice: the first change replaces "handmade", the second meets
  // "again" first (the new section stands last) and replaces that. .40 is
  // written and then lifted within the batch: the lift sees the section the
  // earlier change added. .30's unnamed section goes.
  ASSERT_TRUE(writeDeviceSpeedPolicyBatchAt(Dir(), {{SpeedRequest(true, 3, 4), Current("", "192.168.1.20", "first")},
                                                    {SpeedRequest(true, 5, 6), Current("", "192.168.1.20", "second")},
                                                    {SpeedRequest(true, 7, 8), Current("", "192.168.1.40", "x")},
                                                    {SpeedRequest(false, 0, 0), Current("", "192.168.1.40", "")},
                                                    {SpeedRequest(false, 0, 0), Current("", "192.168.1.30", "")}}));
  // Both .20 changes write under the same section name, so only one section survives, holding the
  // second change's values: upload 5, download 6, comment "second".
  const std::string after = Eqos();
  EXPECT_EQ(after, R"(
config eqos
	option enabled '1'
	option download '100'

config device 'tessalune_speed_552354592821'
	option ip '192.168.1.20'
	option download '6'
	option upload '5'
	option comment 'second'

)");

  // An empty batch commits the package unchanged.
  ASSERT_TRUE(writeDeviceSpeedPolicyBatchAt(Dir(), {}));
  EXPECT_EQ(Eqos(), after);
}

// The first generation's writer rebuilds the include whenever it touches
// block rules, so its unblock leaves no stale line.
TEST(FirstGenerationWriter, BlockRuleWritesKeepTheIncludeInLine) {
  tl::testing::TempDir dir;
  dir.Put("firewall", "\nconfig zone\n\toption name 'lan'\n");
  dir.Put("eqos", kEqos);
  SpeedLimitWriteInput block{.Action = "add", .IP = "192.168.1.50", .MAC = "AA:BB:CC:DD:EE:0A"};
  // An "add" plan writes the block rule into a firewall package that had only a zone, and it also
  // writes the include for that MAC.
  ASSERT_TRUE(applySpeedLimitPlanAt(dir.path(), BuildSpeedLimitWritePlan({}, {}, block)));
  EXPECT_EQ(dir.Read("tessalune-access.nft"), Line("aa:bb:cc:dd:ee:0a"));
  const std::string eqos = dir.Read("eqos");

  // The delete plan targets the firewall section named by blockSectionName for the same MAC, as a
  // rule match with an empty third field.
  SpeedLimitRuleMatch match{"firewall", blockSectionName("AA:BB:CC:DD:EE:0A"), "", "AA:BB:CC:DD:EE:0A"};
  ASSERT_TRUE(applySpeedLimitPlanAt(dir.path(), BuildSpeedLimitWritePlan({}, {match}, {.Action = "delete",
                                                                                       .MAC = "AA:BB:CC:DD:EE:0A"})));
  // After the unblock, the include is empty and the firewall holds only the zone plus the include
  // section, while eqos is unchanged because block plans touch only the firewall.
  EXPECT_EQ(dir.Read("tessalune-access.nft"), "");
  EXPECT_EQ(dir.Read("firewall"), "\nconfig zone\n\toption name 'lan'\n" + IncludeSection(dir.path()) + "\n");
  EXPECT_EQ(dir.Read("eqos"), eqos);
}

}  // namespace
}  // namespace tl::policystore
