/*
 * Tests the capability action module and the system store behind it. A fake store records calls
 * and serves Read answers from a queue. The module built on it with a short poll interval and
 * timeout runs Plan, which reads the capability and possibly free space to build a plan, and
 * Apply, which adds the confirmation and expected-state checks, runs install or enable, and then
 * polls Read until the state moves, the timeout passes, a read fails or the context ends. The
 * second part drives the system store over fake read and run functions and checks the commands,
 * the undo after a failed start, and the logged output.
 */
#include "gateway/capability_action.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/capture_writer.h"
#include "core/patterns.h"
#include "json/json.h"
#include "json/record.h"
#include "logger/plain.h"

namespace tl::gateway {
namespace {

using namespace std::chrono_literals;
using models::Capability;

// Builds a Capability with only its state set, as most expectations compare.
Capability State(std::string s) { return Capability{.state = std::move(s)}; }

// Answers from its fields and records the calls, in order.
class FakeCapabilityStore final : public CapabilityActionStore {
 public:
  // Records "bytes" so the plan tests can confirm which store calls Plan makes.
  Result<int64_t> AvailableBytes(const Context&) override {
    Record("bytes");
    return bytes;
  }
  Status Enable(const Context&, std::string_view key) override {
    Record("enable " + std::string(key));
    return enable_status;
  }
  Status Install(const Context&, std::string_view package) override {
    Record("install " + std::string(package));
    return install_status;
  }
  // Serves the front answer and keeps the last one, so it repeats forever; with none queued every
  // read is not_installed.
  Result<Capability> Read(const Context& ctx, std::string_view key) override {
    std::lock_guard lk(mu);
    calls.push_back("read " + std::string(key));
    ++read_count;
    // The hook runs under the mutex before answering, with the caller's context and the 1-based
    // read count, so a test can end the request at an exact read.
    if (on_read) on_read(ctx, read_count);
    if (!reads.empty()) {
      Result<Capability> r = reads.front();
      if (reads.size() > 1) reads.pop_front();
      return r;
    }
    return State("not_installed");
  }
  void Record(std::string c) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(c));
  }

  // Guards calls and read_count.
  std::mutex mu;
  std::vector<std::string> calls;
  int read_count = 0;
  // Read answers in turn; the last one repeats.
  std::deque<Result<Capability>> reads;
  std::function<void(const Context&, int)> on_read;
  // By default free space equals the required amount, so install plans pass the space check.
  Result<int64_t> bytes = kCapabilityInstallRequiredBytes;
  Status enable_status = Ok();
  Status install_status = Ok();
};

struct ModuleTest : ::testing::Test {
  // Patterns are initialised before each test, and a failure aborts the test there.
  void SetUp() override { ASSERT_TRUE(InitPatterns()); }
  // The module is built from whatever `store` points at when called, so tests that swap in a new
  // store must call Module() afterwards.
  CapabilityActionModule Module(std::chrono::milliseconds interval = 2ms, std::chrono::milliseconds timeout = 40ms) {
    return CapabilityActionModule(store, interval, timeout);
  }
  // The whole reply is encoded; the table then parses it back and picks out result.plan.
  std::string PlanText(const CapabilityActionRequest& req) {
    auto r = Module().Plan(Context::Background(), &req);
    EXPECT_TRUE(r) << r.error().text();
    return r ? json::Encode(json::ToValue(*r)).value_or("") : "";
  }
  std::string ApplyText(const CapabilityActionRequest* req, CapabilityActionModule m) {
    auto r = m.Apply(Context::Background(), req);
    EXPECT_TRUE(r) << r.error().text();
    return r ? json::Encode(json::ToValue(*r)).value_or("") : "";
  }
  std::shared_ptr<FakeCapabilityStore> store = std::make_shared<FakeCapabilityStore>();
};

TEST_F(ModuleTest, PlanTable) {
  // Too long for a draft token, so the request is refused.
  const std::string k129(129, 'a');
  struct Case {
    const char* name;
    CapabilityActionRequest req;
    std::deque<Result<Capability>> reads;
    Result<int64_t> bytes;
    std::string want;  // the plan
  };
  // A refused request echoes neither key nor action, only empty strings.
  const std::string refused =
      R"({"capabilityKey":"","action":"","requiresConfirmation":true,"canApply":false,)"
      R"("error":{"code":"validation_failed","message":"invalid capability action request"}})";
  // Available free bytes equal to the required amount pass, and one fewer fails; enable never
  // reports free space even when the free-space query would fail; an unknown key still shows the
  // required space but no target or current; invalid requests stop before any read.
  const Case cases[] = {
      {"install at the bound",
       {.capabilityKey = "floating_gateway", .action = "install", .draftToken = "d-1.x:y_Z"},
       {State("not_installed")},
       int64_t{8388608},
       R"({"capabilityKey":"floating_gateway","action":"install","current":{"state":"not_installed"},)"
       R"("target":"app-meta-skavel","draftToken":"d-1.x:y_Z","requiredFreeBytes":8388608,)"
       R"("availableFreeBytes":8388608,"requiresConfirmation":true,"canApply":true})"},
      {"one byte short",
       {.capabilityKey = "device_speed_limit", .action = "install"},
       {State("not_installed")},
       int64_t{8388607},
       R"({"capabilityKey":"device_speed_limit","action":"install","current":{"state":"not_installed"},)"
       R"("target":"tessalune-netpolicy","requiredFreeBytes":8388608,"availableFreeBytes":8388607,)"
       R"("requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"insufficient_space","message":"not enough free storage to install this component"}})"},
      {"install of an installed one; no free space measured as 0",
       {.capabilityKey = "floating_gateway", .action = "install"},
       {State("disabled")},
       int64_t{0},
       R"({"capabilityKey":"floating_gateway","action":"install","current":{"state":"disabled"},)"
       R"("target":"app-meta-skavel","requiredFreeBytes":8388608,"requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"conflict","message":"capability is no longer waiting for installation"}})"},
      {"enable of the floating gateway",
       {.capabilityKey = "floating_gateway", .action = "enable"},
       {State("disabled")},
       int64_t{1},
       R"({"capabilityKey":"floating_gateway","action":"enable","requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"unsupported","message":"this capability action is not supported on this system"}})"},
      {"install of an unknown key",
       {.capabilityKey = "teleport", .action = "install"},
       {State("not_installed")},
       int64_t{1},
       R"({"capabilityKey":"teleport","action":"install","requiredFreeBytes":8388608,)"
       R"("requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"unsupported","message":"this capability action is not supported on this system"}})"},
      {"enable of a disabled limit (no free space asked)",
       {.capabilityKey = "device_speed_limit", .action = "enable"},
       {State("disabled")},
       Fail("must not be asked"),
       R"({"capabilityKey":"device_speed_limit","action":"enable","current":{"state":"disabled"},)"
       R"("target":"device_speed_limit","requiresConfirmation":true,"canApply":true})"},
      {"enable of an available limit",
       {.capabilityKey = "device_speed_limit", .action = "enable"},
       {State("available")},
       int64_t{1},
       R"({"capabilityKey":"device_speed_limit","action":"enable","current":{"state":"available"},)"
       R"("target":"device_speed_limit","requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"conflict","message":"capability is no longer waiting to be enabled"}})"},
      {"capital action", {.capabilityKey = "floating_gateway", .action = "Install"}, {}, int64_t{1}, refused},
      {"129-character token",
       {.capabilityKey = "floating_gateway", .action = "install", .draftToken = k129},
       {},
       int64_t{1},
       refused},
      {"token with a blank",
       {.capabilityKey = "floating_gateway", .action = "install", .draftToken = "a b"},
       {},
       int64_t{1},
       refused},
      {"read failure",
       {.capabilityKey = "device_speed_limit", .action = "enable"},
       {Fail("lan status: no br-lan")},
       int64_t{1},
       R"({"capabilityKey":"device_speed_limit","action":"enable","target":"device_speed_limit",)"
       R"("requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"status_unavailable","message":"lan status: no br-lan"}})"},
      {"free space unknown",
       {.capabilityKey = "floating_gateway", .action = "install"},
       {State("not_installed")},
       Fail("statfs /: permission denied"),
       R"({"capabilityKey":"floating_gateway","action":"install","current":{"state":"not_installed"},)"
       R"("target":"app-meta-skavel","requiredFreeBytes":8388608,"requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"status_unavailable","message":"available storage could not be checked"}})"},
  };
  for (const Case& c : cases) {
    // Each case starts with a fresh store so reads and recorded calls don't carry over.
    store = std::make_shared<FakeCapabilityStore>();
    store->reads = c.reads;
    store->bytes = c.bytes;
    std::string got = PlanText(c.req);
    // The reply: the plan, "changed" false, the plan's current capability.
    auto plan = json::Parse(got);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(json::Encode((*plan)["result"]["plan"]).value_or(""), c.want) << c.name;
    EXPECT_EQ((*plan)["result"]["changed"], false) << c.name;
    // The reply carries a current capability exactly when the plan does.
    EXPECT_EQ((*plan)["result"].contains("current"), (*plan)["result"]["plan"].contains("current")) << c.name;
    EXPECT_FALSE((*plan)["result"].contains("error")) << c.name;
    // Plan only reads the requested key and asks for free space; it never installs or enables.
    for (const std::string& call : store->calls) EXPECT_TRUE(call == "read " + c.req.capabilityKey || call == "bytes");
  }
}

TEST_F(ModuleTest, ApplyRefusalsRunNothing) {
  const CapabilityActionRequest install{.capabilityKey = "floating_gateway", .action = "install", .confirm = true};
  struct Case {
    const char* name;
    std::optional<CapabilityActionRequest> req;
    std::string state;
    std::string want;
  };
  // Confirmation is checked before anything else, and a request without it is marked cancelled. An
  // expected state that differs adds the apply's own conflict beside the plan's. A refused plan
  // repeats its error at the top level.
  const Case cases[] = {
      {"no request", std::nullopt, "not_installed",
       R"({"result":{"plan":{"capabilityKey":"","action":"","requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"validation_failed","message":"invalid capability action request"}},)"
       R"("changed":false,"cancelled":true}})"},
      {"not confirmed", CapabilityActionRequest{.capabilityKey = "floating_gateway", .action = "install"},
       "not_installed",
       R"({"result":{"plan":{"capabilityKey":"floating_gateway","action":"install","current":{"state":"not_installed"},)"
       R"("target":"app-meta-skavel","requiredFreeBytes":8388608,"availableFreeBytes":8388608,)"
       R"("requiresConfirmation":true,"canApply":true},"changed":false,"cancelled":true,)"
       R"("current":{"state":"not_installed"}}})"},
      // The confirmation is asked before the plan's own refusal.
      {"refused plan, not confirmed", CapabilityActionRequest{.capabilityKey = "x", .action = "enable"}, "disabled",
       R"({"result":{"plan":{"capabilityKey":"x","action":"enable","requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"unsupported","message":"this capability action is not supported on this system"}},)"
       R"("changed":false,"cancelled":true}})"},
      {"expected state differs",
       CapabilityActionRequest{
           .capabilityKey = "device_speed_limit", .action = "enable", .confirm = true, .expectedState = "disabled"},
       "available",
       R"({"result":{"plan":{"capabilityKey":"device_speed_limit","action":"enable","current":{"state":"available"},)"
       R"("target":"device_speed_limit","requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"conflict","message":"capability is no longer waiting to be enabled"}},)"
       R"("changed":false,"current":{"state":"available"},)"
       R"("error":{"code":"conflict","message":"capability state changed; review the action again"}}})"},
      // No current capability: the plan's own error, whatever was expected.
      {"expected state without a current capability",
       CapabilityActionRequest{
           .capabilityKey = "teleport", .action = "install", .confirm = true, .expectedState = "not_installed"},
       "not_installed",
       R"({"result":{"plan":{"capabilityKey":"teleport","action":"install","requiredFreeBytes":8388608,)"
       R"("requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"unsupported","message":"this capability action is not supported on this system"}},)"
       R"("changed":false,)"
       R"("error":{"code":"unsupported","message":"this capability action is not supported on this system"}}})"},
      {"plan refused", install, "available",
       R"({"result":{"plan":{"capabilityKey":"floating_gateway","action":"install","current":{"state":"available"},)"
       R"("target":"app-meta-skavel","requiredFreeBytes":8388608,"availableFreeBytes":8388608,)"
       R"("requiresConfirmation":true,"canApply":false,)"
       R"("error":{"code":"conflict","message":"capability is no longer waiting for installation"}},)"
       R"("changed":false,"current":{"state":"available"},)"
       R"("error":{"code":"conflict","message":"capability is no longer waiting for installation"}}})"},
  };
  for (const Case& c : cases) {
    store = std::make_shared<FakeCapabilityStore>();
    store->reads = {State(c.state)};
    // The first case passes no request at all.
    EXPECT_EQ(ApplyText(c.req ? &*c.req : nullptr, Module()), c.want) << c.name;
    // No refusal may reach the install or enable step.
    for (const std::string& call : store->calls) {
      EXPECT_FALSE(call.starts_with("install") || call.starts_with("enable")) << c.name << ": " << call;
    }
  }
}

TEST_F(ModuleTest, ApplyCommandFailure) {
  // After a failed command there is no wait: the calls end at enable, and current is the plan's
  // read.
  store->reads = {State("disabled")};
  store->enable_status = Fail("limit service could not be enabled");
  CapabilityActionRequest req{.capabilityKey = "device_speed_limit", .action = "enable", .confirm = true};
  auto r = Module().Apply(Context::Background(), &req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result->error, (models::DevicePolicyError{"enable_failed", "limit service could not be enabled"}));
  EXPECT_EQ(r->result->current, State("disabled"));
  EXPECT_FALSE(r->result->changed);
  EXPECT_EQ(store->calls, (std::vector<std::string>{"read device_speed_limit", "enable device_speed_limit"}));

  store = std::make_shared<FakeCapabilityStore>();
  store->install_status = Fail("installation failed; check software sources and firmware compatibility");
  // The default read is not_installed, so the expected state matches and the install runs with the
  // plan's target package.
  req = {.capabilityKey = "floating_gateway", .action = "install", .confirm = true, .expectedState = "not_installed"};
  r = Module().Apply(Context::Background(), &req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result->error->code, "install_failed");
  EXPECT_EQ(r->result->error->message, "installation failed; check software sources and firmware compatibility");
  EXPECT_EQ(store->calls.back(), "install app-meta-skavel");
}

TEST_F(ModuleTest, MissingStoreIsThePlainError) {
  // With no store, both Plan and Apply fail outright instead of returning a refused plan.
  CapabilityActionModule m(nullptr);
  CapabilityActionRequest req{.capabilityKey = "floating_gateway", .action = "install", .confirm = true};
  for (auto r : {m.Plan(Context::Background(), &req), m.Apply(Context::Background(), &req)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "capability action module is unavailable");
  }
}

// The wait after a successful command, with the poll shortened.
TEST_F(ModuleTest, WaitOutcomes) {
  const CapabilityActionRequest enable{.capabilityKey = "device_speed_limit", .action = "enable", .confirm = true};

  // The first read after the command comes at once, whatever the interval:
  // a state that moved during the command ends the wait there.
  store->reads = {State("disabled"), State("available")};
  auto start = std::chrono::steady_clock::now();
  auto r = Module(1h, 2h).Apply(Context::Background(), &enable);
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30min);
  EXPECT_TRUE(r->result->changed);
  EXPECT_EQ(r->result->current, State("available"));
  EXPECT_FALSE(r->result->error);
  // Exactly two reads happen: the plan's and one in the wait.
  EXPECT_EQ(store->read_count, 2);

  // A change seen on a later tick.
  store = std::make_shared<FakeCapabilityStore>();
  // The plan's read and two wait reads see disabled; the fourth read sees available.
  store->reads = {State("disabled"), State("disabled"), State("disabled"), State("available")};
  r = Module(1ms, 1h).Apply(Context::Background(), &enable);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->result->changed);
  EXPECT_EQ(store->read_count, 4);

  // The state never moves: pending after the time-out, with the last read.
  store = std::make_shared<FakeCapabilityStore>();
  // The last read's reason and actions are compared too, which shows that the pending result
  // carries the latest read, not the plan's.
  Capability last{.state = "disabled", .reason = "still", .actions = {{.kind = "enable"}}};
  store->reads = {State("disabled"), last};
  // With a 5ms interval and a 30ms timeout, several polls still see disabled, and the wait ends as
  // pending.
  r = Module(5ms, 30ms).Apply(Context::Background(), &enable);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->result->changed);
  EXPECT_EQ(r->result->current, last);
  EXPECT_EQ(r->result->error, (models::DevicePolicyError{"enable_pending",
                                                         "component state is still changing; check status again "
                                                         "shortly"}));
  EXPECT_GE(store->read_count, 2);  // the plan's read, then at least the first of the wait
  ASSERT_TRUE(r->result->plan);
  EXPECT_TRUE(r->result->plan->canApply);

  // A failed read ends the wait with its text and no current capability.
  store = std::make_shared<FakeCapabilityStore>();
  // The plan's read and the first wait read pass, and the third read fails; the failure replaces
  // current with nothing.
  store->reads = {State("not_installed"), State("not_installed"), Fail("capability status is unavailable")};
  CapabilityActionRequest install{.capabilityKey = "floating_gateway", .action = "install", .confirm = true};
  r = Module(1ms, 1h).Apply(Context::Background(), &install);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->result->current);
  EXPECT_EQ(r->result->error,
            (models::DevicePolicyError{"status_unavailable", "capability status is unavailable"}));

  // The request ends while waiting.
  store = std::make_shared<FakeCapabilityStore>();
  store->reads = {State("disabled")};
  // The third read is the plan's read plus two wait reads. It still answers disabled, then the
  // wait sees the ended context and stops, so no fourth read happens.
  store->on_read = [](const Context& ctx, int n) {
    if (n == 3) ctx.Cancel();
  };
  Context ctx = Context::WithCancel(Context::Background());
  r = Module(1ms, 1h).Apply(ctx, &enable);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->result->changed);
  EXPECT_FALSE(r->result->current);
  // The ended context's own text becomes the message.
  EXPECT_EQ(r->result->error, (models::DevicePolicyError{"status_unavailable", "context canceled"}));
  EXPECT_EQ(store->read_count, 3);
}

// ---- the system store, over a fake runner ----

struct StoreTest : ::testing::Test {
  // Answers "<script-less command>" -> output and status; records each call
  // with whether its context had ended.
  std::shared_ptr<CapabilityActionStore> Store() {
    // Both lambdas look at `set` and `answers` when called, not when the store is made, so tests
    // may change them afterwards.
    return NewSystemCapabilityActionStore({
        .read = [this](const Context&) -> Result<std::optional<std::map<std::string, Capability>>> {
          return set;
        },
        .run =
            [this](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
              // Each call is keyed as the program and its arguments joined by single blanks.
              // Commands without an answer succeed with empty output.
              std::string line = program;
              for (const auto& a : args) line += " " + a;
              // The " (ended)" mark shows whether a command ran under a finished context.
              calls.push_back(line + (ctx.Done() ? " (ended)" : ""));
              auto it = answers.find(line);
              return it != answers.end() ? it->second : CapabilityCommandOutput{"", Ok()};
            },
        .log = &log,
    });
  }
  // An empty map means every key is absent from the status read.
  Result<std::optional<std::map<std::string, Capability>>> set = std::make_optional(std::map<std::string, Capability>{});
  std::map<std::string, CapabilityCommandOutput> answers;
  std::vector<std::string> calls;
  std::shared_ptr<testing::CaptureWriter> out = std::make_shared<testing::CaptureWriter>();
  // The plain logger writes into the capture, so tests can check the log text.
  logger::PlainLogger log{out};
};

constexpr const char* kScript = "/etc/init.d/tessalune-netpolicy";

TEST_F(StoreTest, FailedStartRestoresTheServiceEvenAfterTheRequestEnded) {
  const std::string s = kScript;
  // Failing "enabled" and "running" mean the service was disabled and stopped before; enable then
  // succeeds and start fails.
  answers[s + " enabled"] = {"", Fail("exit status 1")};
  answers[s + " running"] = {"", Fail("exit status 1")};
  answers[s + " start"] = {"  daemon refused: no kernel module\n", Fail("exit status 1")};
  Context ctx = Context::WithCancel(Context::Background());
  auto store = Store();
  // Set after the store is made, which works because run looks up answers per call.
  answers[s + " enable"] = {"", Ok()};
  Status st = store->Enable(ctx, "device_speed_limit");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "limit service could not be started; original service state was restored");
  // After the failed start, stop and disable put the service back as it was before.
  EXPECT_EQ(calls, (std::vector<std::string>{s + " enabled", s + " running", s + " enable", s + " start", s + " stop",
                                             s + " disable"}));
  // The start output is logged with its leading blanks and trailing newline trimmed.
  EXPECT_NE(out->text().find("capability enable failed key=device_speed_limit action=start: daemon refused: no "
                             "kernel module\n"),
            std::string::npos)
      << out->text();

  // With the request already over, the undo still runs under its own context.
  calls.clear();
  // Ending the request first changes nothing: all six commands run.
  ctx.Cancel();
  st = store->Enable(ctx, "device_speed_limit");
  ASSERT_FALSE(st);
  ASSERT_EQ(calls.size(), 6u);
  // No " (ended)" mark, so the undo ran under a context that had not ended.
  EXPECT_EQ(calls[4], s + " stop");
  EXPECT_EQ(calls[5], s + " disable");

  // A service that was enabled and running before is left so.
  calls.clear();
  // With no answers, "enabled" and "running" succeed, so start still fails but there is nothing to
  // undo: four calls.
  answers.erase(s + " enabled");
  answers.erase(s + " running");
  EXPECT_FALSE(store->Enable(Context::Background(), "device_speed_limit"));
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(StoreTest, EnableFailuresAndKeys) {
  auto store = Store();
  // This key has no enable command, so it is refused before running anything.
  auto st = store->Enable(Context::Background(), "floating_gateway");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "this capability cannot be enabled from device management");
  EXPECT_TRUE(calls.empty());

  answers[std::string(kScript) + " enable"] = {"\n enable: no such service \n", Fail("exit status 1")};
  st = store->Enable(Context::Background(), "device_speed_limit");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "limit service could not be enabled");
  // Enabled, running and enable ran; a failed enable leads to no start and no undo.
  EXPECT_EQ(calls.size(), 3u);  // nothing undone, nothing started
  // Blank lines and surrounding spaces around the command output are trimmed in the log.
  EXPECT_NE(out->text().find("capability enable failed key=device_speed_limit action=enable: enable: no such service\n"),
            std::string::npos);

  // A store made without a runner refuses both install and enable.
  auto bare = NewSystemCapabilityActionStore({});
  EXPECT_EQ(bare->Install(Context::Background(), "x").error().text(), "capability command runner is unavailable");
  EXPECT_EQ(bare->Enable(Context::Background(), "device_speed_limit").error().text(),
            "capability command runner is unavailable");
}

TEST_F(StoreTest, InstallFailureLogsTheLastBytes) {
  // 10000 bytes: a head that must be cut, and a tail of 4096 that must stay.
  std::string output = std::string(10000 - 4096, 'h') + std::string(4095, 't') + "Z";
  answers["orvane-opkg install app-meta-skavel"] = {output + "\n", Fail("exit status 255")};
  auto store = Store();
  auto st = store->Install(Context::Background(), "app-meta-skavel");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "installation failed; check software sources and firmware compatibility");
  std::string logged = out->text();
  const std::string want = "capability installation failed target=app-meta-skavel: " + std::string(4095, 't') + "Z\n";
  ASSERT_GE(logged.size(), want.size());
  EXPECT_EQ(logged.substr(logged.size() - want.size()), want);
  // The plain log's date and time prefix, and nothing of the cut head.
  EXPECT_TRUE(logged.size() == want.size() + 20) << logged.substr(0, 40);
  EXPECT_EQ(logged.find('h'), std::string::npos);

  // A successful install runs the package manager command with the requested package as its last
  // argument.
  EXPECT_TRUE(store->Install(Context::Background(), "tessalune-netpolicy"));
  EXPECT_EQ(calls.back(), "orvane-opkg install tessalune-netpolicy");
}

TEST_F(StoreTest, ReadAndFreeSpace) {
  auto store = Store();
  // A key missing from the status read is unsupported, with a reason, not an error.
  EXPECT_EQ(store->Read(Context::Background(), "floating_gateway"),
            (Capability{.state = "unsupported", .reason = "unsupported_capability"}));
  set = std::optional<std::map<std::string, Capability>>{{{"floating_gateway", State("disabled")}}};
  EXPECT_EQ(store->Read(Context::Background(), "floating_gateway"), State("disabled"));
  // No status read at all is an error, and a failing read passes its own text through.
  set = std::nullopt;
  EXPECT_EQ(store->Read(Context::Background(), "floating_gateway").error().text(),
            "capability status is unavailable");
  set = Fail("lan status: no br-lan");
  EXPECT_EQ(store->Read(Context::Background(), "floating_gateway").error().text(), "lan status: no br-lan");

  // The default free-space path is on the real filesystem, so it must report some space; a missing
  // path fails.
  auto bytes = store->AvailableBytes(Context::Background());
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_GT(*bytes, 0);
  auto missing = NewSystemCapabilityActionStore({.free_space_path = "/nonexistent/tl"});
  EXPECT_FALSE(missing->AvailableBytes(Context::Background()));
}

// The default runner: both streams in the order written, a failing exit and
// a program that cannot start are failures.
TEST(CapabilityCommandRunnerTest, CombinedOutput) {
  CapabilityCommandRunner run = DefaultCapabilityCommandRunner();
  // Stderr and stdout go into one output in write order, and a non-zero exit becomes "exit status
  // N".
  CapabilityCommandOutput r = run(Context::Background(), "sh", {"-c", "echo one; echo two >&2; echo three; exit 3"});
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "exit status 3");
  // A program that cannot start counts as a failure, not as empty output.
  EXPECT_FALSE(run(Context::Background(), "tl-no-such-program", {}).status);
  EXPECT_TRUE(run(Context::Background(), "true", {}).status);
}

}  // namespace
}  // namespace tl::gateway
