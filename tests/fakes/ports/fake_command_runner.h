// A command runner that runs nothing: it records every call and answers from
// a script keyed by the command's text, so a use case's test says what the
// system printed and checks what was asked.
//
//   tl::fakes::FakeCommandRunner runner;
//   runner.Answer("ip -6 neigh show dev br-lan", {.out = "fe80::1 lladdr ..."});
//   runner.Answer("uci commit dhcp", {.status = tl::Fail("exit status 1")});
//   ... use case over runner ...
//   EXPECT_THAT(runner.Calls(), ElementsAre("ip -6 neigh show dev br-lan"));
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ports/command_runner.h"

namespace tl::fakes {

class FakeCommandRunner final : public ports::CommandRunner {
 public:
  // The answer to a command: its argv (or batch lines) joined by one blank.
  // A command without one succeeds with no output.
  void Answer(const std::string& command, ports::CommandResult result) {
    std::lock_guard l(mu_);
    answers_[command] = std::move(result);
  }

  // Every command in call order, as keyed above.
  std::vector<std::string> Calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  // Standard input of each Run call, in call order ("" when none).
  std::vector<std::string> Inputs() const {
    std::lock_guard l(mu_);
    return inputs_;
  }

  ports::CommandResult Run(const Context&, const std::vector<std::string>& argv,
                           const ports::RunSpec& how = {}) override {
    std::lock_guard l(mu_);
    inputs_.push_back(how.input.value_or(""));
    return Record(Join(argv, " "));
  }

  // Keyed and answered as Run; the answer's "out" stands for both streams.
  ports::CommandResult RunCombined(const Context& ctx, const std::vector<std::string>& argv,
                                   const ports::RunSpec& how = {}) override {
    return Run(ctx, argv, how);
  }

  ports::CommandResult Batch(const Context&, const std::vector<std::string>& lines,
                             unsigned = 0) override {
    std::lock_guard l(mu_);
    return Record(Join(lines, "\n"));
  }

 private:
  static std::string Join(const std::vector<std::string>& words, const char* sep) {
    std::string s;
    for (const auto& w : words) {
      if (!s.empty()) s += sep;
      s += w;
    }
    return s;
  }
  ports::CommandResult Record(std::string command) {
    calls_.push_back(command);
    auto it = answers_.find(command);
    return it == answers_.end() ? ports::CommandResult{} : it->second;
  }

  mutable std::mutex mu_;
  std::map<std::string, ports::CommandResult> answers_;
  std::vector<std::string> calls_;
  std::vector<std::string> inputs_;
};

}  // namespace tl::fakes
