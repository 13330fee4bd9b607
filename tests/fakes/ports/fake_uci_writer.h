// A UCI writer that writes nothing: it records the batches, the commits and
// the lock holds in one event list, so a test checks what a use case would
// have changed and that it held the package's lock around it. Its package
// locks are real (one mutex per package), so concurrent use cases serialise
// as they would on the router.
//
//   tl::fakes::FakeUciWriter uci;
//   ... use case over uci ...
//   EXPECT_THAT(uci.Events(), ElementsAre("lock dhcp", "batch set dhcp.lan.start='100'",
//                                         "commit dhcp", "unlock dhcp"));
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/uci_writer.h"

namespace tl::fakes {

class FakeUciWriter final : public ports::UciWriter {
 public:
  // The next Batch / CommitAndApply fails with this error (once).
  void FailNextBatch(std::string text) {
    std::lock_guard l(state_->mu);
    fail_batch_ = std::move(text);
  }
  // The next BatchThen's follow-up fails with this error (once), after its
  // batch was recorded.
  void FailNextFollowUp(std::string text) {
    std::lock_guard l(state_->mu);
    fail_follow_up_ = std::move(text);
  }
  void FailNextCommit(std::string text) {
    std::lock_guard l(state_->mu);
    fail_commit_ = std::move(text);
  }

  // "lock <p>", "unlock <p>", "batch <line>" per line, "run <follow-up>",
  // "commit <p>" per package, in the order they happened.
  std::vector<std::string> Events() const {
    std::lock_guard l(state_->mu);
    return state_->events;
  }

  ports::PackageLock Lock(std::string_view package) override {
    std::string p(package);
    std::mutex* held = nullptr;
    {
      std::lock_guard l(state_->mu);
      auto& m = state_->locks[p];
      if (!m) m = std::make_unique<std::mutex>();
      held = m.get();
    }
    held->lock();
    Add("lock " + p);
    // The guard may outlive the writer in a careless test; it holds the
    // event list and the mutexes, not the writer.
    return ports::PackageLock([state = state_, p, held] {
      {
        std::lock_guard l(state->mu);
        state->events.push_back("unlock " + p);
      }
      held->unlock();
    });
  }

  // "lock <p>" per package in ascending order; "unlock <p>" in reverse.
  ports::PackageLock LockAll(std::vector<std::string_view> packages) override {
    std::sort(packages.begin(), packages.end());
    packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
    std::vector<std::string> names(packages.begin(), packages.end());
    for (const auto& p : names) Add("lock " + p);
    return ports::PackageLock([state = state_, names] {
      std::lock_guard l(state->mu);
      for (auto it = names.rbegin(); it != names.rend(); ++it) state->events.push_back("unlock " + *it);
    });
  }

  Status Batch(const Context&, const std::vector<std::string>& lines) override {
    std::lock_guard l(state_->mu);
    if (!fail_batch_.empty()) return Fail(std::exchange(fail_batch_, ""));
    for (const auto& line : lines) state_->events.push_back("batch " + line);
    return Ok();
  }

  Status BatchThen(const Context& ctx, const std::vector<std::string>& lines, std::string_view follow_up) override {
    if (Status s = Batch(ctx, lines); !s) return s;
    std::lock_guard l(state_->mu);
    state_->events.push_back("run " + std::string(follow_up));
    if (!fail_follow_up_.empty()) return Fail(std::exchange(fail_follow_up_, ""));
    return Ok();
  }

  Status CommitAndApply(const Context&, const std::vector<std::string>& packages) override {
    std::lock_guard l(state_->mu);
    if (!fail_commit_.empty()) return Fail(std::exchange(fail_commit_, ""));
    for (const auto& p : packages) state_->events.push_back("commit " + p);
    return Ok();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> events;
    std::map<std::string, std::unique_ptr<std::mutex>> locks;
  };
  void Add(std::string event) {
    std::lock_guard l(state_->mu);
    state_->events.push_back(std::move(event));
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::string fail_batch_;      // guarded by state_->mu
  std::string fail_commit_;     // guarded by state_->mu
  std::string fail_follow_up_;  // guarded by state_->mu
};

}  // namespace tl::fakes
