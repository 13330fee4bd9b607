// The one fake of ports::AuditRecorder: keeps every event as one line,
// "device_id|resource|action|state|reason", in order. Guarded by its own
// mutex (modules record from their workers); tests read `events` after the
// calls are done.
//
//   auto audit = std::make_shared<FakeAuditRecorder>();
//   ...;  // a module records a quota event
//   EXPECT_THAT(audit->events, ElementsAre("mac:aa|traffic_quota|quota_exceeded|exceeded|daily"));
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ports/audit_recorder.h"

namespace tl::fakes {

class FakeAuditRecorder final : public ports::AuditRecorder {
 public:
  void Record(const Context&, std::string_view device_id, std::string_view resource, std::string_view action,
              std::string_view state, std::string_view reason) override {
    std::string line(device_id);
    for (std::string_view word : {resource, action, state, reason}) (line += '|') += word;
    std::lock_guard lk(mu);
    events.push_back(std::move(line));
  }

  std::mutex mu;
  std::vector<std::string> events;
};

}  // namespace tl::fakes
