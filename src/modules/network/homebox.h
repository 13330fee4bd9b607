// The home-box start: make sure the router's `homebox` service runs and
// report its port. Stateless: two enables at once may both restart it.
//
//   homebox::HomeBoxEnableService svc(std::make_shared<homebox::defaultHomeBoxRuntimeChecker>(),
//                                     std::make_shared<homebox::defaultHomeBoxStarter>());
//   auto r = svc.Enable(ctx);  // {"result":{"port":"3300"}}
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/network/records.h"

namespace tl::network::homebox {

// The service's fixed port, the same whether it ran already or was started.
inline constexpr char kHomeBoxPort[] = "3300";
// The text of a failed start; the runner's error stays its cause.
inline constexpr char kHomeBoxStartFailed[] = "homebox 启动失败";

class RuntimeChecker {
 public:
  virtual ~RuntimeChecker() = default;
  virtual bool IsRunning() = 0;
};

class Starter {
 public:
  virtual ~Starter() = default;
  // Enables the service in its configuration, commits it and restarts it.
  virtual Status Start(const Context& ctx) = 0;
};

class HomeBoxEnableService {
 public:
  HomeBoxEnableService(std::shared_ptr<RuntimeChecker> checker, std::shared_ptr<Starter> starter)
      : checker_(std::move(checker)), starter_(std::move(starter)) {}
  // Starts the service unless it runs; a failed start leaves the
  // configuration enabled.
  Result<NetworkHomeBoxEnableResponse> Enable(const Context& ctx);

 private:
  std::shared_ptr<RuntimeChecker> checker_;
  std::shared_ptr<Starter> starter_;
};

// The three lines of the start, run as one shell batch: only the restart's
// status decides.
std::vector<std::string> HomeBoxStartCommands();

// A process named homebox... runs (pkg::CheckAppIsRunning).
class defaultHomeBoxRuntimeChecker final : public RuntimeChecker {
 public:
  bool IsRunning() override;
};

// HomeBoxStartCommands through the shell, without a time-out of its own.
class defaultHomeBoxStarter final : public Starter {
 public:
  Status Start(const Context& ctx) override;
};

}  // namespace tl::network::homebox
