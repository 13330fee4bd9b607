// The device policy store's snapshots and restores on the simulated router,
// where the files they take are the router's own fixed /etc/config paths.
// The store has no route of its own, so each case runs this very program
// inside a sandbox (the "PolicyStoreInSandbox" half, skipped anywhere else) and the host
// half checks the commands the restore ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result_matchers.h"
#include "core/atomic_file.h"
#include "core/context.h"
#include "core/read_file.h"
#include "devicepolicy/device_policy_store.h"
#include "e2e/inner_case.h"
#include "policystore/device_restriction.h"
#include "sandbox/client/sandbox.h"

namespace tl::devicepolicy {
// A namespace of the file's own: the end-to-end files compile in batches.
namespace device_policy_store_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tl::testing::ErrorIs;
using tl::testing::IsOk;

bool IsPolicyStoreInner() { return e2e::InnerHalf("TL_POLICY_STORE_INNER"); }

// No inventory, no rate-limit module, the system's command runner.
systemDevicePolicyStore Store() { return systemDevicePolicyStore(nullptr, nullptr, DevicePolicyLanServices{}); }

const systemDevicePolicyBackup& Files(const Result<std::shared_ptr<const devicePolicyBackup>>& b) {
  static const systemDevicePolicyBackup none;
  if (!b) return none;
  const auto* s = dynamic_cast<const systemDevicePolicyBackup*>(b->get());
  return s ? *s : none;
}

// ---- the halves that run inside the router ----

// The firewall and the include that did not exist: the write adds both, the
// restore puts the firewall back and removes the include.
TEST(PolicyStoreInSandbox, AccessSnapshotRestored) {
  if (!IsPolicyStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  auto store = Store();
  const std::string before = ReadFile("/etc/config/firewall").value_or("");
  auto backup = store.Backup(Context::Background(), "access", {});
  ASSERT_TRUE(backup) << backup.error().text();
  const systemDevicePolicyBackup& b = Files(backup);
  ASSERT_EQ(b.Files.size(), 2u);
  EXPECT_EQ(b.Files[0].Path, "/etc/config/firewall");
  EXPECT_TRUE(b.Files[0].Exists);
  EXPECT_EQ(b.Files[1].Path, "/etc/config/tessalune-access.nft");
  EXPECT_FALSE(b.Files[1].Exists);

  ASSERT_THAT(policystore::writeDeviceAccessPolicyAt("/etc/config", "AA:BB:CC:DD:EE:01", false), IsOk());
  ASSERT_TRUE(std::filesystem::exists("/etc/config/tessalune-access.nft"));
  ASSERT_THAT(store.Restore(Context::Background(), backup->get()), IsOk());
  EXPECT_EQ(ReadFile("/etc/config/firewall").value_or(""), before);
  EXPECT_FALSE(std::filesystem::exists("/etc/config/tessalune-access.nft"));
}

// Without /etc/init.d/eqos only the reload runs.
TEST(PolicyStoreInSandbox, SpeedSnapshotRestored) {
  if (!IsPolicyStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  ASSERT_FALSE(std::filesystem::exists("/etc/init.d/eqos"));
  auto store = Store();
  const std::string before = ReadFile("/etc/config/eqos").value_or("");
  auto backup = store.Backup(Context::Background(), "speed", {});
  ASSERT_TRUE(backup) << backup.error().text();
  ASSERT_EQ(Files(backup).Files.size(), 1u);
  EXPECT_EQ(Files(backup).Files[0].Path, "/etc/config/eqos");
  ASSERT_THAT(policystore::writeDeviceSpeedPolicyAt("/etc/config", "192.168.100.101", "AA:BB:CC:DD:EE:01", "Phone",
                                                    true, 5, 10),
              IsOk());
  ASSERT_NE(ReadFile("/etc/config/eqos").value_or(""), before);
  ASSERT_THAT(store.Restore(Context::Background(), backup->get()), IsOk());
  EXPECT_EQ(ReadFile("/etc/config/eqos").value_or(""), before);
}

// The dhcp file is back, but the failed reload is the restore's error.
TEST(PolicyStoreInSandbox, FailingReloadFailsTheRestore) {
  if (!IsPolicyStoreInner()) GTEST_SKIP() << "runs inside the simulated router";
  auto store = Store();
  const std::string before = ReadFile("/etc/config/dhcp").value_or("");
  auto backup = store.Backup(Context::Background(), "static", {});
  ASSERT_TRUE(backup) << backup.error().text();
  ASSERT_EQ(Files(backup).Files.size(), 1u);
  EXPECT_EQ(Files(backup).Files[0].Path, "/etc/config/dhcp");
  ASSERT_THAT(WriteFileAtomic("/etc/config/dhcp", "changed\n"), IsOk());
  EXPECT_THAT(store.Restore(Context::Background(), backup->get()), ErrorIs("restore policy services: exit status 1"));
  EXPECT_EQ(ReadFile("/etc/config/dhcp").value_or(""), before);
}

// ---- the host halves ----

class PolicyStoreSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sb = sandbox::Sandbox::Create({.fixtures = {"router"}, .net = false, .env = {"TL_POLICY_STORE_INNER=1"}});
    ASSERT_TRUE(sb) << sb.error().text();
    sb_.emplace(std::move(*sb));
  }
  // Runs the inner case of the same name inside the router and answers the
  // commands it ran, as "program arguments".
  std::vector<std::string> RunInside(const std::string& name) {
    EXPECT_TRUE(sb_->ClearCalls());
    e2e::RunInnerCase(*sb_, "PolicyStoreInSandbox", name);
    if (::testing::Test::HasFatalFailure()) return {};
    std::vector<std::string> ran;
    for (const auto& c : sb_->Calls().value_or(std::vector<sandbox::RecordedCall>{})) {
      ran.push_back(sandbox::CallLine(c));
    }
    return ran;
  }
  std::optional<sandbox::Sandbox> sb_;
};

TEST_F(PolicyStoreSandbox, AccessRestoreReloadsThenRestartsTheFirewall) {
  if (IsPolicyStoreInner()) GTEST_SKIP() << "the host half";
  EXPECT_THAT(RunInside("AccessSnapshotRestored"), ElementsAre("reload_config", "/etc/init.d/firewall restart"));
}

TEST_F(PolicyStoreSandbox, SpeedRestoreWithoutEqosScriptOnlyReloads) {
  if (IsPolicyStoreInner()) GTEST_SKIP() << "the host half";
  EXPECT_THAT(RunInside("SpeedSnapshotRestored"), ElementsAre("reload_config"));
}

TEST_F(PolicyStoreSandbox, FailingReloadIsReportedAlthoughTheRestartRuns) {
  if (IsPolicyStoreInner()) GTEST_SKIP() << "the host half";
  ASSERT_THAT(sb_->QueueStatuses("reload_config", "default", {1}), IsOk());
  EXPECT_THAT(RunInside("FailingReloadFailsTheRestore"), ElementsAre("reload_config", "/etc/init.d/dnsmasq restart"));
}

}  // namespace
}  // namespace device_policy_store_test
}  // namespace tl::devicepolicy
