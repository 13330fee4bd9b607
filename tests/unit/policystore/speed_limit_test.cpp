/*
 * Covers the policy store's speed-limit and device-block logic: the names given to generated
 * sections and rules, how comments are cleaned, how UCI rule sections become JSON items, and how
 * writes to the eqos and firewall packages are planned and applied. Pure helpers are called
 * directly. The StoreTest fixture writes both packages into a temporary directory and points the
 * UCI layer at it. Each Write reads the current matches, builds a plan from them and applies it,
 * so each later step in a test sees the files the earlier steps left. The last test merges block
 * and limit lists against a neighbour inventory and attaches hostnames by MAC.
 */
#include "policystore/speed_limit.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "json/json.h"
#include "json/record.h"
#include "uci/uci.h"

namespace tl::policystore {
namespace {

// A speed section name depends on the IP text exactly as passed. A block section name is the same
// for either letter case and for surrounding blanks, but differs between colon and dash
// separators. The blocked rule name upper-cases the MAC and strips colons only, so dashes stay.
TEST(SpeedLimitNames, SectionAndRuleNames) {
  EXPECT_EQ(speedSectionName("192.168.1.20"), "tessalune_speed_552354592821");
  EXPECT_NE(speedSectionName(" 192.168.1.20"), speedSectionName("192.168.1.20"));  // the IP exactly as given
  EXPECT_EQ(blockSectionName("AA:BB:CC:DD:EE:FF"), "tessalune_block_261900fb1113");
  EXPECT_EQ(blockSectionName(" aa:bb:cc:dd:ee:ff "), "tessalune_block_261900fb1113");
  EXPECT_EQ(blockSectionName("AA-BB-CC-DD-EE-FF"), "tessalune_block_4ede89a25193");
  EXPECT_EQ(buildBlockedRuleName("aa:bb:cc:dd:ee:ff"), "BL_AABBCCDDEEFF");
  EXPECT_EQ(buildBlockedRuleName("aa-bb-cc-dd-ee-ff"), "BL_AA-BB-CC-DD-EE-FF");

  // A valid MAC has six two-digit hex groups joined by one separator, colon or dash, used
  // throughout. Five groups, mixed separators, a non-hex digit, dotted form, a trailing quote and
  // shell text are all refused.
  EXPECT_TRUE(validSpeedLimitMAC("AA:BB:CC:DD:EE:0F"));
  EXPECT_TRUE(validSpeedLimitMAC("AA-BB-CC-DD-EE-0F"));
  for (const char* bad : {"", "AA:BB:CC:DD:EE", "AA:BB-CC:DD:EE:FF", "AA:BB:CC:DD:EE:FG", "AABB.CCDD.EEFF",
                          "AA:BB:CC:DD:EE:FF'", "';reboot;'"}) {
    EXPECT_FALSE(validSpeedLimitMAC(bad)) << bad;
  }
}

// Every row's output must also pass uci::ValueWritable, the empty result included.
TEST(SafeSpeedPolicyComment, Table) {
  const std::string seventy(70, 'x');
  // Seventy copies of a three-byte UTF-8 character, so the 64 code point cap cuts at byte 192, not
  // byte 64.
  const std::string sixty_four_cjk = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "客";
    return s;
  }();
  // The rows pin these rules down. An ASCII apostrophe becomes U+2019. Tabs, DEL and other
  // controls become blanks. Blanks at both ends, U+0085 included, are trimmed before trailing
  // backslashes are looked at. The text is cut to 64 code points, never splitting one. Each
  // trailing backslash becomes a fullwidth backslash, while inner ones stay.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  Tom's phone ", "Tom\xE2\x80\x99s phone"},
      {"a\tb\x7f" "c", "a b c"},
      {seventy, std::string(64, 'x')},
      {sixty_four_cjk, sixty_four_cjk.substr(0, 64 * 3)},  // code points, not bytes
      {"\xC2\x85trim me", "trim me"},                        // U+0085 is white space
      {"tv\\", "tv\xEF\xBC\xBC"},
      {"a\\b\\\\", "a\\b\xEF\xBC\xBC\xEF\xBC\xBC"},  // inner backslash stays
      {"tv\\\t", "tv\xEF\xBC\xBC"},                  // the control trimmed leaves a trailing backslash
      {"\x01 both ends \x1f", "both ends"},  // controls at the ends become blanks, then go
      {std::string(65, 'y'), std::string(64, 'y')},
      {std::string(63, 'y') + "\xE5\xAE\xA2\x01", std::string(63, 'y') + "\xE5\xAE\xA2"},  // 65 code points: the 64th kept whole
      {"'", "\xE2\x80\x99"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string got = safeSpeedPolicyComment(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_TRUE(uci::ValueWritable(got)) << c.in;
  }
}

// A block item is built only when the rule name starts with upper-case BL_, the target is REJECT
// and the MAC is non-blank after trimming. The MAC comes back trimmed and upper-cased, and the
// encoded item carries only enabled and mac.
TEST(BlockedDeviceRule, OnlyRejectRulesNamedBL) {
  auto [item, ok] = buildBlockedDeviceRule(" aa:bb:cc:dd:ee:ff ", "BL_x", "REJECT");
  ASSERT_TRUE(ok);
  EXPECT_EQ(item.mac, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(json::Encode(json::ToValue(item)).value(), R"({"enabled":true,"mac":"AA:BB:CC:DD:EE:FF"})");
  EXPECT_FALSE(buildBlockedDeviceRule(" ", "BL_x", "REJECT").second);
  EXPECT_FALSE(buildBlockedDeviceRule("aa", "bl_x", "REJECT").second);
  EXPECT_FALSE(buildBlockedDeviceRule("aa", "BL_x", "DROP").second);

  // With "x" as the third argument, the encoded item has no download field. Upload "10" is encoded
  // as a number, and networkAccess is true.
  LANCtrlSpeedLimitItem limit = buildSpeedLimitRule("192.168.1.20", "10", "x", "c");
  EXPECT_EQ(json::Encode(json::ToValue(limit)).value(),
            R"({"comment":"c","ip":"192.168.1.20","networkAccess":true,"uploadSpeed":10})");
  // The text "1 " with its trailing blank does not count as enabled, while "5" parses to an upload
  // of 5.
  SpeedLimitStatus st = buildSpeedLimitStatus(true, "1 ", "5", "");
  EXPECT_FALSE(st.Enabled);
  EXPECT_EQ(st.UploadSpeed, 5);
}

// For add with network access, the plan deletes the first eqos section whose ip equals the input
// IP and the firewall rule whose MAC matches regardless of case. It then adds a speed limit and no
// block rule.
TEST(BuildSpeedLimitWritePlan, MatchesAndAdds) {
  // The first eqos entry has neither ip nor mac; the next two share one IP.
  const std::vector<SpeedLimitRuleMatch> eqos = {{"eqos", "@device[0]", "", ""},
                                                 {"eqos", "other", "192.168.1.20", ""},
                                                 {"eqos", "later", "192.168.1.20", ""}};
  const std::vector<SpeedLimitRuleMatch> firewall = {{"firewall", "@rule[3]", "", "AA:BB:CC:DD:EE:FF"}};

  SpeedLimitWritePlan add = BuildSpeedLimitWritePlan(
      eqos, firewall, {.Action = "add", .IP = "192.168.1.20", .MAC = "aa:bb:cc:dd:ee:ff", .NetworkAccess = true});
  // Deletions list eqos matches first, then firewall ones.
  ASSERT_EQ(add.DeleteSections.size(), 2u);
  EXPECT_EQ(add.DeleteSections[0].SectionName, "other");  // the first only; later duplicates stay
  EXPECT_EQ(add.DeleteSections[1].SectionName, "@rule[3]");
  EXPECT_TRUE(add.AddSpeedLimit);
  EXPECT_FALSE(add.AddBlockRule);

  // An empty IP matches no section without "ip"; an unknown action only deletes.
  SpeedLimitWritePlan other = BuildSpeedLimitWritePlan(eqos, firewall, {.Action = "remove", .MAC = "AA:BB:CC:DD:EE:FF"});
  ASSERT_EQ(other.DeleteSections.size(), 1u);
  EXPECT_EQ(other.DeleteSections[0].Config, "firewall");
  EXPECT_FALSE(other.AddSpeedLimit || other.AddBlockRule);

  // A delete for an IP no section holds, with no MAC, yields a plan with nothing to do.
  EXPECT_TRUE(PlanIsEmpty(BuildSpeedLimitWritePlan(eqos, firewall, {.Action = "delete", .IP = "10.0.0.9"})));
}

// Starting eqos file: the global section, a device with a prefix as its ip and a single-host
// device, all unnamed.
constexpr const char* kEqosConfig =
    "config eqos\n\toption enabled '1'\n\toption upload '100'\n\toption download '500'\n\n"
    "config device\n\toption ip '192.168.1.0/24'\n\toption upload '1'\n\toption download '2'\n\n"
    "config device\n\toption ip '192.168.1.30'\n\toption upload '3'\n\toption download '4'\n\n";
// Starting firewall file: a zone, a BL_ rule whose MAC uses dots (not a valid speed-limit MAC) and
// an unrelated ACCEPT rule.
constexpr const char* kFirewallConfig =
    "config zone\n\toption name 'lan'\n\n"
    "config rule\n\toption name 'BL_AA.BB'\n\toption src_mac 'aa.bb.cc.dd.ee.ff'\n\toption target 'REJECT'\n\n"
    "config rule\n\toption name 'Allow-Ping'\n\toption target 'ACCEPT'\n\n";

// SetUp writes both packages and redirects UCI to the temporary directory. TearDown restores the
// default directory so that later tests read the usual location.
struct StoreTest : ::testing::Test {
  void SetUp() override {
    dir.Put("eqos", kEqosConfig);
    dir.Put("firewall", kFirewallConfig);
    uci::SetConfigDir(dir.path());
  }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  // Runs a full write: read the current matches, plan from them, apply the plan to the temporary
  // directory. A read error is returned before anything is written.
  Status Write(const SpeedLimitWriteInput& in) {
    Result<SpeedLimitRuleMatches> m = ReadRuleMatches();
    if (!m) return Fail(m.error());
    return applySpeedLimitPlanAt(dir.path(), BuildSpeedLimitWritePlan(m->eqos, m->firewall, in));
  }
  testing::TempDir dir;
};

// Three writes in sequence on the same files; each expectation relies on the state the previous
// write left.
TEST_F(StoreTest, GoldenFilesForLimitBlockAndDelete) {
  // A limit for a blocked device: the block goes, the limit is written.
  ASSERT_TRUE(Write({.Action = "add", .IP = "192.168.1.30", .MAC = "AA.BB.CC.DD.EE.FF", .NetworkAccess = true,
                     .UploadSpeed = 10, .DownloadSpeed = 50, .Comment = "Tom's\\"}));
  EXPECT_EQ(dir.Read("eqos"),
            "\nconfig eqos\n\toption enabled '1'\n\toption upload '100'\n\toption download '500'\n\n"
            "config device\n\toption ip '192.168.1.0/24'\n\toption upload '1'\n\toption download '2'\n\n"
            "config device '" + speedSectionName("192.168.1.30") +
                "'\n\toption ip '192.168.1.30'\n\toption download '50'\n\toption upload '10'\n"
                "\toption comment 'Tom\xE2\x80\x99s\xEF\xBC\xBC'\n\n");
  // Every write that touches block rules rebuilds the access include: its
  // section goes last, the file lists the blocked 6-byte MACs.
  const std::string include = "config include 'tessalune_access_prepend'\n\toption type 'nftables'\n\toption path '" +
                              dir.file("tessalune-access.nft") +
                              "'\n\toption position 'chain-prepend'\n\toption chain 'forward'\n\n";
  // The dotted-MAC BL_ rule is deleted because the input MAC matches it ignoring case. The include
  // section is appended last.
  EXPECT_EQ(dir.Read("firewall"),
            "\nconfig zone\n\toption name 'lan'\n\nconfig rule\n\toption name 'Allow-Ping'\n\toption target 'ACCEPT'\n\n" +
                include);
  // No blocked MAC is left, so the nft file is written empty.
  EXPECT_EQ(dir.Read("tessalune-access.nft"), "");

  // The same device blocked: the named limit goes, the rule is written.
  ASSERT_TRUE(Write({.Action = "modify", .IP = "192.168.1.30", .MAC = "AA:BB:CC:DD:EE:FF"}));
  // The modify without network access deletes the IP-named speed section and writes a REJECT rule
  // named from the MAC, in a section named by blockSectionName, ahead of the include.
  EXPECT_EQ(dir.Read("firewall"),
            "\nconfig zone\n\toption name 'lan'\n\nconfig rule\n\toption name 'Allow-Ping'\n\toption target 'ACCEPT'\n\n"
            "config rule 'tessalune_block_261900fb1113'\n\toption name 'BL_AABBCCDDEEFF'\n\toption src 'lan'\n"
            "\toption dest 'wan'\n\toption target 'REJECT'\n\toption proto 'all'\n"
            "\toption src_mac 'AA:BB:CC:DD:EE:FF'\n\n" +
                include);
  // One line per blocked MAC: lower-case in the match, upper-case in the nft comment.
  EXPECT_EQ(dir.Read("tessalune-access.nft"),
            "ether saddr aa:bb:cc:dd:ee:ff jump reject_to_wan comment \"Tessalune pause AA:BB:CC:DD:EE:FF\"\n");
  // Only the global section and the prefix device remain in eqos.
  EXPECT_EQ(uci::ReadConfig(dir.path(), "eqos")->Sections.size(), 2u);

  // Deleting by the listed "ip" of a hand-made prefix section and the block.
  ASSERT_TRUE(Write({.Action = "delete", .IP = "192.168.1.0/24", .MAC = "AA:BB:CC:DD:EE:FF"}));
  // Delete matches the prefix section by its literal ip text, leaving only the global section.
  EXPECT_EQ(dir.Read("eqos"),
            "\nconfig eqos\n\toption enabled '1'\n\toption upload '100'\n\toption download '500'\n\n");
  // Zone, Allow-Ping and the include remain once the block rule is gone.
  EXPECT_EQ(uci::ReadConfig(dir.path(), "firewall")->Sections.size(), 3u);
  EXPECT_EQ(dir.Read("tessalune-access.nft"), "");
}

TEST_F(StoreTest, UnnamedSectionsDeletedByResolvedPosition) {
  // Two unnamed sections in one package: deleting @device[1] must not take
  // the section that moves into its place.
  dir.Put("eqos",
          "config eqos\n\nconfig device\n\toption ip '10.0.0.1'\n\nconfig device\n\toption ip '10.0.0.2'\n\n"
          "config device\n\toption ip '10.0.0.3'\n\n");
  // Deleting the middle of three unnamed device sections must leave exactly the first and the
  // third, in order.
  ASSERT_TRUE(Write({.Action = "delete", .IP = "10.0.0.2"}));
  Result<SpeedLimitRuleLists> lists = ReadRuleLists();
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->limits.size(), 2u);
  EXPECT_EQ(lists->limits[0].ip, "10.0.0.1");
  EXPECT_EQ(lists->limits[1].ip, "10.0.0.3");
}

// On the starting files, block items keep the stored MAC upper-cased, dots included. Limits
// include the prefix section. Status reads enabled and download from the global eqos section.
TEST_F(StoreTest, ReadersAndErrors) {
  Result<SpeedLimitRuleLists> lists = ReadRuleLists();
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->blocks.size(), 1u);
  EXPECT_EQ(lists->blocks[0].mac, "AA.BB.CC.DD.EE.FF");
  ASSERT_EQ(lists->limits.size(), 2u);
  EXPECT_EQ(lists->limits[0].ip, "192.168.1.0/24");
  SpeedLimitStatus st = ReadSpeedLimitStatus(true);
  EXPECT_TRUE(st.Enabled && st.Installed);
  EXPECT_EQ(st.DownloadSpeed, 500);

  // A plan naming another package changes nothing.
  SpeedLimitWritePlan bad{.DeleteSections = {{"network", "lan", "", ""}}, .AddSpeedLimit = true};
  bad.Input.IP = "10.0.0.1";
  EXPECT_EQ(applySpeedLimitPlanAt(dir.path(), bad).error().text(), "unsupported speed policy config");
  EXPECT_EQ(dir.Read("eqos"), kEqosConfig);

  // A package never loaded and missing on disk cannot be read.
  std::filesystem::remove(dir.file("eqos"));
  uci::SetConfigDir(dir.path());
  // Each reader reports the missing package in its own words, while the status reader returns a
  // status that is not enabled instead of an error.
  EXPECT_EQ(ReadRuleMatches().error().text(), "fetch eqos device failed");
  EXPECT_EQ(ReadRuleLists().error().text(), "eqos device section not found");
  EXPECT_FALSE(ReadSpeedLimitStatus(false).Enabled);
}

// The inventory indexes neighbours that have an IPv4 address by MAC. The one without an IPv4
// address is left out, so its block is dropped from the merge.
TEST(MergeSpeedLimitedDevices, NeighbourCases) {
  LanSpeedLimitedDeviceInventorySnapshot inv = buildLanSpeedLimitedDeviceInventory({
      {.ipv4addr = "192.168.1.10", .mac = "AA:AA:AA:AA:AA:01"},
      {.ipv4addr = "192.168.1.11", .mac = "aa:aa:aa:aa:aa:02"},
      {.ipv4addr = "", .mac = "AA:AA:AA:AA:AA:03"},  // no IPv4: not indexed
  });
  auto block = [](std::string mac) { return LANCtrlSpeedLimitItem{.enabled = true, .mac = std::move(mac)}; };
  auto limit = [](std::string ip) { return buildSpeedLimitRule(ip, "1", "2", ""); };
  // Limits come first, in their order. A block whose neighbour's IP carries a limit is folded into
  // that limit, which gets the MAC and loses network access. Other blocks appear only for
  // neighbours present with an IPv4 address, carrying that IP, with duplicates kept; MACs match
  // regardless of case.
  std::vector<LANCtrlSpeedLimitItem> out = mergeLanSpeedLimitedDeviceLists(
      {block("aa:aa:aa:aa:aa:01"), block("AA:AA:AA:AA:AA:02"), block("AA:AA:AA:AA:AA:02"),
       block("AA:AA:AA:AA:AA:03"), block("AA:AA:AA:AA:AA:09")},
      {limit("192.168.1.10"), limit("192.168.1.99")}, inv);
  ASSERT_EQ(out.size(), 4u);
  // The limit of a blocked neighbour: once, with its MAC, without access.
  EXPECT_EQ(out[0].ip, "192.168.1.10");
  EXPECT_EQ(out[0].mac, "AA:AA:AA:AA:AA:01");
  EXPECT_FALSE(out[0].networkAccess);
  // A limit no neighbour has: no MAC.
  EXPECT_EQ(out[1].mac, "");
  EXPECT_TRUE(out[1].networkAccess);
  // Two blocks of a present neighbour are both listed; absent MACs are not.
  EXPECT_EQ(out[2].mac, "AA:AA:AA:AA:AA:02");
  EXPECT_EQ(out[2].ip, "192.168.1.11");
  EXPECT_EQ(out[3].mac, "AA:AA:AA:AA:AA:02");

  // Hostnames are attached by MAC; an entry whose MAC is empty or not in the map gets none.
  attachLanSpeedLimitedHostnames(out, {{"AA:AA:AA:AA:AA:01", "tv"}});
  EXPECT_EQ(out[0].hostname, "tv");
  EXPECT_EQ(out[1].hostname, "");
}

}  // namespace
}  // namespace tl::policystore
