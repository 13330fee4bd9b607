#include "exec/uci_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "uci/uci.h"
#include "unit/exec/standins.h"

namespace tl::exec {
namespace {

using tl::exec::testing::WriteFile;

class UciAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config directory is global state, so TearDown must put it back or later suites would
    // read the scratch directory.
    uci::SetConfigDir(s_.dir().string());
    // One dnsmasq section with a two-value list and an empty option, then a named host and an
    // unnamed host.
    WriteFile(s_.dir() / "dhcp",
              "config dnsmasq\n"
              "\tlist server '1.1.1.1'\n"
              "\tlist server '8.8.8.8'\n"
              "\toption empty ''\n"
              "config host 'tessalune_aa'\n"
              "\toption mac 'aa'\n"
              "config host\n"
              "\toption mac 'bb'\n");
  }
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }
  testing::StandIns s_;
};

TEST_F(UciAccessTest, HaveUciSection) {
  EXPECT_TRUE(haveUciSection("dhcp", "host", "tessalune_aa"));
  // Host selectors count every host section, named or not, so the named one is @host[0] and the
  // unnamed one is @host[1].
  EXPECT_TRUE(haveUciSection("dhcp", "host", "@host[1]"));  // unnamed ones go by their selector
  EXPECT_FALSE(haveUciSection("dhcp", "host", "tessalune_a"));
  // A matching name under another section type does not count.
  EXPECT_FALSE(haveUciSection("dhcp", "dnsmasq", "tessalune_aa"));
  EXPECT_FALSE(haveUciSection("dhcp", "nosuchtype", "x"));
  EXPECT_FALSE(haveUciSection("missing", "host", "tessalune_aa"));
}

TEST_F(UciAccessTest, ListOption) {
  EXPECT_EQ(ListOption("dhcp", "@dnsmasq[0]", "server"), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(ListOption("dhcp", "tessalune_aa", "mac"), (std::vector<std::string>{"aa"}));
  EXPECT_TRUE(ListOption("dhcp", "@dnsmasq[0]", "nosuch").empty());
  EXPECT_TRUE(ListOption("dhcp", "nosuch", "server").empty());
  // A missing package, section or option each gives an empty list, not an error.
  EXPECT_TRUE(ListOption("missing", "a", "b").empty());

  // Every call re-reads the file.
  WriteFile(s_.dir() / "dhcp", "config dnsmasq\n\tlist server '9.9.9.9'\n");
  EXPECT_EQ(ListOption("dhcp", "@dnsmasq[0]", "server"), (std::vector<std::string>{"9.9.9.9"}));
}

TEST_F(UciAccessTest, ListOptionStepsAreReplaceable) {
  // The replacement is held in `load`. The test checks that ListOption asks for a forced load and
  // turns a failed load into an empty list.
  auto load = ListOptionLoad.Replace([](std::string_view, bool force) -> Status {
    EXPECT_TRUE(force);
    return Fail("boom");
  });
  EXPECT_TRUE(ListOption("dhcp", "@dnsmasq[0]", "server").empty());
  auto ok = ListOptionLoad.Replace([](std::string_view, bool) { return Ok(); });
  // Get echoes its arguments, so the result shows that ListOption passes package, section and
  // option in that order and returns get's list unchanged.
  auto get = ListOptionGet.Replace([](std::string_view p, std::string_view s, std::string_view o) {
    return std::pair{std::vector<std::string>{std::string(p), std::string(s), std::string(o)}, true};
  });
  EXPECT_EQ(ListOption("a", "b", "c"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tl::exec
