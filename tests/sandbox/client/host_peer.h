// A loopback peer of the simulated router (sim-netpolicy, sim-bandix) run on
// the host for a unit test: on a free port of 127.0.0.1, recording into and
// answering from the test's own sim directory (TL_SIM_DIR). The destructor
// stops it.
//
//   auto peer = tl::sandbox::HostPeer::Start("sim-netpolicy", dir.path());
//   api.Call(ctx, "GET", "/api/v1/system/health", ...) against peer->base_url();
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "exec/process.h"

namespace tl::sandbox {

class HostPeer {
 public:
  static Result<HostPeer> Start(std::string_view name, const std::filesystem::path& sim_dir);

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  HostPeer(exec::Process proc, int port) : proc_(std::move(proc)), port_(port) {}
  exec::Process proc_;
  int port_ = 0;
};

}  // namespace tl::sandbox
