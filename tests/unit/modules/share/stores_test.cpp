// The router's stores over a configuration directory of the test's own and
// the fake UCI writer: what they read from the packages, the batch and
// reload of a write, and the mode of the sharing package's file.
#include "modules/share/stores.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "fakes/ports/fake_uci_writer.h"
#include "uci/uci.h"

namespace tl::share {
namespace {

using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;
using tl::testing::IsOkAndHolds;

struct StoresTest : ::testing::Test {
  void SetUp() override {
    saved = uci::ConfigDir();
    uci::SetConfigDir(dir.path());
  }
  void TearDown() override { uci::SetConfigDir(saved); }
  unsigned Mode(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::stat(dir.file(rel).c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  tl::testing::TempDir dir{"tl-share"};
  std::string saved;
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  ShareStores st = DefaultShareStores(uci)();
  const Context ctx = Context::Background();
};

TEST_F(StoresTest, ReadsTheSharingPackage) {
  EXPECT_THAT(st.folders->ReadConfig(ctx), ErrorIs(::testing::HasSubstr("No such file")));
  dir.Put("cordashe",
          "config global\n\toption enabled '1'\n\toption webdav_port '8081'\n\n"
          "config user\n\toption username 'alice'\n\toption password 'pw'\n\n"
          "config user\n\toption password 'nameless'\n\n"
          "config share\n\toption name 'media'\n\toption path '/mnt/data/media'\n\tlist ro 'alice'\n"
          "\tlist rw 'bob'\n\tlist proto 'samba'\n\n"
          "config user\n\toption username ''\n");
  auto cfg = st.folders->ReadConfig(ctx);
  ASSERT_THAT(cfg, IsOk());
  ASSERT_EQ(cfg->shares.size(), 1u);
  EXPECT_EQ(cfg->shares[0].path, "/mnt/data/media");
  EXPECT_THAT(cfg->shares[0].ro, ElementsAre("alice"));
  EXPECT_THAT(cfg->shares[0].proto, ElementsAre("samba"));
  // The folders see the users whose name option exists, an empty one too.
  ASSERT_EQ(cfg->users.size(), 2u);
  EXPECT_EQ(cfg->users[1].user_name, "");
  // The users' positions count every user section; no password is read.
  EXPECT_THAT(st.users->ReadUsers(ctx), IsOkAndHolds(ElementsAre(ShareUserInfo{.password = "", .user_name = "alice"},
                                                                 ShareUserInfo{.password = "", .user_name = ""},
                                                                 ShareUserInfo{.password = "", .user_name = ""})));
  EXPECT_THAT(st.protocol->ReadWebdav(ctx), IsOkAndHolds(::testing::Field(&protocol::WebdavRecord::port, "8081")));
}

TEST_F(StoresTest, WritesBatchThenReloadAndKeepThePackagePrivate) {
  // Missing: created 0600 before the batch.
  ASSERT_THAT(st.protocol->UpdateWebdav(ctx, {.port = 8081}), IsOk());
  EXPECT_EQ(Mode("cordashe"), 0600u);
  // A commit leaves the file 0644; every write sets it back, also when the
  // reload fails.
  ::chmod(dir.file("cordashe").c_str(), 0644);
  uci->FailNextFollowUp("exit status 1");
  EXPECT_THAT(st.users->UpdateUser(ctx, 0, "pw"), ErrorIs("exit status 1"));
  EXPECT_EQ(Mode("cordashe"), 0600u);
  EXPECT_THAT(uci->Events(), ElementsAre("batch set cordashe.@global[0].webdav_port=8081", "batch commit cordashe",
                                         "run /etc/init.d/cordashe reload", "batch set cordashe.@user[0].password='pw'",
                                         "batch commit cordashe", "run /etc/init.d/cordashe reload"));

  // samba4 keeps its mode and reloads its own service.
  dir.Put("samba4", "config samba\n");
  ::chmod(dir.file("samba4").c_str(), 0644);
  ASSERT_THAT(st.protocol->UpdateSamba(ctx, {.allow_legacy = true,
                                             .description = "d",
                                             .disable_netbios = false,
                                             .enable_macos_compatible = false,
                                             .workgroup = "WG"}),
              IsOk());
  EXPECT_EQ(Mode("samba4"), 0644u);
  EXPECT_EQ(uci->Events().back(), "run /etc/init.d/samba4 reload");
}

}  // namespace
}  // namespace tl::share
