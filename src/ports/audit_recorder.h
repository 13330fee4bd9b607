// Records one audit event after a change has happened. Recording never fails
// the caller and never waits for delivery elsewhere; the network audit log
// implements it.
#pragma once

#include <string_view>

#include "core/context.h"

namespace tl::ports {

class AuditRecorder {
 public:
  virtual ~AuditRecorder() = default;
  // device_id: the device's identity key; resource ("traffic_quota"), action
  // ("quota_exceeded"), state ("exceeded") and reason ("daily") are the
  // event's words.
  virtual void Record(const Context& ctx, std::string_view device_id, std::string_view resource,
                      std::string_view action, std::string_view state, std::string_view reason) = 0;
};

}  // namespace tl::ports
