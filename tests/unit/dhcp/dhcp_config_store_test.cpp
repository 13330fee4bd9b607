/*
 * Tests the DhcpConfigStore made by NewDhcpConfigStore over a fake UCI writer and a fake command
 * runner. Gateway changes run uci command lines through the runner, while tag changes go to the
 * writer as batch lines. Each change is bracketed by the lock, commit and unlock events the writer
 * records. SetUp needs InitPatterns to succeed and points uci at the temporary directory so the
 * store reads the test's files. TearDown restores the default directory.
 */
#include "dhcp/dhcp_config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/patterns.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "uci/uci.h"

namespace tl::dhcp {
namespace {

using ::testing::ElementsAre;

struct StoreTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(InitPatterns());
    uci::SetConfigDir(dir.path());
  }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  testing::TempDir dir;
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  // Members initialize in declaration order, so both fakes exist before the store is built from
  // them.
  std::shared_ptr<DhcpConfigStore> store = NewDhcpConfigStore(uci, runner);
};

TEST_F(StoreTest, GatewayLinesUnderTheLock) {
  const LanStatusSnapshot lan{"192.168.1.1", "", false};
  ASSERT_TRUE(store->ApplyGatewayConfig(Context::Background(), {true, "10.0.0.2"}, lan));
  // A gateway equal to the LAN address clears ignore and the options and commits, with no add_list
  // lines.
  ASSERT_TRUE(store->ApplyGatewayConfig(Context::Background(), {true, "192.168.1.1"}, lan));
  // Disabling deletes the options and sets ignore=1.
  ASSERT_TRUE(store->ApplyGatewayConfig(Context::Background(), {false, ""}, lan));
  // The first change commits the deletions before the add_list lines; the same address serves
  // option 3 and option 6.
  EXPECT_THAT(runner->Calls(),
              ElementsAre("uci del dhcp.lan.ignore\nuci del dhcp.lan.dhcp_option\nuci commit dhcp\n"
                          "uci add_list dhcp.lan.dhcp_option='3,10.0.0.2'\nuci add_list dhcp.lan.dhcp_option='6,10.0.0.2'",
                          "uci del dhcp.lan.ignore\nuci del dhcp.lan.dhcp_option\nuci commit dhcp",
                          "uci del dhcp.lan.dhcp_option\nuci set dhcp.lan.ignore=1"));
  EXPECT_THAT(uci->Events(), ElementsAre("lock dhcp", "commit dhcp", "unlock dhcp", "lock dhcp", "commit dhcp",
                                         "unlock dhcp", "lock dhcp", "commit dhcp", "unlock dhcp"));
  // IPv6 and mapped gateways are refused before anything runs.
  for (const char* bad : {"fd00::1", "::ffff:10.0.0.2", "10.0.0.300"}) {
    Status s = store->ApplyGatewayConfig(Context::Background(), {true, bad}, lan);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "dhcp gateway is not a valid IP address");
  }
  // Still three calls: the invalid addresses were refused without running anything.
  EXPECT_EQ(runner->Calls().size(), 3u);
}

// Bound hosts go with a modified or deleted tag, named and unnamed, from the
// back of the file, so no deletion shifts the position of the next.
TEST_F(StoreTest, TagLinesDeleteBoundHostsFromTheBack) {
  // Five host sections, indices 0 to 4. Those tagged guest are 0, 'pc' at 1, 'odd name' at 3, and
  // 4.
  dir.Put("dhcp",
          "config host\n\toption tag 'guest'\n\n"
          "config host 'pc'\n\toption tag 'guest'\n\n"
          "config host\n\toption tag 'other'\n\n"
          "config host 'odd name'\n\toption tag 'guest'\n\n"
          "config host\n\toption tag 'guest'\n");
  ASSERT_TRUE(store->ApplyTagConfig(Context::Background(),
                                    {"modify", "guest", "$(reboot) `id`", {"3,10.0.0.2", "6,1.1.1.1"}}));
  // Named hosts are deleted by name, except 'odd name', which goes by its index @host[3]. The
  // shell-like title is passed inside single quotes untouched.
  EXPECT_THAT(uci->Events(),
              ElementsAre("lock dhcp", "batch del dhcp.guest", "batch set dhcp.guest=tag",
                          "batch set dhcp.guest.tag_title='$(reboot) `id`'",
                          "batch add_list dhcp.guest.dhcp_option='3,10.0.0.2'",
                          "batch add_list dhcp.guest.dhcp_option='6,1.1.1.1'", "batch del dhcp.@host[4]",
                          "batch del dhcp.@host[3]", "batch del dhcp.pc", "batch del dhcp.@host[0]", "commit dhcp",
                          "commit dnsmasq", "unlock dhcp"));
  // An add removes nothing, even with a host bound to the tag.
  EXPECT_THAT(buildDhcpTagCommands({"add", "g", "G", {"3,10.0.0.2"}}, {{"pc", "g"}}),
              ElementsAre("set dhcp.g=tag", "set dhcp.g.tag_title='G'", "add_list dhcp.g.dhcp_option='3,10.0.0.2'"));
  // A delete removes only hosts bound to that tag; @host[1], bound to h, stays.
  EXPECT_THAT(buildDhcpTagCommands({"delete", "g", "", {}}, {{"pc", "g"}, {"@host[1]", "h"}}),
              ElementsAre("del dhcp.g", "del dhcp.pc"));
}

}  // namespace
}  // namespace tl::dhcp
