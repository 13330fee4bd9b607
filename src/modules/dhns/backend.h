// The namespace link area's Backend: what its unix-socket routes call once
// they took a link connection over from the HTTP server, and the hook
// events for the recovery controller.
// service/dhns_backend.h implements it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dhns/link.h"
#include "models/dhns.h"

namespace tl::dhns {

class Backend {
 public:
  virtual ~Backend() = default;
  // A control connection: served until it ends (or closed at once while
  // another is alive).
  virtual void DhnsConnect(Conn conn) = 0;
  // Whether the link is switched off by configuration; asked once, when the
  // routes are registered.
  virtual bool DhnsDisabled() const = 0;
  // A forward connection to target (already validated): relayed until
  // either side ends.
  virtual void DhnsForward(const std::string& target, Conn conn) = 0;
  // A reverse connection answering the request id (not empty).
  virtual void DhnsProxy(const std::string& id, Conn conn) = 0;
  // A lease with its address, mask and gateway set: recorded for the
  // recovery controller; returns at once.
  virtual void HandleDhcpValid(const models::DHNSDhcpValidRequest& lease) = 0;
  // A hook event; false when it is not one the controller takes. Returns at
  // once.
  virtual bool HandleDhnsChange(const std::string& action, const std::optional<std::vector<std::string>>& params) = 0;
};

}  // namespace tl::dhns
