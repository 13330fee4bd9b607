// The registry of radio families: selectors in registration order (the
// priority of a full scan) and the family that matched last. One per
// process, filled at start-up before any request (wifi::RegisterFamilies, families.h)
// and handed to its users through construction; tests build their own.
//
//   wifi::WifiRegistry reg([&] { sys->LoadConfig("wireless"); });
//   reg.Register(select_first);
//   reg.Register(select_second);
//   std::shared_ptr<wifi::BaseWifi> family = reg.SelectWifi();  // none: no Wi-Fi known here
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "wifi/base_wifi.h"

namespace tl::wifi {

class WifiRegistry {
 public:
  // reload_wireless re-reads the package "wireless" (CheckHasWireless).
  explicit WifiRegistry(std::function<void()> reload_wireless) : reload_(std::move(reload_wireless)) {}

  void Register(WifiSelectFunc selector);
  // Every selector in order with no family: the first family found and its
  // index, or none and -1. Neither locks nor touches the cache.
  std::pair<std::shared_ptr<BaseWifi>, int> SelectAll() const;
  // The cached selector first, with the cached family: while it still
  // matches, that family (a lower-priority family keeps winning). Otherwise
  // a full scan, whose hit becomes the cache; a miss keeps the old cache.
  std::shared_ptr<BaseWifi> SelectWifi();
  // Re-reads "wireless", then whether SelectWifi finds a family.
  bool CheckHasWireless();

 private:
  std::function<void()> reload_;
  mutable std::mutex mu_;  // guards the list's append and the cache
  std::vector<WifiSelectFunc> selectors_;
  int cached_index_ = -1;
  std::shared_ptr<BaseWifi> cached_;
};

// The process's registry (start-up fills it; serve hands it on).
std::shared_ptr<WifiRegistry> ProcessRegistry();

// disableOfWireless: the section exists in "wireless", its "disabled" has a
// value, and the last one read as a decimal integer is above 0 (a value that
// is not one counts as 0).
class WifiSystem;
bool DisableOfWireless(WifiSystem& sys, std::string_view section);

// A decimal integer as the families read options ("auto" or "" give
// nullopt).
std::optional<int64_t> ParseDecimal(std::string_view text);

}  // namespace tl::wifi
