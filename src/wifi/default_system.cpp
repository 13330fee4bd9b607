// The default WifiSystem over the process's UCI tree and exec::.
#include "exec/runner.h"
#include "exec/ubus.h"
#include "logger/logger.h"
#include "net/settings.h"
#include "ports/package_lock.h"
#include "uci/uci.h"
#include "wifi/wifi_system.h"

namespace tl::wifi {
namespace {

// "set -e" ends the shell at the first simple command that fails, an
// assignment from a failing command substitution included.
exec::Commands StopOnFailure(const std::vector<std::string>& lines) {
  // With zero or one line, a failure already ends the batch, so set -e is added only from two
  // lines on.
  if (lines.size() < 2) return lines;
  // set -e must come first so that it governs every line after it.
  exec::Commands script = {"set -e"};
  script.insert(script.end(), lines.begin(), lines.end());
  return script;
}

class SystemWifiSystem final : public WifiSystem {
 public:
  Status LoadConfig(std::string_view package) override { return uci::LoadConfig(package, true); }
  std::pair<std::string, bool> GetLast(std::string_view package, std::string_view section,
                                       std::string_view option) override {
    return uci::GetLast(package, section, option);
  }
  bool HasSection(std::string_view package, std::string_view section) override {
    // The empty option asks for the section itself, and the returned flag says whether that
    // section exists.
    return uci::Get(package, section, "").second;
  }
  bool HasOption(std::string_view package, std::string_view section, std::string_view option) override {
    // An option that exists but has no values counts as absent.
    auto [values, ok] = uci::Get(package, section, option);
    return ok && !values.empty();
  }
  Result<std::vector<std::string>> Sections(std::string_view package, std::string_view type) override {
    auto [names, ok] = uci::GetSections(package, type);
    if (!ok) return Fail("cannot read package " + std::string(package));
    return names;
  }
  Status Run(const Context& ctx, const std::vector<std::string>& lines) override {
    return exec::BatchRun(ctx, StopOnFailure(lines), 0);
  }
  BatchOutcome Output(const Context& ctx, const std::vector<std::string>& lines) override {
    exec::BatchOutputResult r = exec::BatchOutput(ctx, StopOnFailure(lines), 0);
    // The output is passed on together with the status even when the status is a failure, so
    // callers can look at what the batch printed before it stopped.
    return {std::move(r.out), std::move(r.status)};
  }
  Result<std::string> Ubus(const Context& ctx, std::string_view object, std::string_view method,
                           const json::Value& message) override {
    return exec::UbusInvokeOutput(ctx, object, method, message);
  }
  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    return ports::LockPackages(std::move(packages));
  }
  // kGuestKeyDefault is used when the setting is not set.
  std::string GuestKey() override { return net::Setting(kGuestKeySetting, kGuestKeyDefault); }
  void Debug(std::string_view text) override { logger::ServiceLog().Debugln(text); }
};

}  // namespace

std::shared_ptr<WifiSystem> NewSystemWifiSystem() { return std::make_shared<SystemWifiSystem>(); }

}  // namespace tl::wifi
