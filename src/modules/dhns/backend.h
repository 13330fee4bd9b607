// The namespace link area's Backend: what its unix-socket routes call once
// they took a link connection over from the HTTP server.
// service/dhns_backend.h implements it.
#pragma once

#include <string>

#include "dhns/link.h"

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
};

}  // namespace tl::dhns
