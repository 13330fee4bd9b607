// The capability actions' side on the router: the package tool, the speed
// limit daemon's init script, the free space of "/" and the default runner.
#include <sys/statvfs.h>

#include <cerrno>
#include <utility>

#include "core/sys_error.h"
#include "core/text.h"
#include "exec/process.h"
#include "gateway/capability_action.h"
#include "logger/plain.h"

namespace tl::gateway {
namespace {

// The package tool is named without a path, so the runner's PATH lookup decides which binary does
// the install.
constexpr std::string_view kPackageTool = "orvane-opkg";
// The install failure's output is logged from its end: the tool's last
// lines say why it failed.
constexpr size_t kInstallLogTail = 4096;

// Every command goes through the options' runner and every state read through its reader. The
// options are copied in once and held const.
class SystemCapabilityActionStore final : public CapabilityActionStore {
 public:
  explicit SystemCapabilityActionStore(SystemCapabilityActionStoreOptions o) : o_(std::move(o)) {}

  // The context is unused. For example, 2048 free blocks of 4096 bytes give 8388608, exactly the
  // install requirement. A failing statvfs returns an error carrying the path and errno rather
  // than a zero count.
  Result<int64_t> AvailableBytes(const Context&) override {
    struct statvfs st{};
    if (::statvfs(o_.free_space_path.c_str(), &st) != 0) return Fail(SysError("statfs", o_.free_space_path, errno));
    // f_bavail counts blocks of f_frsize bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

  Status Enable(const Context& ctx, std::string_view key) override {
    // Any other key is refused before a single command runs.
    if (key != kSpeedLimitCapability) return Fail("this capability cannot be enabled from device management");
    if (!o_.run) return Fail("capability command runner is unavailable");
    const std::string& script = o_.netpolicy_script;
    // Only the exit status of each query counts: success means enabled or running. Both are taken
    // before any change, so a failed start can put back exactly the earlier state.
    const bool was_enabled = o_.run(ctx, script, {"enabled"}).status.has_value();
    const bool was_running = o_.run(ctx, script, {"running"}).status.has_value();

    // A failed enable returns at once, running neither start nor any undo.
    CapabilityCommandOutput enabled = o_.run(ctx, script, {"enable"});
    if (!enabled.status) {
      Log().Printf("capability enable failed key={} action=enable: {}", key, TrimSpace(enabled.output));
      return Fail("limit service could not be enabled");
    }
    CapabilityCommandOutput started = o_.run(ctx, script, {"start"});
    if (started.status) return Ok();
    Log().Printf("capability enable failed key={} action=start: {}", key, TrimSpace(started.output));
    // The undo must run even when the request has already ended: a context
    // of its own, bounded by its own deadline. Its results change nothing.
    Context undo = Context::WithTimeout(Context::Background(), o_.undo_timeout);
    // Only the states this call created are undone. For example, a service that was enabled but
    // not running gets just "stop"; one that was both gets nothing.
    if (!was_running) o_.run(undo, script, {"stop"});
    if (!was_enabled) o_.run(undo, script, {"disable"});
    return Fail("limit service could not be started; original service state was restored");
  }

  Status Install(const Context& ctx, std::string_view package) override {
    if (!o_.run) return Fail("capability command runner is unavailable");
    // The argument vector is the tool name, then "install" and the package.
    CapabilityCommandOutput r = o_.run(ctx, std::string(kPackageTool), {"install", std::string(package)});
    if (r.status) return Ok();
    std::string_view text = TrimSpace(r.output);
    // Only the last 4096 bytes of the trimmed output are kept; for 10000 bytes, logging starts at
    // byte 5904.
    if (text.size() > kInstallLogTail) text = text.substr(text.size() - kInstallLogTail);
    Log().Printf("capability installation failed target={}: {}", package, text);
    return Fail("installation failed; check software sources and firmware compatibility");
  }

  Result<models::Capability> Read(const Context& ctx, std::string_view key) override {
    if (!o_.read) return Fail("capability status is unavailable");
    auto set = o_.read(ctx);
    if (!set) return Fail(set.error());
    // A reader that succeeds but returns no set is treated like having no reader.
    if (!*set) return Fail("capability status is unavailable");
    auto it = (*set)->find(std::string(key));
    // An unknown key is not an error: it reads as an unsupported capability, so callers get a
    // state to show.
    if (it == (*set)->end()) return models::Capability{.state = "unsupported", .reason = "unsupported_capability"};
    return it->second;
  }

 private:
  // With no logger in the options, the process-wide plain logger is used.
  logger::PlainLogger& Log() const { return o_.log ? *o_.log : logger::Plain(); }

  const SystemCapabilityActionStoreOptions o_;
};

}  // namespace

// The program goes first in argv. Standard error is merged into standard output's pipe, so the
// text keeps its write order, and the run's status is passed through.
CapabilityCommandRunner DefaultCapabilityCommandRunner() {
  return [](const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    exec::RunOptions opts;
    opts.out = exec::Stdio::kPipe;
    opts.err = exec::Stdio::kToOut;
    exec::RunResult r = exec::Run(ctx, argv, opts);
    return CapabilityCommandOutput{std::move(r.out), std::move(r.status)};
  };
}

std::shared_ptr<CapabilityActionStore> NewSystemCapabilityActionStore(SystemCapabilityActionStoreOptions options) {
  return std::make_shared<SystemCapabilityActionStore>(std::move(options));
}

// The module gets the default poll interval and time-out, and the store keeps its default script,
// free-space path, logger and undo deadline.
std::shared_ptr<CapabilityActionModule> NewDefaultCapabilityActionModule(CapabilitySetReader read) {
  return std::make_shared<CapabilityActionModule>(NewSystemCapabilityActionStore(
      {.read = std::move(read), .run = DefaultCapabilityCommandRunner()}));
}

}  // namespace tl::gateway
