// A session checker with a fixed set of live ids, counting its questions;
// installed for the life of the object.
//
//   tl::fakes::FakeSessionChecker sessions({"sid1"});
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
    httpapi::SetSessionChecker(checker_);
  }
  FakeSessionChecker(const FakeSessionChecker&) = delete;
  FakeSessionChecker& operator=(const FakeSessionChecker&) = delete;
  // Back to the default checker (ask ubus).
  ~FakeSessionChecker() { httpapi::SetSessionChecker(nullptr); }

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
