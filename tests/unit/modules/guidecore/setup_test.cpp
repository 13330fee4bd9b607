// The setup state over a tessalune package of the test's own (the default
// reader over the process tree), scripted password files and a fake runner:
// the state table, the root line rule and what finishing runs.
#include "modules/guidecore/setup.h"

#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "json/json.h"
#include "uci/uci.h"

namespace tl::guidecore {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Used for both the image copy and the live copy, so by default the two root lines match.
constexpr const char* kRoot = "root:$1$abc$def:19000:0:99999:7:::\n";

// Falls back to "?" so an encoding failure shows up as a mismatch.
std::string Encode(const GuideNeedSetupResponse& r) {
  json::Value v;
  to_json(v, r);
  return json::Encode(v).value_or("?");
}

struct SetupTest : ::testing::Test {
  void SetUp() override {
    // The uci config dir points at the temp dir for the test, so Package writes where the service
    // reads. TearDown restores the saved dir.
    saved = uci::ConfigDir();
    uci::SetConfigDir(dir.path());
    // Serves paths from files and records every requested path in reads, so tests can see which
    // shadow files were consulted and in what order. An unknown path returns an error.
    ports.read_file = [this](const std::string& path) -> Result<std::string> {
      reads.push_back(path);
      auto it = files.find(path);
      if (it == files.end()) return Fail("open " + path + ": no such file or directory");
      return it->second;
    };
    ports.has_wireless = [this] { return wifi; };
    // runner and uci are kept by the fixture, so tests can inspect their calls after the service
    // is gone.
    ports.runner = runner;
    ports.uci = uci;
  }
  void TearDown() override { uci::SetConfigDir(saved); }

  // Options of tessalune.main; nullopt leaves the package out.
  void Package(std::optional<std::string> options) {
    if (options) {
      // The main section gets the given options, followed by an empty settings section.
      dir.Put("tessalune", "config main 'main'\n" + *options + "\nconfig settings 'settings'\n");
    } else {
      std::filesystem::remove(dir.file("tessalune"));
    }
  }
  // A fresh service each call, over the same ports.
  std::string Need() { return Encode(GuideSetupService(ports).NeedSetup(ctx)); }

  tl::testing::TempDir dir{"tl-setup"};
  std::string saved;
  std::map<std::string, std::string> files{{"/rom/etc/shadow", kRoot}, {"/etc/shadow", kRoot}};
  std::vector<std::string> reads;
  bool wifi = false;
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  std::shared_ptr<fakes::FakeUciWriter> uci = std::make_shared<fakes::FakeUciWriter>();
  GuideSetupPorts ports = NewDefaultGuideSetupPorts(nullptr);
  const Context ctx = Context::Background();
};

TEST(RootShadowLine, FirstLineContainingRootAnywhere) {
  struct Case {
    const char* content;
    const char* line;
  } cases[] = {
      {"daemon:*:0\nroot:x:1\n", "root:x:1"},
      {"fooroot:x\nroot:y\n", "fooroot:x"},  // a user name ending in root, first
      {"root:x", "root:x"},                  // no final line feed
      {"root:x\r\nb\n", "root:x\r"},         // split at "\n" only
      {"daemon:*\nnobody:*\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(rootShadowLine(c.content), c.line);
  }
  // Setup is needed when the image and live root lines are equal, including when both are empty.
  // Differing lines mean no setup.
  EXPECT_TRUE(NeedSetupFromShadow("daemon:*\n", "nobody:*\n"));  // no root line in either
  EXPECT_FALSE(NeedSetupFromShadow("root:a\n", "root:b\n"));
}

TEST_F(SetupTest, StateTable) {
  struct Case {
    const char* name;
    std::optional<std::string> options;
    const char* live;
    const char* want;
  } cases[] = {
      {"guide off", "\toption show_guide '0'", kRoot, R"({"result":{}})"},
      {"guide not set", "\toption setup '0'", kRoot, R"({"result":{}})"},
      {"no package", std::nullopt, kRoot, R"({"result":{}})"},
      {"set-up complete", "\toption show_guide '1'\n\toption setup '1'", kRoot, R"({"result":{}})"},
      {"image password", "\toption show_guide '1'\n\toption setup '0'", kRoot, R"({"result":{"need":true}})"},
      {"last value counts", "\toption show_guide '1'\n\tlist setup '1'\n\tlist setup '2'", kRoot,
       R"({"result":{"need":true}})"},
      {"password changed", "\toption show_guide '1'", "root:$1$new$x:19001:0:99999:7:::\n", R"({"result":{}})"},
      {"fooroot first in live", "\toption show_guide '1'", "fooroot:x\nroot:$1$abc$def:19000:0:99999:7:::\n",
       R"({"result":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package(c.options);
    // Only the live file changes per case; /rom/etc/shadow keeps kRoot.
    files["/etc/shadow"] = c.live;
    EXPECT_EQ(Need(), c.want);
  }
}

TEST_F(SetupTest, PasswordFilesDecideOnlyWhenTheGuideIsOnAndSetupNotDone) {
  Package("\toption show_guide '1'\n\toption setup '1'");
  wifi = true;
  // With setup done, wifi is still reported but no shadow file is read.
  EXPECT_EQ(Need(), R"({"result":{"wifi":true}})");
  EXPECT_THAT(reads, IsEmpty());

  Package("\toption show_guide '1'");
  files = {{"/rom/etc/shadow", "daemon:*\n"}, {"/etc/shadow", "nobody:*\n"}};
  EXPECT_EQ(Need(), R"({"result":{"need":true,"wifi":true}})");  // two files without a root line
  // The image copy is read first, then the live one.
  EXPECT_THAT(reads, ElementsAre("/rom/etc/shadow", "/etc/shadow"));

  // A router without the image's copy: need false, the live file not read.
  reads.clear();
  files.erase("/rom/etc/shadow");
  // Without the image copy the answer is no setup, and the live file is never opened.
  EXPECT_EQ(Need(), R"({"result":{"wifi":true}})");
  EXPECT_THAT(reads, ElementsAre("/rom/etc/shadow"));
  // A missing live file with the image copy present also gives no setup.
  files = {{"/rom/etc/shadow", kRoot}};
  EXPECT_EQ(Need(), R"({"result":{"wifi":true}})");
}

TEST_F(SetupTest, FinishDeletesShowGuideOnlyWhenItIsOnAndNeverFails) {
  const char* batch = "uci -q del tessalune.main.show_guide\nuci commit tessalune";
  Package("\toption show_guide '0'\n\toption setup '0'");
  // With show_guide '0' nothing is run and success stays null.
  EXPECT_EQ(GuideSetupService(ports).FinishSetup(ctx).success, std::nullopt);
  EXPECT_THAT(runner->Calls(), IsEmpty());

  Package("\toption show_guide '1'");
  // The runner fails the batch, yet the reply still has a null success and an empty error.
  runner->Answer(batch, {.status = Fail("exit status 1")});
  json::SDKNormalResponse r = GuideSetupService(ports).FinishSetup(ctx);
  EXPECT_EQ(r.success, std::nullopt);
  EXPECT_EQ(r.error, "");
  EXPECT_THAT(runner->Calls(), ElementsAre(batch));  // setup is never touched
  // The tessalune package is locked and unlocked twice during one FinishSetup.
  EXPECT_THAT(uci->Events(), ElementsAre("lock tessalune", "unlock tessalune", "lock tessalune", "unlock tessalune"));
}

}  // namespace
}  // namespace tl::guidecore
