// Default implementations of the operations commands call in other areas.
// An area that joins the build replaces its entry here with its own
// function.
#include "cmd/area_operations.h"

#include <memory>
#include <thread>

namespace tl::cmd {

// The NotInBuild detail lets callers recognise this error by its type rather than by its text.
Error NotAvailable() { return Error("not available in this build").With(std::make_shared<const NotInBuild>()); }

// True only when the error carries a NotInBuild detail; an error with the same text but no detail
// does not count.
bool IsNotAvailable(const Error& e) { return e.Find<NotInBuild>() != nullptr; }

// Each default here ignores its arguments and fails with NotAvailable until an area replaces it.
Replaceable<Status(const std::string&, const std::string&, bool)> LanSetting(
    [](const std::string&, const std::string&, bool) -> Status { return Fail(NotAvailable()); });

Replaceable<Result<models::GuideLanSettingResponse>(const Context&)> GuideGetLanSetting(
    [](const Context&) -> Result<models::GuideLanSettingResponse> { return Fail(NotAvailable()); });

Replaceable<Status()> SmartReloadDisks([]() -> Status { return Fail(NotAvailable()); });

Replaceable<Result<models::GuideGatewayRouterRequest>()> GuideGetTransparentGateway(
    []() -> Result<models::GuideGatewayRouterRequest> { return Fail(NotAvailable()); });

Replaceable<Result<json::SDKNormalResponse>(const Context&, const models::GuideGatewayRouterRequest&)>
    SetTransparentGateway([](const Context&, const models::GuideGatewayRouterRequest&) -> Result<json::SDKNormalResponse> {
      return Fail(NotAvailable());
    });

Replaceable<Status(const std::string&)> NewDhnsClient(
    [](const std::string&) -> Status { return Fail(NotAvailable()); });

// The one default that does not fail: it sleeps a day at a time and never returns.
Replaceable<void()> BlockForever([] {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
});

// Fails like the others until the console's area puts its own in place.
Replaceable<Status()> MainPrompt([]() -> Status { return Fail(NotAvailable()); });

}  // namespace tl::cmd
