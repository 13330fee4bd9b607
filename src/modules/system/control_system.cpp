// The router's ports of the control services: ubus, the shared command
// runner and UCI writer, the UCI readers. None of them logs what it sends
// (the password message included).
#include "exec/process.h"
#include "exec/ubus.h"
#include "exec/uci_access.h"
#include "json/record.h"
#include "modules/system/control.h"

namespace tl::system {
namespace {

// The reply of a ubus call as a JSON object's members; anything but an
// object fails.
Result<json::Value> UbusObject(const Context& ctx, std::string_view object, std::string_view method,
                               const json::Value& message) {
  Result<std::string> out = exec::UbusInvokeOutput(ctx, object, method, message);
  if (!out) return Fail(out.error());
  Result<json::Value> v = json::Parse(*out);
  if (!v) return Fail(v.error());
  // An array, string or number reply fails here with its type name, so every caller can use find
  // on the object it gets back.
  if (!v->is_object()) return Fail("ubus " + std::string(object) + " " + std::string(method) + ": reply is " +
                                   json::TypeName(*v) + ", not an object");
  return v;
}

// Sends the caller's prepared message to luci setPassword unchanged and reduces the reply to one
// flag.
class SystemPasswordStore : public PasswordStore {
 public:
  Result<bool> CallSetPassword(const Context& ctx, const json::Value& message) override {
    Result<json::Value> reply = UbusObject(ctx, "luci", "setPassword", message);
    if (!reply) return Fail(reply.error());
    auto it = reply->find("result");
    // Only a boolean true "result" gives true. A missing member, a string "true", a number 1 or
    // false all give false rather than an error. Only a failed call, an unparsable reply or a
    // non-object reply is an error.
    return it != reply->end() && it->is_boolean() && it->get<bool>();
  }
};

class SystemUpdateStore : public UpdateStore {
 public:
  explicit SystemUpdateStore(std::shared_ptr<ports::CommandRunner> runner) : runner_(std::move(runner)) {}
  Status ApplyAutoCheckCommands(const Context& ctx, const Commands& commands) override {
    // Only the batch's status is kept; its output is dropped.
    return runner_->Batch(ctx, commands).status;
  }
  // Through the shell as one line; its output exactly as printed (the batch
  // form would trim the line feeds the notice ends with).
  UpdateCheckRun RunUpdateCheck(const Context& ctx) override {
    ports::CommandResult r = runner_->Run(ctx, {"bash", "-c", "ota check"});
    // exit_code stays 0 when the run succeeds; out is kept even when the run fails.
    UpdateCheckRun run{.out = std::move(r.out), .exit_code = 0, .status = r.status};
    if (!r.status) {
      const auto* info = r.status.error().Find<exec::ExitDetail>();
      // A script that exits with 1 gives 1. Death by a signal, or a failure with no exit detail,
      // gives -1, so callers can tell a refusal by the script from a broken run.
      run.exit_code = info != nullptr && info->signal == 0 ? info->code : -1;
    }
    return run;
  }

 private:
  std::shared_ptr<ports::CommandRunner> runner_;
};

class SystemSessionStore : public SessionStore {
 public:
  Result<std::string> ReadToken(const Context& ctx, const json::Value& message) override {
    Result<json::Value> reply = UbusObject(ctx, "session", "get", message);
    if (!reply) return Fail(reply.error());
    auto values = reply->find("values");
    // A missing or non-object "values", or a missing or non-string "token", gives "" rather than
    // an error; callers must read "" as no token.
    if (values == reply->end() || !values->is_object()) return std::string();
    auto token = values->find("token");
    if (token == values->end() || !token->is_string()) return std::string();
    return token->get<std::string>();
  }
};

class SystemModuleSettingsStore : public ModuleSettingsStore {
 public:
  explicit SystemModuleSettingsStore(std::shared_ptr<ports::UciWriter> uci) : uci_(std::move(uci)) {}
  // Writes go through the shared UciWriter. The two reads below call the exec helpers directly,
  // without uci_ or the Context.
  Status ApplyCommands(const Context& ctx, const Commands& commands) override { return uci_->Batch(ctx, commands); }
  bool HasDisabledDisplaySection(const Context&) override {
    return exec::haveUciSection("tessalune", "disabledisplay", "modules");
  }
  Result<std::vector<std::string>> ReadDisabledDisplayModules(const Context&) override {
    return exec::ListOption("tessalune", "modules", "module");
  }

 private:
  std::shared_ptr<ports::UciWriter> uci_;
};

}  // namespace

// The password and session stores hold no state. The update and module-settings stores share the
// runner or writer passed in.
std::unique_ptr<PasswordStore> NewSystemPasswordStore() { return std::make_unique<SystemPasswordStore>(); }
std::unique_ptr<UpdateStore> NewSystemUpdateStore(std::shared_ptr<ports::CommandRunner> runner) {
  return std::make_unique<SystemUpdateStore>(std::move(runner));
}
std::unique_ptr<SessionStore> NewSystemSessionStore() { return std::make_unique<SystemSessionStore>(); }
std::unique_ptr<ModuleSettingsStore> NewSystemModuleSettingsStore(std::shared_ptr<ports::UciWriter> uci) {
  return std::make_unique<SystemModuleSettingsStore>(std::move(uci));
}

}  // namespace tl::system
