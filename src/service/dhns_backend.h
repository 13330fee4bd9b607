// The link area's back end: the connections its routes took over go to the
// link server that the last construction step built, and the hook events to
// the recovery controller.
#pragma once

#include <memory>
#include <string>

#include "dhns/endpoints.h"
#include "dhns/recovery.h"
#include "dhns/server.h"
#include "modules/dhns/backend.h"

namespace tl::service {

class DhnsBackend final : public dhns::Backend {
 public:
  // link and recovery are null when the link is switched off (the routes
  // then never call the other operations).
  DhnsBackend(std::shared_ptr<dhns::DhnsServer> link, std::unique_ptr<dhns::Recovery> recovery,
              dhns::ForwardDialer dial = dhns::DefaultForwardDialer());

  void DhnsConnect(dhns::Conn conn) override;
  bool DhnsDisabled() const override { return link_ == nullptr; }
  void DhnsForward(const std::string& target, dhns::Conn conn) override;
  void DhnsProxy(const std::string& id, dhns::Conn conn) override;
  void HandleDhcpValid(const models::DHNSDhcpValidRequest& lease) override;
  bool HandleDhnsChange(const std::string& action, const std::optional<std::vector<std::string>>& params) override;

 private:
  std::shared_ptr<dhns::DhnsServer> link_;
  std::unique_ptr<dhns::Recovery> recovery_;
  dhns::ForwardDialer dial_;
};

}  // namespace tl::service
