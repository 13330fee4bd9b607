#include "modules/system/control.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "json/record.h"

namespace tl::system {
namespace {

json::SDKNormalResponse Done() { return json::SDKNormalResponse{.success = json::kCodeOK}; }

}  // namespace

json::SDKNormalResponse PasswordRefused() {
  return json::SDKNormalResponse{.error = "-100", .scope = "system.setpassd", .success = std::nullopt};
}

Result<json::SDKNormalResponse> PasswordService::SetRootPassword(const Context& ctx, const std::string& password) {
  // An empty root password would leave the router open to anyone who
  // reaches it; refuse it the way the platform refuses a password it will
  // not take, without asking the platform.
  if (password.empty()) return PasswordRefused();
  // The platform hands the password to its password tool as a line: a line
  // break would end it early and set a shorter password than the one sent,
  // and a terminal reads the other control characters (erase, interrupt,
  // escape) as editing keys, so such a password could never be typed at the
  // console's login. Refused the same way, before the platform is asked.
  if (HasControlByte(password)) return PasswordRefused();
  json::Value message = json::Value::object();
  message["username"] = "root";
  message["password"] = password;
  Result<bool> accepted = store_.CallSetPassword(ctx, message);
  if (!accepted) return Fail(Error("设置密码错误", accepted.error()));
  if (!*accepted) return PasswordRefused();
  return Done();
}

Result<json::SDKNormalResponse> PowerService::PowerOff(const Context& ctx) {
  if (Status s = runner_.Batch(ctx, {"echo 'trigger poweroff'", "poweroff"}).status; !s) {
    return Fail(Error("关机失败" + s.error().text(), s.error()));
  }
  return Done();
}

Result<json::SDKNormalResponse> PowerService::Reboot(const Context& ctx) {
  if (Status s = runner_.Batch(ctx, {"echo 'trigger reboot'", "reboot"}).status; !s) {
    return Fail(Error("重启失败" + s.error().text(), s.error()));
  }
  return Done();
}

Result<SystemCheckUpdateResponseResult> UpdateService::Check(const Context& ctx) {
  UpdateCheckRun run = store_.RunUpdateCheck(ctx);
  if (run.status) return SystemCheckUpdateResponseResult{.msg = run.out, .need_update = true};
  if (run.exit_code == 1) return SystemCheckUpdateResponseResult{.msg = "Already the latest firmware"};
  return Fail(run.status.error());
}

Result<json::SDKNormalResponse> UpdateService::SetAutoCheck(const Context& ctx, bool enable) {
  Commands cmds = {enable ? "uci delete tessalune.main.disable_update_check"
                          : "uci set tessalune.main.disable_update_check=1",
                   "uci commit tessalune"};
  ports::PackageLock lock = uci_.Lock("tessalune");
  if (Status s = store_.ApplyAutoCheckCommands(ctx, cmds); !s) return Fail(Error("设置失败", s.error()));
  return Done();
}

Result<SystemCsrfTokenResponseResult> SessionService::Get(const Context& ctx, const std::string& session_id) {
  if (session_id.empty()) return Fail("need auth");
  json::Value message = json::Value::object();
  message["ubus_rpc_session"] = session_id;
  Result<std::string> token = store_.ReadToken(ctx, message);
  if (!token) return Fail(Error("获取session失败", token.error()));
  if (token->empty()) return Fail("fail to get token");
  return SystemCsrfTokenResponseResult{.token = *token};
}

Commands BuildModuleSettingsCommands(const std::vector<std::string>& modules, bool has_section) {
  Commands cmds;
  if (has_section) cmds.push_back("delete tessalune.modules");
  if (!modules.empty()) {
    cmds.push_back("set tessalune.modules=disabledisplay");
    // Names are the user's text: quoted, so uci takes each as one literal
    // value (the batch's here-document delimiter is quoted too).
    for (const std::string& m : modules) cmds.push_back("add_list tessalune.modules.module=" + exec::ShellQuote(m));
  }
  if (!cmds.empty()) cmds.push_back("commit tessalune");
  return cmds;
}

Result<SystemModuleSettingsResponseResult> ModuleSettingsService::Get(const Context& ctx) {
  Result<std::vector<std::string>> mods = store_.ReadDisabledDisplayModules(ctx);
  if (!mods) return Fail(mods.error());
  return SystemModuleSettingsResponseResult{.diable_display = std::move(*mods)};
}

Result<json::SDKNormalResponse> ModuleSettingsService::Set(const Context& ctx,
                                                           const std::optional<std::vector<std::string>>& modules) {
  if (!modules) return Fail("invalid params");
  // Each name becomes a value of a UCI list: a line break would split it.
  if (std::ranges::any_of(*modules, [](const std::string& m) { return HasControlByte(m); })) {
    return Fail("invalid params");
  }
  ports::PackageLock lock = uci_.Lock("tessalune");
  Commands cmds = BuildModuleSettingsCommands(*modules, store_.HasDisabledDisplaySection(ctx));
  if (!cmds.empty()) {
    if (Status s = store_.ApplyCommands(ctx, cmds); !s) return Fail(s.error());
  }
  return Done();
}

}  // namespace tl::system
