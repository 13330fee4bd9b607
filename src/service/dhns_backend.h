// The link area's back end: the connections its routes took over go to the
// link server that the last construction step built.
#pragma once

#include <memory>
#include <string>

#include "dhns/endpoints.h"
#include "dhns/server.h"
#include "modules/dhns/backend.h"

namespace tl::service {

class DhnsBackend final : public dhns::Backend {
 public:
  // link is null when the link is switched off (the routes then never call
  // the connection operations).
  explicit DhnsBackend(std::shared_ptr<dhns::DhnsServer> link,
                       dhns::ForwardDialer dial = dhns::DefaultForwardDialer());

  void DhnsConnect(dhns::Conn conn) override;
  bool DhnsDisabled() const override { return link_ == nullptr; }
  void DhnsForward(const std::string& target, dhns::Conn conn) override;
  void DhnsProxy(const std::string& id, dhns::Conn conn) override;

 private:
  std::shared_ptr<dhns::DhnsServer> link_;
  dhns::ForwardDialer dial_;
};

}  // namespace tl::service
