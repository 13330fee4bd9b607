/*
 * Checks the NAS file-service status and the brinmoor enable operation against a temporary UCI
 * configuration directory and a scripted command runner. Status and Enable build fresh ports from
 * the current runner on every call, so a test may swap the runner between calls. Status encodes
 * the read result to JSON, so cases compare whole strings. The cordashe package file in the
 * temporary directory drives the sharing part, and the uci commands answered by the runner drive
 * the brinmoor part.
 */
#include "modules/nas/file_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/result_matchers.h"
#include "common/temp_dir.h"
#include "fakes/ports/fake_command_runner.h"
#include "json/json.h"
#include "json/record.h"
#include "uci/uci.h"

namespace tl::nas {
namespace {

using ::testing::ElementsAre;
using tl::testing::ErrorIs;
using tl::testing::IsOk;

// These are the exact command texts the runner is scripted with. The enable batch is one
// multi-line command, so it appears as a single call.
constexpr const char* kPreconfig = "uci get brinmoor.@brinmoor[0].preconfig";
constexpr const char* kPort = "uci get brinmoor.@brinmoor[0].port";
constexpr const char* kEnabled = "uci get brinmoor.@brinmoor[0].enabled";
constexpr const char* kEnableBatch =
    "uci set brinmoor.@brinmoor[0].enabled=1\nuci commit brinmoor\n/etc/init.d/brinmoor restart";

ports::CommandResult Prints(std::string out) { return {.out = std::move(out), .err = "", .status = Ok()}; }
ports::CommandResult Fails(std::string text) { return {.out = "", .err = "", .status = Fail(std::move(text))}; }

// The router's stores over a configuration directory of the test's own and
// a scripted runner; /usr/sbin/brinmoor is absent on the build host, so the
// binary test is swapped for a flag.
struct FileServices : ::testing::Test {
  void SetUp() override { uci::SetConfigDir(dir.path()); }
  // Restoring the default directory keeps later tests from reading this test's temporary files.
  void TearDown() override { uci::SetConfigDir(std::string(uci::kDefaultConfigDir)); }

  struct Runtime final : NasServiceRuntimeReader {
    // Stands in for the binary check, so a test can flip installed to see brinmoor drop out of the
    // status.
    bool HasBrinmoorBinary() override { return installed; }
    bool installed = true;
  };
  Result<std::string> Status() {
    FileServicePorts p = DefaultFileServicePorts(runner)();
    auto r = NasServiceStatusService(*p.status, runtime).Read(Context::Background());
    if (!r) return Fail(r.error());
    return json::Encode(json::ToValue(*r));
  }
  Result<NasBrinmoorEnableResponseResult> Enable() {
    FileServicePorts p = DefaultFileServicePorts(runner)();
    return BrinmoorService(*p.config, *p.writer).Enable(Context::Background());
  }

  tl::testing::TempDir dir;
  std::shared_ptr<fakes::FakeCommandRunner> runner = std::make_shared<fakes::FakeCommandRunner>();
  Runtime runtime;
};

TEST_F(FileServices, SharingStatusOverConfigurations) {
  const std::string shares =
      "config share\n\toption name 'media'\n\toption path '/mnt/a'\n\tlist proto 'samba'\n\n"
      "config share\n\toption name 'both'\n\toption path '/mnt/b'\n\tlist proto 'webdav'\n\tlist proto 'samba'\n\n"
      "config share\n\toption name 'dav2'\n\toption path '/mnt/c'\n\tlist proto 'webdav'\n";
  struct Case {
    std::string name;
    std::optional<std::string> cordashe;  // none: no package
    std::string want;
  };
  // Traced from the cases: enabled ' 0 ' counts as off and hides both lists, and a missing or
  // empty webdav_port gives 8080. Only shares with a samba proto are listed, so dav2 is left out.
  for (const Case& c : std::vector<Case>{
           // First: the tree keeps a package it once read.
           {"no package: on, nothing listed", std::nullopt, R"({"brinmoor":{},"sambas":null,"webdav":{"port":"8080"}})"},
           {"off, whatever shares exist", "config global\n\toption enabled ' 0 '\n\n" + shares,
            R"({"brinmoor":{},"sambas":null,"webdav":{}})"},
           {"on without shares", "config global\n\toption enabled '1'\n\toption webdav_port '8081'\n",
            R"({"brinmoor":{},"sambas":[],"webdav":{"port":"8081"}})"},
           // A share offering both is listed and, as the first WebDAV one,
           // gives the path.
           {"on with shares", "config global\n\toption webdav_port ''\n\n" + shares,
            R"({"brinmoor":{},"sambas":[{"path":"/mnt/a","shareName":"media"},{"path":"/mnt/b","shareName":"both"}],)"
            R"("webdav":{"path":"/mnt/b","port":"8080"}})"},
       }) {
    // Removed before every case so that a case without a package finds no file left over from the
    // one before.
    std::filesystem::remove(dir.file("cordashe"));
    if (c.cordashe) dir.Put("cordashe", *c.cordashe);
    // Preconfig fails in every case, so brinmoor stays an empty object and only the sharing part
    // varies.
    runner->Answer(kPreconfig, Fails("exit status 1"));
    // value_or turns a failed read into a string that matches no expected JSON.
    EXPECT_EQ(Status().value_or("failed"), c.want) << c.name;
  }
}

TEST_F(FileServices, BrinmoorCountsWhenSetUpAndInstalled) {
  dir.Put("cordashe", "config global\n\toption enabled '0'\n");
  const std::string off = R"({"brinmoor":{},"sambas":null,"webdav":{}})";
  auto with = [](std::string brinmoor) { return R"({"brinmoor":)" + brinmoor + R"(,"sambas":null,"webdav":{}})"; };

  runner->Answer(kPreconfig, Prints("123456789\n"));  // 9 characters: not set up
  EXPECT_THAT(Status(), tl::testing::IsOkAndHolds(off));
  // Ten characters count as set up, so the port is read and brinmoor is filled in.
  runner->Answer(kPreconfig, Prints("1234567890\n"));
  runner->Answer(kPort, Prints("\n5005 \n"));  // only line feeds are trimmed
  EXPECT_THAT(Status(), tl::testing::IsOkAndHolds(with(R"({"enabel":true,"port":"5005 "})")));
  runtime.installed = false;
  // With the binary missing, brinmoor drops out again even though it is set up.
  EXPECT_THAT(Status(), tl::testing::IsOkAndHolds(off));
  // Set up but its port unreadable: the whole call fails.
  runner->Answer(kPort, Fails("exit status 1"));
  // installed is still false here, yet the port is read and its failure fails the whole status.
  EXPECT_THAT(Status(), ErrorIs("exit status 1"));
}

TEST_F(FileServices, EnableRunsOnlyWhenOff) {
  // ' 1\n' counts as already on, so only the port is read and no batch runs. The port's line feed
  // is trimmed to give 5005.
  runner->Answer(kEnabled, Prints(" 1\n"));
  runner->Answer(kPort, Prints("5005\n"));
  auto r = Enable();
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->port, "5005");
  EXPECT_THAT(runner->Calls(), ElementsAre(kEnabled, kPort));

  // A fresh runner drops the earlier answers and calls. Enable picks it up because it builds its
  // ports from the pointer each time.
  runner = std::make_shared<fakes::FakeCommandRunner>();
  runner->Answer(kEnabled, Prints("0\n"));
  // Spaces and a tab around the port are trimmed here too, unlike the status path, which keeps
  // '5005 '.
  runner->Answer(kPort, Prints(" 5005\t\n"));
  r = Enable();
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->port, "5005");
  EXPECT_THAT(runner->Calls(), ElementsAre(kEnabled, kEnableBatch, kPort));
}

TEST_F(FileServices, EnableFailures) {
  struct Case {
    std::map<std::string, ports::CommandResult> answers;
    std::string want;
    std::vector<std::string> calls;
  };
  // The last case shows two things: an empty enabled value counts as off, and a command with no
  // scripted answer (here the batch) succeeds.
  for (const Case& c : std::vector<Case>{
           // A missing option fails the read.
           {{{kEnabled, Fails("exit status 1")}}, "exit status 1", {kEnabled}},
           {{{kEnabled, Prints("0\n")}, {kEnableBatch, Fails("exit status 5")}}, "exit status 5", {kEnabled, kEnableBatch}},
           // Enabled already ran when the port cannot be read.
           {{{kEnabled, Prints("\n")}, {kPort, Fails("exit status 1")}}, "exit status 1", {kEnabled, kEnableBatch, kPort}},
       }) {
    // A fresh runner per case, so Calls holds only this case's commands.
    runner = std::make_shared<fakes::FakeCommandRunner>();
    for (const auto& [cmd, answer] : c.answers) runner->Answer(cmd, answer);
    EXPECT_THAT(Enable(), ErrorIs(c.want));
    EXPECT_EQ(runner->Calls(), c.calls);
  }
}

}  // namespace
}  // namespace tl::nas
