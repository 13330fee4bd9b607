// The operations commands call in other areas. An area that joins the build
// overrides its operation in BuiltOperations with a call of its own code.
#include "cmd/operations.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cmd/console.h"
#include "core/no_destroy.h"
#include "dhns/client.h"
#include "modules/smart/ports.h"
#include "service/guide_cli_compat.h"
#include "service/network_backend.h"

namespace tl::cmd {

// The NotInBuildDetail attached here is what IsNotAvailable looks for, so callers recognise this
// case by detail type rather than by message text.
Error NotAvailable() { return Error("not available in this build").With(std::make_shared<const NotInBuildDetail>()); }

bool IsNotAvailable(const Error& e) { return e.Find<NotInBuildDetail>() != nullptr; }

// Every base operation fails with NotAvailable; a build's operations override those its areas
// provide.
Status Operations::LanSetting(const std::string&, const std::string&, bool) { return Fail(NotAvailable()); }

Result<models::GuideLanSettingResponse> Operations::GuideGetLanSetting(const Context&) {
  return Fail(NotAvailable());
}

Status Operations::SmartReloadDisks() { return Fail(NotAvailable()); }

Result<models::GuideGatewayRouterRequest> Operations::GuideGetTransparentGateway() { return Fail(NotAvailable()); }

Result<json::SDKNormalResponse> Operations::SetTransparentGateway(const Context&,
                                                                  const models::GuideGatewayRouterRequest&) {
  return Fail(NotAvailable());
}

Status Operations::NewDhnsClient(const std::string&) { return Fail(NotAvailable()); }

Status Operations::MainPrompt() { return Fail(NotAvailable()); }

Result<bool> Operations::IsWanPresent() { return Fail(NotAvailable()); }

Result<std::vector<ConsoleInterface>> Operations::NetworkInterfaceStatus(const Context&) {
  return Fail(NotAvailable());
}

Result<storage::X86Install> Operations::GetDiskInfoForX86Install(const Context&) { return Fail(NotAvailable()); }

namespace {

// Overrides every operation of the base, and each override forwards to its area's function.
class BuiltOperations final : public Operations {
 public:
  // Passes itself, so the console reaches the other operations through this same object.
  Status MainPrompt() override { return RunConsole(*this); }

  // Whatever happens, the hook reports success.
  Status SmartReloadDisks() override {
    smart::SmartReloadDisks(smart::DefaultSmartPorts());
    return Ok();
  }

  Status LanSetting(const std::string& ip, const std::string& mask, bool keep_proto) override {
    // Uses a background context because this operation's signature carries none.
    return service::LanSetting(Context::Background(), ip, mask, keep_proto);
  }
  Result<models::GuideLanSettingResponse> GuideGetLanSetting(const Context& ctx) override {
    return service::GuideGetLanSetting(ctx);
  }
  Result<models::GuideGatewayRouterRequest> GuideGetTransparentGateway() override {
    return service::GuideGetTransparentGateway();
  }
  Result<json::SDKNormalResponse> SetTransparentGateway(const Context& ctx,
                                                        const models::GuideGatewayRouterRequest& req) override {
    return service::SetTransparentGateway(ctx, req);
  }
  Result<bool> IsWanPresent() override { return service::IsWanPresent(); }

  Result<std::vector<ConsoleInterface>> NetworkInterfaceStatus(const Context& ctx) override {
    // Copies the service's interface and port fields into the console's structs, keeping their
    // order; a service error is passed on unchanged.
    auto r = service::NetworkInterfaceStatus(ctx, service::NetworkFacades{});
    if (!r) return Fail(r.error());
    std::vector<ConsoleInterface> out;
    for (const network::NetworkInterfaceInfo& i : r->result->interfaces) {
      ConsoleInterface c{.name = i.name, .ipv4_addr = i.ipv4_addr, .ipv6_addr = i.ipv6_addr, .port_name = i.port_name};
      for (const network::NetworkPortInfo& p : i.ports) c.ports.push_back({p.name, p.link_state, p.link_speed});
      out.push_back(std::move(c));
    }
    return out;
  }

  Result<storage::X86Install> GetDiskInfoForX86Install(const Context& ctx) override {
    return storage::GetDiskInfoForX86Install(ctx, storage::DefaultX86InstallEnv());
  }

  // The client lives as long as the process; the command blocks after this.
  Status NewDhnsClient(const std::string& unix_path) override {
    // The mutex guards the vector against concurrent calls. Clients are never removed, so each one
    // lives until the process ends.
    std::lock_guard lk(mu_);
    dhns_clients_.push_back(dhns::NewDhnsClient(unix_path));
    return Ok();
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<dhns::DhnsClient>> dhns_clients_;
};

}  // namespace

// A function-local static: built on the first call and the same object on every later call.
Operations& ProgramOperations() {
  static NoDestroy<BuiltOperations> ops;
  return ops.value;
}

// Sleeps in 24-hour steps and never returns; tests substitute it through Replaceable.
Replaceable<void()> BlockForever([] {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
});

}  // namespace tl::cmd
