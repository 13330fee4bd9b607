/*
 * Builds the selectors that decide which radio family matches the board, and registers them in
 * priority order. Each selector reads one radio section's type through the shared WifiSystem on
 * every call, so a cached family is dropped as soon as the board no longer matches. A family
 * object is created by its make function only when there is a match and nothing is cached.
 */
#include "wifi/families.h"

#include <mutex>
#include <utility>

#include "wifi/mtk_family.h"
#include "wifi/qca_family.h"

namespace tl::wifi {

WifiSelectFunc TypeSelector(std::shared_ptr<WifiSystem> sys, std::string section, std::string type,
                            std::function<std::shared_ptr<BaseWifi>()> make) {
  return [sys = std::move(sys), section = std::move(section), type = std::move(type),
          make = std::move(make)](std::shared_ptr<BaseWifi> have) -> std::shared_ptr<BaseWifi> {
    // The type is read on each call rather than when the selector is built, so the check follows
    // the current UCI tree.
    auto [value, ok] = sys->GetLast("wireless", section, "type");
    if (!ok || value != type) return nullptr;
    if (have) return have;
    return make();
  };
}

namespace {

WifiSelectFunc Mtk(const MtkTable& table, const std::shared_ptr<WifiSystem>& sys) {
  return TypeSelector(sys, table.type_section, table.type_value,
                      [&table, sys] { return std::make_shared<MtkFamily>(table, sys); });
}

}  // namespace

void RegisterFamilies(WifiRegistry& registry, std::shared_ptr<WifiSystem> sys) {
  registry.Register(Mtk(GLinetMT3000Table(), sys));
  registry.Register(TypeSelector(sys, std::string(kQcaTypeSection), std::string(kQcaDriveType),
                                 [sys] { return std::make_shared<QcaFamily>(sys); }));
  registry.Register(Mtk(RO30000Table(), sys));
}

void RegisterProcessFamilies() {
  static std::once_flag once;
  // std::call_once makes repeated or concurrent calls register the families only once, all of them
  // sharing one system WifiSystem.
  std::call_once(once, [] { RegisterFamilies(*ProcessRegistry(), NewSystemWifiSystem()); });
}

}  // namespace tl::wifi
