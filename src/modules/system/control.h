// The administration page's actions and switches: root password, reboot and
// power off, the firmware update check and its automatic switch, the form
// token of the caller's web session, and the front-panel display modules
// switched off. Each is a small service over its port; the services keep no
// state, and every command and ubus call runs under the caller's context
// without a time-out of its own.
//
//   system::PowerService power(*ports::NewSystemCommandRunner());
//   Result<json::SDKNormalResponse> r = power.Reboot(ctx);  // {"success":0}
//
// The writers of the "tessalune" package hold its lock (ports::UciWriter)
// from their first read of it to their last command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "json/json.h"
#include "modules/system/records.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::system {

using Commands = std::vector<std::string>;

// ---- root password ----
class PasswordStore {
 public:
  virtual ~PasswordStore() = default;
  // ubus luci setPassword with the message as one argument: the "result"
  // of the reply when it is a boolean, false when it is missing or not one;
  // an error for a failed call or an undecodable reply.
  virtual Result<bool> CallSetPassword(const Context& ctx, const json::Value& message) = 0;
};

class PasswordService {
 public:
  explicit PasswordService(PasswordStore& store) : store_(store) {}
  // {"success":0}; a password the platform will not take, and an empty one
  // or one holding a control character (refused before the platform is
  // asked), answer the -100 refusal.
  Result<json::SDKNormalResponse> SetRootPassword(const Context& ctx, const std::string& password);

 private:
  PasswordStore& store_;
};

// The reply for a password that is refused: error "-100", scope
// "system.setpassd", no success code.
json::SDKNormalResponse PasswordRefused();

// ---- reboot and power off ----
// The two commands run in one shell; only the outcome is used.
class PowerService {
 public:
  explicit PowerService(ports::CommandRunner& runner) : runner_(runner) {}
  Result<json::SDKNormalResponse> PowerOff(const Context& ctx);  // "关机失败<error>"
  Result<json::SDKNormalResponse> Reboot(const Context& ctx);    // "重启失败<error>"

 private:
  ports::CommandRunner& runner_;
};

// ---- firmware update check ----
struct UpdateCheckRun {
  std::string out;     // standard output, unchanged
  int exit_code = 0;   // the shell's exit status; -1 for a signal or no start
  Status status;       // the runner's
};

class UpdateStore {
 public:
  virtual ~UpdateStore() = default;
  // The commands in one shell: only the last one's status counts.
  virtual Status ApplyAutoCheckCommands(const Context& ctx, const Commands& commands) = 0;
  // "ota check".
  virtual UpdateCheckRun RunUpdateCheck(const Context& ctx) = 0;
};

class UpdateService {
 public:
  UpdateService(UpdateStore& store, ports::UciWriter& uci) : store_(store), uci_(uci) {}
  // Exit 0: its output and needUpdate; exit 1: "Already the latest
  // firmware"; anything else fails with the runner's error.
  Result<SystemCheckUpdateResponseResult> Check(const Context& ctx);
  // Deletes or sets tessalune.main.disable_update_check and commits;
  // "设置失败" when the commit fails.
  Result<json::SDKNormalResponse> SetAutoCheck(const Context& ctx, bool enable);

 private:
  UpdateStore& store_;
  ports::UciWriter& uci_;  // the package lock
};

// ---- the session's form token ----
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // ubus session get with the message as one argument: "values"."token",
  // "" when missing or not a string; an error for a failed call or an
  // undecodable reply.
  virtual Result<std::string> ReadToken(const Context& ctx, const json::Value& message) = 0;
};

class SessionService {
 public:
  explicit SessionService(SessionStore& store) : store_(store) {}
  // "need auth" for an empty id, "获取session失败" when the session cannot be
  // read, "fail to get token" when it holds none.
  Result<SystemCsrfTokenResponseResult> Get(const Context& ctx, const std::string& session_id);

 private:
  SessionStore& store_;
};

// ---- display modules switched off ----
class ModuleSettingsStore {
 public:
  virtual ~ModuleSettingsStore() = default;
  // One `uci -q batch` of these lines.
  virtual Status ApplyCommands(const Context& ctx, const Commands& commands) = 0;
  // tessalune has the section "modules" of type "disabledisplay" on disk.
  virtual bool HasDisabledDisplaySection(const Context& ctx) = 0;
  // tessalune.modules.module re-read from disk, in stored order.
  virtual Result<std::vector<std::string>> ReadDisabledDisplayModules(const Context& ctx) = 0;
};

// The uci batch lines that make the section hold exactly `modules` (none:
// the section is gone); empty when there is nothing to do.
Commands BuildModuleSettingsCommands(const std::vector<std::string>& modules, bool has_section);

class ModuleSettingsService {
 public:
  ModuleSettingsService(ModuleSettingsStore& store, ports::UciWriter& uci) : store_(store), uci_(uci) {}
  // Always a list, possibly empty; never fails.
  Result<SystemModuleSettingsResponseResult> Get(const Context& ctx);
  // No list at all, or a name holding a control character, is "invalid
  // params" (nothing written); an empty list clears the setting.
  Result<json::SDKNormalResponse> Set(const Context& ctx, const std::optional<std::vector<std::string>>& modules);

 private:
  ModuleSettingsStore& store_;
  ports::UciWriter& uci_;  // the package lock
};

// The router's own ports: ubus, the shared command runner and UCI writer,
// the UCI readers. They take no lock themselves.
std::unique_ptr<PasswordStore> NewSystemPasswordStore();
std::unique_ptr<UpdateStore> NewSystemUpdateStore(std::shared_ptr<ports::CommandRunner> runner);
std::unique_ptr<SessionStore> NewSystemSessionStore();
std::unique_ptr<ModuleSettingsStore> NewSystemModuleSettingsStore(std::shared_ptr<ports::UciWriter> uci);

}  // namespace tl::system
