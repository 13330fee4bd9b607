// The board's radio families and their registration. Each family is
// recognised by the "type" of one radio section of "wireless", compared
// exactly; when several match, the registration order decides on a full
// scan: the first MediaTek family, the QCA family, the second MediaTek
// family.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wifi/base_wifi.h"
#include "wifi/registry.h"
#include "wifi/wifi_system.h"

namespace tl::wifi {

// A selector: none unless option "type" of `section` is exactly `type`; the
// given family unchanged; otherwise a new family from `make`.
WifiSelectFunc TypeSelector(std::shared_ptr<WifiSystem> sys, std::string section, std::string type,
                            std::function<std::shared_ptr<BaseWifi>()> make);

// Registers the three families in their priority order.
void RegisterFamilies(WifiRegistry& registry, std::shared_ptr<WifiSystem> sys);
// The process registry's families, registered once however often it is
// called.
void RegisterProcessFamilies();

}  // namespace tl::wifi
