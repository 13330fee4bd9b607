/*
 * Hands the connections taken over by the link routes to the link server or the forward dialer,
 * and hook events to the recovery controller.
 */
#include "service/dhns_backend.h"

#include "service/startup.h"

namespace tl::service {

DhnsBackend::DhnsBackend(std::shared_ptr<dhns::DhnsServer> link, std::unique_ptr<dhns::Recovery> recovery,
                         dhns::ForwardDialer dial)
    : link_(std::move(link)), recovery_(std::move(recovery)), dial_(std::move(dial)) {}

void DhnsBackend::DhnsConnect(dhns::Conn conn) {
  Log().Debugln("dhns connect in");
  // link_ is null when the link is off; the routes check DhnsDisabled before calling here.
  link_->HandleConn(std::move(conn));
}

void DhnsBackend::DhnsProxy(const std::string& id, dhns::Conn conn) {
  Log().Debugln("dhns proxy in");
  (void)link_->PutDhnsConn(id, std::move(conn));  // the bus closes what nobody waits for
}

void DhnsBackend::DhnsForward(const std::string& target, dhns::Conn conn) {
  // The connection is moved into ForwardTo, so it is not used here after a failure. A failed dial
  // is only logged, at debug level.
  if (Status s = dhns::ForwardTo(std::move(conn), target, dial_); !s) {
    Log().Debugf("remote dial failed: {}\n", s.error().text());
  }
}

void DhnsBackend::HandleDhcpValid(const models::DHNSDhcpValidRequest& lease) { recovery_->DhcpValid(lease); }

bool DhnsBackend::HandleDhnsChange(const std::string& action, const std::optional<std::vector<std::string>>& params) {
  // An event AcceptedEvent refuses never reaches recovery, and false tells the caller it was
  // refused.
  if (!dhns::AcceptedEvent(action, params)) return false;
  recovery_->SentIfaceEvent();
  return true;
}

}  // namespace tl::service
