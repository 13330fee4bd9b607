// The SMART commands: self-test start, the test log, the attribute table,
// the extended report and the daemon's log. Request values reach smartctl as
// single arguments (no shell): the device path must be a device under /dev
// (`IsDevicePath`), else "invalid device path"; the test or log type is passed
// on as the argument of "-t" or "-l", refused ("invalid test type") only when
// it holds a control character. Refusals come before smartctl runs.
//
//   smart::CommandService svc(runner);
//   auto r = svc.StartTest(ctx, "/dev/sda", "short");   // {"result":{"result":"磁盘检测运行成功"}}
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "modules/smart/records.h"
#include "ports/command_runner.h"

namespace tl::smart {

class CommandService {
 public:
  // The runner outlives the service; commands run under the request's
  // context with no time-out of their own.
  explicit CommandService(ports::CommandRunner& runner) : runner_(runner) {}

  // smartctl -t <type> <path>: exit 0
  // "磁盘检测运行成功"; any other exit is a test already running, answered
  // with its output (still a success).
  Result<SmartTestResponse> StartTest(const Context& ctx, const std::string& device_path, const std::string& type);
  // smartctl -l <type> <path>, -A <path>, -a <path>: the output unchanged; a
  // non-zero exit (smartctl sets status bits for disk problems) fails.
  Result<SmartTestResultResponse> TestResult(const Context& ctx, const std::string& device_path,
                                             const std::string& type);
  Result<SmartAttributeResultResponse> AttributeResult(const Context& ctx, const std::string& device_path);
  Result<SmartExtendResultResponse> ExtendResult(const Context& ctx, const std::string& device_path);
  // logread -e smartd, line feeds trimmed.
  Result<SmartLogResponse> Log(const Context& ctx);

 private:
  Result<SmartTextResult> ResultOf(const Context& ctx, const std::vector<std::string>& argv);

  ports::CommandRunner& runner_;
};

}  // namespace tl::smart
