#include "modules/smart/commands.h"

#include "core/text.h"
#include "modules/smart/checks.h"

namespace tl::smart {
namespace {

// The test and log type goes to smartctl unchecked, as the argument of "-t"
// or "-l": getopt takes the next word whole as that argument, so no value can
// become an option of its own, and every self-test kind ("select,0-100",
// "afterselect,on" ...) and log stays reachable. Only control characters are
// refused, as for every command word taken from a request. The device path
// stands alone as a word, so it must be a device under /dev.
bool TypeWord(std::string_view type) { return !HasControlByte(type); }

template <class Reply>
Reply TextReply(std::string text) {
  Reply r;
  r.result = SmartTextResult{.result = std::move(text)};
  return r;
}

}  // namespace

Result<SmartTestResponse> CommandService::StartTest(const Context& ctx, const std::string& device_path,
                                                    const std::string& type) {
  if (!IsDevicePath(device_path)) return Fail(std::string(kInvalidDevicePath));
  if (!TypeWord(type)) return Fail(std::string(kInvalidTestType));
  ports::CommandResult r = runner_.Run(ctx, {"smartctl", "-t", type, device_path});
  if (r.status) return TextReply<SmartTestResponse>(std::string(kTestStarted));
  return TextReply<SmartTestResponse>(std::string(kTestRunning) + "\n" + std::string(TrimLineFeeds(r.out)));
}

Result<SmartTextResult> CommandService::ResultOf(const Context& ctx, const std::vector<std::string>& argv) {
  if (!IsDevicePath(argv.back())) return Fail(std::string(kInvalidDevicePath));
  ports::CommandResult r = runner_.Run(ctx, argv);
  if (!r.status) return Fail(std::string(kResultFailed));
  return SmartTextResult{.result = std::move(r.out)};
}

Result<SmartTestResultResponse> CommandService::TestResult(const Context& ctx, const std::string& device_path,
                                                           const std::string& type) {
  if (!IsDevicePath(device_path)) return Fail(std::string(kInvalidDevicePath));
  if (!TypeWord(type)) return Fail(std::string(kInvalidTestType));
  auto r = ResultOf(ctx, {"smartctl", "-l", type, device_path});
  if (!r) return Fail(r.error());
  return TextReply<SmartTestResultResponse>(std::move(r->result));
}

Result<SmartAttributeResultResponse> CommandService::AttributeResult(const Context& ctx,
                                                                     const std::string& device_path) {
  auto r = ResultOf(ctx, {"smartctl", "-A", device_path});
  if (!r) return Fail(r.error());
  return TextReply<SmartAttributeResultResponse>(std::move(r->result));
}

Result<SmartExtendResultResponse> CommandService::ExtendResult(const Context& ctx, const std::string& device_path) {
  auto r = ResultOf(ctx, {"smartctl", "-a", device_path});
  if (!r) return Fail(r.error());
  return TextReply<SmartExtendResultResponse>(std::move(r->result));
}

Result<SmartLogResponse> CommandService::Log(const Context& ctx) {
  ports::CommandResult r = runner_.Run(ctx, {"logread", "-e", "smartd"});
  if (!r.status) return Fail(std::string(kLogFailed));
  return TextReply<SmartLogResponse>(std::string(TrimLineFeeds(r.out)));
}

}  // namespace tl::smart
