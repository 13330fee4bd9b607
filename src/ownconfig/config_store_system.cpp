// The store's default: the package file, the shell runners and the UCI tree.
#include "exec/runner.h"
#include "ownconfig/config_store.h"
#include "pkg/path_pattern.h"
#include "uci/uci.h"

namespace tl::ownconfig {
namespace {

class SystemStore final : public Store {
 public:
  Status EnsureConfig(const Context&) override {
    if (!pkg::canAccessPath(std::string(kConfigFile))) return Fail("无法访问/etc/config/tessalune");
    return Ok();
  }
  Result<std::string> Output(const Context& ctx, const std::string& command) override {
    exec::BatchOutErrResult r = exec::BatchOutErr(ctx, {command}, 0);
    if (!r.status) return Fail(r.status.error());
    return r.out;
  }
  Status RunChecked(const Context& ctx, const std::vector<std::string>& lines) override {
    return exec::BatchRunStopOnFailure(ctx, lines, 0);
  }
  void RunIgnored(const Context& ctx, const std::vector<std::string>& lines) override {
    [[maybe_unused]] Status s = exec::BatchRun(ctx, lines, 0);
  }
  bool HasOption(std::string_view key) override {
    if (!uci::LoadConfig("tessalune", true)) return false;
    // A missing option reads as an empty list.
    return !uci::Get("tessalune", "main", key).first.empty();
  }
};

}  // namespace

std::unique_ptr<Store> NewSystemStore() { return std::make_unique<SystemStore>(); }

}  // namespace tl::ownconfig
