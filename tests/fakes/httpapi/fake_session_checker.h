// A session checker with a fixed set of live ids, counting its questions;
// the router under test is built with it.
//
//   tl::fakes::FakeSessionChecker sessions({"sid1"});
//   tl::httpapi::Router router{sessions.checker()};
//   ... requests with "X-Forwarded-Sid: sid1" pass, any other id gets -1001 ...
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "httpapi/session.h"

namespace tl::fakes {

class FakeSessionChecker {
 public:
  explicit FakeSessionChecker(std::set<std::string, std::less<>> live) : checker_(std::make_shared<Checker>()) {
    checker_->live = std::move(live);
  }
  FakeSessionChecker(const FakeSessionChecker&) = delete;
  FakeSessionChecker& operator=(const FakeSessionChecker&) = delete;

  // What a router is built with.
  std::shared_ptr<httpapi::SessionChecker> checker() const { return checker_; }
  // Questions asked so far (well-formed ids only reach the checker).
  int asked() const { return checker_->asked.load(); }

 private:
  struct Checker final : httpapi::SessionChecker {
    std::set<std::string, std::less<>> live;
    std::atomic<int> asked{0};
    bool Live(const Context&, std::string_view sid) override {
      ++asked;
      return live.contains(sid);
    }
  };
  std::shared_ptr<Checker> checker_;
};

}  // namespace tl::fakes
