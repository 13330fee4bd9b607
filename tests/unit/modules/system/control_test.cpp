/*
 * Tests the system area's services (PasswordService, PowerService, UpdateService, SessionService
 * and ModuleSettingsService), plus BuildModuleSettingsCommands and two request records. The
 * services run against fakes for their ports. FakeControl implements the four store interfaces at
 * once. It keeps each JSON message it is handed in messages and each command list in runs, and
 * answers from public fields that a test sets before the call. Replies are compared as encoded
 * JSON text through Text, and failures by their error text. Each case therefore shows both what
 * reached the platform and what the caller gets back.
 */
#include "modules/system/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/ports/fake_command_runner.h"
#include "fakes/ports/fake_uci_writer.h"
#include "json/record.h"

namespace tl::system {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns a JSON value, or any record json::ToValue accepts, into its encoded text so replies
// compare as plain strings.
std::string Text(const json::Value& v) { return json::Encode(v).value(); }
template <class T>
std::string Text(const T& rec) {
  return Text(json::ToValue(rec));
}

// One fake for the area's own ports: records what reaches the platform and
// answers as told.
class FakeControl : public PasswordStore,
                    public UpdateStore,
                    public SessionStore,
                    public ModuleSettingsStore {
 public:
  std::vector<std::string> messages;   // JSON messages given to ubus
  std::vector<Commands> runs;          // command lists given to a shell or uci batch
  // These fields are the fake's answers; a test overwrites one to steer the next service call,
  // e.g. Fail(...) to make the port call itself fail.
  Result<bool> accepted = true;
  Status run_status;
  UpdateCheckRun update;
  Result<std::string> token = std::string("tok");
  bool has_section = false;
  Result<std::vector<std::string>> modules = std::vector<std::string>{};

  Result<bool> CallSetPassword(const Context&, const json::Value& m) override {
    messages.push_back(Text(m));
    return accepted;
  }
  // Both command-running ports share runs and run_status, so failing run_status fails whichever of
  // them a service uses.
  Status ApplyAutoCheckCommands(const Context&, const Commands& c) override {
    runs.push_back(c);
    return run_status;
  }
  UpdateCheckRun RunUpdateCheck(const Context&) override { return update; }
  Result<std::string> ReadToken(const Context&, const json::Value& m) override {
    messages.push_back(Text(m));
    return token;
  }
  Status ApplyCommands(const Context&, const Commands& c) override {
    runs.push_back(c);
    return run_status;
  }
  bool HasDisabledDisplaySection(const Context&) override { return has_section; }
  Result<std::vector<std::string>> ReadDisabledDisplayModules(const Context&) override { return modules; }
};

const Context kCtx = Context::Background();

TEST(Password, MessageRepliesAndRefusals) {
  FakeControl f;
  PasswordService svc(f);
  // Quotes, backslashes and surrounding blanks pass through unchanged; only the JSON encoding
  // escapes them in the message.
  auto ok = svc.SetRootPassword(kCtx, R"( a "b" \c )");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(Text(*ok), R"({"success":0})");
  EXPECT_THAT(f.messages, ElementsAre(R"({"username":"root","password":" a \"b\" \\c "})"));

  // A false answer from the platform is still a reply, not an error: the service returns the -100
  // error record for scope system.setpassd.
  f.accepted = false;
  EXPECT_EQ(Text(*svc.SetRootPassword(kCtx, "x")), R"({"error":"-100","scope":"system.setpassd","success":null})");

  // A failing port call becomes an error carrying the service's fixed password failure text, not
  // the port's exit status.
  f.accepted = Fail("exit status 4");
  auto err = svc.SetRootPassword(kCtx, "x");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "设置密码错误");
}

TEST(Password, EmptyIsRefusedWithoutAskingThePlatformButBlanksPass) {
  FakeControl f;
  PasswordService svc(f);
  // An empty password gets the refusal record without any message reaching the store, while blanks
  // alone are sent as given.
  EXPECT_EQ(Text(*svc.SetRootPassword(kCtx, "")), R"({"error":"-100","scope":"system.setpassd","success":null})");
  EXPECT_THAT(f.messages, IsEmpty());
  EXPECT_EQ(Text(*svc.SetRootPassword(kCtx, "  ")), R"({"success":0})");
  EXPECT_THAT(f.messages, ElementsAre(R"({"username":"root","password":"  "})"));
}

// A line break would end the password early at the platform's password tool;
// any control character is refused like an empty password, unasked.
TEST(Password, ControlCharactersAreRefusedWithoutAskingThePlatform) {
  FakeControl f;
  PasswordService svc(f);
  // Covers newline, carriage return, escape, tab, DEL and an embedded NUL; the last string is
  // built with length 3 so the NUL is kept.
  for (const std::string& pw : std::vector<std::string>{"new\nnew", "pw\r", "\x1b[2J", "tab\tpw", "del\x7f", std::string("a\0b", 3)}) {
    EXPECT_EQ(Text(*svc.SetRootPassword(kCtx, pw)), R"({"error":"-100","scope":"system.setpassd","success":null})")
        << pw;
  }
  EXPECT_THAT(f.messages, IsEmpty());
  // Non-ASCII text and single quotes are not control characters and pass.
  EXPECT_EQ(Text(*svc.SetRootPassword(kCtx, "中文 'pw'")), R"({"success":0})");
}

TEST(Power, CommandsAndFailureTexts) {
  fakes::FakeCommandRunner runner;
  PowerService svc(runner);
  EXPECT_EQ(Text(*svc.Reboot(kCtx)), R"({"success":0})");
  EXPECT_EQ(Text(*svc.PowerOff(kCtx)), R"({"success":0})");
  // Each power command is one script that echoes a marker line before the command itself.
  EXPECT_THAT(runner.Calls(), ElementsAre("echo 'trigger reboot'\nreboot", "echo 'trigger poweroff'\npoweroff"));
  // Answers are keyed by the exact script text; a failure gives the service's fixed prefix
  // followed directly by the runner's status text, with no separator.
  runner.Answer("echo 'trigger reboot'\nreboot", {.out = "trigger reboot", .err = "", .status = Fail("exit status 1")});
  runner.Answer("echo 'trigger poweroff'\npoweroff", {.out = "", .err = "", .status = Fail("signal: killed")});
  EXPECT_EQ(svc.Reboot(kCtx).error().text(), "重启失败exit status 1");
  EXPECT_EQ(svc.PowerOff(kCtx).error().text(), "关机失败signal: killed");
}

TEST(UpdateCheck, ByExitStatus) {
  FakeControl f;
  fakes::FakeUciWriter uci;
  UpdateService svc(f, uci);
  // Exit code 0 means an update exists: the script output becomes msg verbatim and needUpdate is
  // true.
  f.update = {.out = "new firmware 2.0\nready\n", .exit_code = 0, .status = Ok()};
  EXPECT_EQ(Text(*svc.Check(kCtx)), R"({"msg":"new firmware 2.0\nready\n","needUpdate":true})");
  // Exit code 1 is read as no update and answers a fixed message without needUpdate, even though
  // the run's status is a failure.
  f.update = {.out = "whatever", .exit_code = 1, .status = Fail("exit status 1")};
  EXPECT_EQ(Text(*svc.Check(kCtx)), R"({"msg":"Already the latest firmware"})");
  // Any other exit code, -1 included, is an error carrying the run's status text.
  for (int code : {2, -1}) {
    f.update = {.out = "", .exit_code = code, .status = Fail("exit status " + std::to_string(code))};
    auto r = svc.Check(kCtx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "exit status " + std::to_string(code));
  }
}

TEST(UpdateCheck, AutoCheckSwitch) {
  FakeControl f;
  fakes::FakeUciWriter uci;
  UpdateService svc(f, uci);
  EXPECT_EQ(Text(*svc.SetAutoCheck(kCtx, true)), R"({"success":0})");
  EXPECT_EQ(Text(*svc.SetAutoCheck(kCtx, false)), R"({"success":0})");
  // Enabling deletes the disable_update_check option and disabling sets it to 1, each followed by
  // a commit of tessalune.
  EXPECT_THAT(f.runs,
              ElementsAre(ElementsAre("uci delete tessalune.main.disable_update_check", "uci commit tessalune"),
                          ElementsAre("uci set tessalune.main.disable_update_check=1", "uci commit tessalune")));
  // Each SetAutoCheck call takes and releases the tessalune lock through the uci writer around its
  // commands.
  EXPECT_THAT(uci.Events(), ElementsAre("lock tessalune", "unlock tessalune", "lock tessalune", "unlock tessalune"));
  f.run_status = Fail("exit status 1");
  EXPECT_EQ(svc.SetAutoCheck(kCtx, true).error().text(), "设置失败");
}

TEST(Session, TokenAndItsFailures) {
  FakeControl f;
  SessionService svc(f);
  EXPECT_EQ(Text(*svc.Get(kCtx, "abc")), R"({"token":"tok"})");
  // The session id reaches the store as the ubus_rpc_session field.
  EXPECT_THAT(f.messages, ElementsAre(R"({"ubus_rpc_session":"abc"})"));

  // An empty id is refused as need auth before any message is sent, so messages keeps its single
  // entry.
  EXPECT_EQ(svc.Get(kCtx, "").error().text(), "need auth");
  EXPECT_EQ(f.messages.size(), 1u);
  // An empty token from the store is its own error, distinct from the store call failing, which
  // gives the fixed session failure text.
  f.token = std::string();
  EXPECT_EQ(svc.Get(kCtx, "abc").error().text(), "fail to get token");
  f.token = Fail("exit status 4");
  EXPECT_EQ(svc.Get(kCtx, "abc").error().text(), "获取session失败");
}

TEST(ModuleSettings, BatchLines) {
  struct Case {
    const char* name;
    std::vector<std::string> modules;
    bool has_section;
    Commands want;
  } cases[] = {
      {"empty list, no section: nothing", {}, false, {}},
      {"empty list, section: delete and commit", {}, true, {"delete tessalune.modules", "commit tessalune"}},
      {"names without section",
       {"cpu", "net"},
       false,
       {"set tessalune.modules=disabledisplay", "add_list tessalune.modules.module='cpu'",
        "add_list tessalune.modules.module='net'", "commit tessalune"}},
      {"names replace the section, duplicates and quotes as given",
       {"it's", "$(x)", "it's"},
       true,
       {"delete tessalune.modules", "set tessalune.modules=disabledisplay",
        R"(add_list tessalune.modules.module='it'\''s')", "add_list tessalune.modules.module='$(x)'",
        R"(add_list tessalune.modules.module='it'\''s')", "commit tessalune"}},
  };
  // An existing section is deleted first, and each name becomes one add_list line in the given
  // order with duplicates kept. A single quote is closed, escaped and reopened. commit comes last
  // only when something else is written.
  for (const auto& c : cases) {
    EXPECT_EQ(BuildModuleSettingsCommands(c.modules, c.has_section), c.want) << c.name;
  }
}

TEST(ModuleSettings, SetAndGet) {
  FakeControl f;
  fakes::FakeUciWriter uci;
  ModuleSettingsService svc(f, uci);
  // An absent list is invalid params, unlike an empty list.
  EXPECT_EQ(svc.Set(kCtx, std::nullopt).error().text(), "invalid params");
  // One control character in any name refuses the whole list.
  for (std::string bad : {"cpu\nmem", "\x1b[2J", "cpu\x7f"}) {
    EXPECT_EQ(svc.Set(kCtx, std::vector<std::string>{"disk", bad}).error().text(), "invalid params") << bad;
  }
  EXPECT_THAT(uci.Events(), IsEmpty());  // refused before the lock
  // An empty list with no section builds no commands, so nothing runs and the reply is still
  // success.
  EXPECT_EQ(Text(*svc.Set(kCtx, std::vector<std::string>{})), R"({"success":0})");
  EXPECT_THAT(f.runs, IsEmpty());

  f.run_status = Fail("exit status 1");
  // A failed run returns the runner's status text directly, unlike the auto-check switch's fixed
  // text.
  EXPECT_EQ(svc.Set(kCtx, std::vector<std::string>{"cpu"}).error().text(), "exit status 1");

  // An empty module list is encoded as [] rather than null, and read names keep the store's order.
  EXPECT_EQ(Text(*svc.Get(kCtx)), R"({"diableDisplay":[]})");
  f.modules = std::vector<std::string>{"b", "a"};
  EXPECT_EQ(Text(*svc.Get(kCtx)), R"({"diableDisplay":["b","a"]})");
}

TEST(Records, RequestsKeepAbsentApartFromEmpty) {
  SystemModuleSettingsRequest m;
  // The same record is decoded in turn: an absent field and an explicit null both leave
  // diable_display without a value, while [] gives a present empty list.
  ASSERT_TRUE(json::Decode("{}", m));
  EXPECT_FALSE(m.diable_display.has_value());
  ASSERT_TRUE(json::Decode(R"({"diableDisplay":null})", m));
  EXPECT_FALSE(m.diable_display.has_value());
  ASSERT_TRUE(json::Decode(R"({"diableDisplay":[]})", m));
  ASSERT_TRUE(m.diable_display.has_value());
  EXPECT_THAT(*m.diable_display, IsEmpty());
  // A string where a list is expected fails the decode.
  EXPECT_FALSE(json::Decode(R"({"diableDisplay":"cpu"})", m));

  SystemAutoCheckUpdateRequest a;
  ASSERT_TRUE(json::Decode("{}", a));
  // A missing enable decodes as false, and a string for the bool is refused.
  EXPECT_FALSE(a.enable);
  EXPECT_FALSE(json::Decode(R"({"enable":"yes"})", a));
}

}  // namespace
}  // namespace tl::system
