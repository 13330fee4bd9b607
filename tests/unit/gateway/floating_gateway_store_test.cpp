// The floating gateway store on the simulated router: package "skavel" in
// the sandbox's /etc/config, its init script a recorder, `ip` the real one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "gateway/floating_gateway.h"
#include "gateway/floating_gateway_store.h"
#include "net/address.h"
#include "sandbox/client/sandbox.h"
#include "sandbox/client/sandbox_runner.h"
#include "uci/uci.h"

namespace tl::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using sandbox::Sandbox;
using sandbox::SandboxRunner;

// Path of the package's UCI file inside the sandbox; the tests read, write and stat it through the
// sandbox, which maps it to a host path.
constexpr const char* kSkavel = "/etc/config/skavel";
// The init script that the sandbox records calls to; InitCalls reduces those calls to their first
// arguments, such as "reload" and "running".
constexpr const char* kInit = "/etc/init.d/skavel";

// Another option of "main" and another section, which a write keeps.
constexpr const char* kStored =
    "\nconfig skavel 'main'\n"
    "\toption enabled '0'\n"
    "\toption role 'main'\n"
    "\toption set_ip '192.168.100.2'\n"
    "\tlist check_ip '192.168.100.1'\n"
    "\toption interface 'lan'\n"
    "\nconfig notify 'mail'\n"
    "\toption to 'ops@example.com'\n";

// Each test gets a fresh sandbox, a command runner opened on it, and a store built over that
// runner, with UCI redirected to the sandbox's config directory.
class FloatingGatewayStoreSandbox : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }
  // Order matters: the runner needs the sandbox and the store needs the runner, so each is built
  // only after the one before succeeded; a failed ASSERT_TRUE returns from Start and leaves the
  // later members null.
  void Start(sandbox::SandboxOptions opts) {
    auto sb = Sandbox::Create(std::move(opts));
    ASSERT_TRUE(sb.has_value()) << sb.error().what();
    sb_ = std::make_unique<Sandbox>(std::move(*sb));
    auto runner = SandboxRunner::Open(*sb_);
    ASSERT_TRUE(runner.has_value()) << runner.error().what();
    runner_ = std::move(*runner);
    // Every uci read and write now goes to the sandbox's config directory; TearDown puts the
    // default back so later tests don't use a path whose sandbox is gone.
    uci::SetConfigDir(sb_->HostPath("/etc/config").string());
    floatingGatewayStoreDeps deps;
    deps.runner = runner_;
    // The installed check always answers true, so these tests never reach the not-installed path.
    deps.installed = []() -> Result<bool> { return true; };
    deps.prefixes = [](const Context&) -> Result<std::vector<devices::IPPrefix>> {
      return std::vector<devices::IPPrefix>{*devices::MakeIPPrefix(*net::ParseIPAddress("192.168.100.1"), 24)};
    };
    store_ = NewSystemFloatingGatewayStore(std::move(deps));
  }
  // Releases in reverse build order: the store holds the runner and the runner works on the
  // sandbox. Only then is the uci directory reset.
  void TearDown() override {
    store_.reset();
    runner_.reset();
    sb_.reset();
    uci::SetConfigDir(std::string(uci::kDefaultConfigDir));
  }

  // First argument of each recorded call to kInit, in call order; if Calls() fails, the test fails
  // and the list is empty.
  std::vector<std::string> InitCalls() {
    auto calls = sb_->Calls();
    EXPECT_TRUE(calls.has_value());
    if (!calls) return {};
    return sandbox::FirstArgsOf(*calls, kInit);
  }
  // Permission bits of the stored file as the host sees them, masked to 0777, so a restore can be
  // checked for keeping the old mode, for example 0640.
  unsigned Mode() {
    struct stat st {};
    EXPECT_EQ(::stat(sb_->HostPath(kSkavel).c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<Sandbox> sb_;
  std::shared_ptr<ports::CommandRunner> runner_;
  std::shared_ptr<floatingGatewayStore> store_;
};

// Apply rewrites only the six options it manages in section 'main'. Per the expected text, the
// unmanaged 'interface' stays first and the managed options follow in a fixed order. "takeover" is
// stored as 'fallback', peers are sorted (.1 before .3) and written as list entries, a time-out of
// 0 becomes 5, and the 'notify' section survives.
TEST_F(FloatingGatewayStoreSandbox, WritesTheSixOptionsAndKeepsTheRest) {
  ASSERT_TRUE(sb_->WriteFile(kSkavel, kStored).has_value());
  // Normalizing before Apply means the store receives sorted peers and a time-out of 5; the later
  // Read must return this same normalized value for the equality check to hold.
  FloatingGatewayConfig on = normalizedFloatingConfig(
      {.enabled = true, .role = "takeover", .virtualIP = "192.168.100.20", .peerIPs = {"192.168.100.3", "192.168.100.1"},
       .healthURL = "https://example.com/up", .healthTimeoutSec = 0});
  ASSERT_TRUE(store_->Apply(ctx_, on).has_value());
  EXPECT_EQ(*sb_->ReadFile(kSkavel),
            "\nconfig skavel 'main'\n"
            "\toption interface 'lan'\n"
            "\toption enabled '1'\n"
            "\toption role 'fallback'\n"
            "\toption set_ip '192.168.100.20'\n"
            "\tlist check_ip '192.168.100.1'\n"
            "\tlist check_ip '192.168.100.3'\n"
            "\toption check_url 'https://example.com/up'\n"
            "\toption check_url_timeout '5'\n"
            "\nconfig notify 'mail'\n"
            "\toption to 'ops@example.com'\n\n");
  // Enabled: the reload, then one running check.
  EXPECT_THAT(InitCalls(), ElementsAre("reload", "running"));

  // Read sees what was written, with the version of the bytes.
  auto snap = store_->Read(ctx_);
  // The version is the SHA-256 hex of the whole file's bytes, so any byte change gives a new
  // version, even one outside the managed options.
  ASSERT_TRUE(snap.has_value()) << snap.error().what();
  // Equality holds only because 'fallback' is read back as "takeover" and the list entries come
  // back in the order they were written.
  EXPECT_EQ(snap->Config, on);
  EXPECT_EQ(snap->Version, Sha256Hex(*sb_->ReadFile(kSkavel)));
  EXPECT_TRUE(snap->Running);  // the recorder answers 0

  // Disabling with one peer: still a list; no running check.
  ASSERT_TRUE(sb_->ClearCalls().has_value());
  // An empty virtualIP and an empty healthURL remove set_ip and check_url from the file. The
  // single peer is still written as a list entry, and "preferred" is stored as 'main'.
  FloatingGatewayConfig off = normalizedFloatingConfig(
      {.enabled = false, .role = "preferred", .virtualIP = "", .peerIPs = {"192.168.100.1"}, .healthURL = "",
       .healthTimeoutSec = 12});
  ASSERT_TRUE(store_->Apply(ctx_, off).has_value());
  EXPECT_EQ(*sb_->ReadFile(kSkavel),
            "\nconfig skavel 'main'\n"
            "\toption interface 'lan'\n"
            "\toption enabled '0'\n"
            "\toption role 'main'\n"
            "\tlist check_ip '192.168.100.1'\n"
            "\toption check_url_timeout '12'\n"
            "\nconfig notify 'mail'\n"
            "\toption to 'ops@example.com'\n\n");
  // With the gateway disabled, the only init call is the reload; no "running" query follows.
  EXPECT_THAT(InitCalls(), ElementsAre("reload"));
}

TEST_F(FloatingGatewayStoreSandbox, ReadsStoredValues) {
  ASSERT_TRUE(sb_->WriteFile(kSkavel, "config skavel 'main'\n"
                                      "\toption enabled '1'\n"
                                      "\toption role 'Main'\n"
                                      "\toption set_ip ' 192.168.100.20/24'\n"
                                      "\toption check_ip '192.168.100.9'\n"
                                      "\toption check_url_timeout 'abc'\n")
                  .has_value());
  // The script answers status 1 to "running", so the snapshot reports the service as not running.
  ASSERT_TRUE(sb_->SetAnswer(kInit, "running", 1).has_value());
  auto snap = store_->Read(ctx_);
  ASSERT_TRUE(snap.has_value()) << snap.error().what();
  EXPECT_TRUE(snap->Config.enabled);
  EXPECT_EQ(snap->Config.role, "");  // only "main" and "fallback" name roles
  EXPECT_EQ(snap->Config.virtualIP, "192.168.100.20");
  EXPECT_THAT(snap->Config.peerIPs, ElementsAre("192.168.100.9"));  // the first generation's plain option
  EXPECT_EQ(snap->Config.healthTimeoutSec, 5);
  EXPECT_FALSE(snap->Running);
  EXPECT_EQ(snap->Prefixes.size(), 1u);
}

// After the write, a failing reload makes the store put the previous bytes back and reload again.
// The mode check shows the old file's permission bits 0640 survive the restore.
TEST_F(FloatingGatewayStoreSandbox, AFailedReloadPutsTheFileBackThroughARename) {
  ASSERT_TRUE(sb_->WriteFile(kSkavel, kStored, 0640).has_value());
  // The first reload fails, the restore's succeeds.
  ASSERT_TRUE(sb_->QueueStatuses(kInit, "reload", {1}).has_value());
  ASSERT_TRUE(sb_->SetAnswer(kInit, "reload", 0, "skavel: bad address\n").has_value());
  Status s = store_->Apply(ctx_, normalizedFloatingConfig({.enabled = true, .role = "preferred",
                                                           .virtualIP = "192.168.100.20"}));
  ASSERT_FALSE(s.has_value());
  // The error reads as the step, the trimmed command output, then the exit status.
  EXPECT_EQ(s.error().text(), "reload floating gateway: skavel: bad address: exit status 1");
  EXPECT_EQ(*sb_->ReadFile(kSkavel), kStored);
  EXPECT_EQ(Mode(), 0640u);
  EXPECT_THAT(InitCalls(), ElementsAre("reload", "reload"));

  // A restore that cannot reload either says so after the cause.
  ASSERT_TRUE(sb_->ClearCalls().has_value());
  // Now every reload exits 1, so both the reload after the write and the restore's reload fail.
  // The message joins the cause and the restore failure with "; rollback failed: ", and the file
  // is still back at kStored.
  ASSERT_TRUE(sb_->SetAnswer(kInit, "reload", 1, "down\n").has_value());
  s = store_->Apply(ctx_, normalizedFloatingConfig({.enabled = false}));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(),
            "reload floating gateway: down: exit status 1; rollback failed: restore service: down: exit status 1");
  EXPECT_EQ(*sb_->ReadFile(kSkavel), kStored);
}

// With no file, Read reports an empty version and the default configuration. Apply then fails at
// the write step, the file stays absent, and the init script still sees exactly one reload.
TEST_F(FloatingGatewayStoreSandbox, NoFileIsNoWriteAndStaysAbsent) {
  ASSERT_TRUE(sb_->RemoveFile(kSkavel).has_value());
  auto snap = store_->Read(ctx_);
  ASSERT_TRUE(snap.has_value()) << snap.error().what();
  EXPECT_EQ(snap->Version, "");
  EXPECT_EQ(snap->Config, defaultFloatingGatewayConfig());
  ASSERT_TRUE(sb_->ClearCalls().has_value());
  Status s = store_->Apply(ctx_, normalizedFloatingConfig({.enabled = true, .role = "preferred",
                                                           .virtualIP = "192.168.100.20"}));
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().text(), StartsWith("write floating gateway configuration: "));
  EXPECT_FALSE(sb_->ReadFile(kSkavel).has_value());
  EXPECT_THAT(InitCalls(), ElementsAre("reload"));
}

TEST(FloatingGatewayRuntime, LocalHolderFromTheRealIpTool) {
  auto sb = Sandbox::Create({.fixtures = {"router"}, .net = true});
  ASSERT_TRUE(sb.has_value()) << sb.error().what();
  auto runner = SandboxRunner::Open(*sb);
  ASSERT_TRUE(runner.has_value()) << runner.error().what();
  Context ctx = Context::Background();
  auto added = (*runner)->Batch(ctx, {"ip addr add 192.168.100.20/24 dev br-lan"});
  ASSERT_TRUE(added.status) << added.err;
  floatingGatewayRuntime held = readFloatingGatewayRuntime(ctx, **runner, "192.168.100.20");
  EXPECT_TRUE(held.LocalHolder);
  EXPECT_TRUE(held.Running);
  EXPECT_FALSE(readFloatingGatewayRuntime(ctx, **runner, "192.168.100.2").LocalHolder);
  EXPECT_FALSE(readFloatingGatewayRuntime(ctx, **runner, "").LocalHolder);
}

// UsedIPs takes every IPv4 current address in list order, offline devices included, and skips the
// IPv6 one. PeerHolder needs an online device showing the address while this router does not hold
// it.
TEST(FloatingGatewayInventory, PeerHolderAndAddressesInUse) {
  auto item = [](bool online, std::vector<devices::DeviceInventoryAddress> current) {
    devices::DeviceInventoryItem d;
    d.online = online;
    d.addresses.current = std::move(current);
    return d;
  };
  devices::DeviceInventoryResponse inv;
  inv.result.emplace().devices = {item(false, {{4, "192.168.1.20", true}}), item(true, {{6, "fd00::20", true}}),
                                  item(true, {{4, "192.168.1.7", true}})};
  // An offline device's address is in use but makes no peer holder.
  floatingInventoryView v = floatingInventoryFacts(inv, "192.168.1.20", false);
  EXPECT_FALSE(v.PeerHolder);
  EXPECT_THAT(v.UsedIPs, ElementsAre("192.168.1.20", "192.168.1.7"));
  EXPECT_TRUE(floatingInventoryFacts(inv, "192.168.1.7", false).PeerHolder);
  // This router holding it, the peer does not.
  EXPECT_FALSE(floatingInventoryFacts(inv, "192.168.1.7", true).PeerHolder);
  // Stored values as package "skavel" spells them.
  EXPECT_EQ(floatingRoleFromUCI("fallback"), "takeover");
  EXPECT_EQ(floatingRoleFromUCI("backup"), "");
  EXPECT_EQ(floatingRoleToUCI("preferred"), "main");
  EXPECT_EQ(floatingRoleToUCI("other"), "");
  // Only a positive integer is kept: 0, negatives and non-numeric text all fall back to 5.
  for (auto [text, want] : std::vector<std::pair<std::string, int64_t>>{{"0", 5}, {"-3", 5}, {"abc", 5}, {"12", 12}}) {
    EXPECT_EQ(floatingTimeoutFromUCI(text), want) << text;
  }
  EXPECT_FALSE(floatingAddressShown("    inet 192.168.1.20/24 brd", "192.168.1.2"));
}

}  // namespace
}  // namespace tl::gateway
