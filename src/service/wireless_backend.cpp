/*
 * WirelessBackend hands each wireless-area call, unchanged, to a WirelessOperations built from the
 * registry and the system handle given at construction. WifiAssocSelector returns a closure for
 * the LAN device readers. Each call of that closure asks the registry for its current family. It
 * wraps that family in a lister that exposes only AssocMacList.
 */
#include "service/wireless_backend.h"

namespace tl::service {
namespace {

class FamilyAssocLister final : public devices::WifiAssocLister {
 public:
  explicit FamilyAssocLister(std::shared_ptr<wifi::BaseWifi> family) : family_(std::move(family)) {}
  Result<std::set<std::string>> AssocMacList(const Context& ctx) override { return family_->AssocMacList(ctx); }

 private:
  std::shared_ptr<wifi::BaseWifi> family_;
};

}  // namespace

Status WirelessBackend::WirelessEditIface(const Context& ctx, const wireless::WirelessIfaceInfo& r) {
  return ops_.EditIface(ctx, r);
}

Status WirelessBackend::WirelessEnableIface(const Context& ctx, const wireless::WirelessEnableIfaceRequest& r) {
  return ops_.EnableIface(ctx, r);
}

Result<wireless::WirelessListIfaceResponse> WirelessBackend::WirelessListIfaces(const Context& ctx) {
  return ops_.ListIfaces(ctx);
}

Status WirelessBackend::WirelessQuickSetupIface(const Context& ctx, const wireless::WirelessQuickSetupRequest& r) {
  return ops_.QuickSetup(ctx, r);
}

Status WirelessBackend::WirelessSetDevicePower(const Context& ctx, const wireless::WirelessSetDevicePowerRequest& r) {
  return ops_.SetDevicePower(ctx, r);
}

devices::WifiSelector WifiAssocSelector(std::shared_ptr<wifi::WifiRegistry> registry) {
  return [registry = std::move(registry)]() -> std::shared_ptr<devices::WifiAssocLister> {
    auto family = registry->SelectWifi();
    // No family selected: the selector yields nullptr, not an empty lister.
    if (!family) return nullptr;
    return std::make_shared<FamilyAssocLister>(std::move(family));
  };
}

}  // namespace tl::service
