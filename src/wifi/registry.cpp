/*
 * Holds the ordered list of radio family selectors and caches the last match. Selectors are always
 * copied or read under the mutex and then called outside it, so a selector that reads UCI never
 * blocks registration or the cache. This file also has the decimal parser and the "disabled" test
 * that the families share.
 */
#include "wifi/registry.h"

#include <charconv>

#include "wifi/wifi_system.h"

namespace tl::wifi {

void WifiRegistry::Register(WifiSelectFunc selector) {
  std::lock_guard l(mu_);
  selectors_.push_back(std::move(selector));
}

std::pair<std::shared_ptr<BaseWifi>, int> WifiRegistry::SelectAll() const {
  // The list is copied so that the selectors run without the lock while Register can still append.
  std::vector<WifiSelectFunc> selectors;
  {
    std::lock_guard l(mu_);
    selectors = selectors_;
  }
  for (size_t i = 0; i < selectors.size(); ++i) {
    // A nullptr argument tells each selector there is no previous family to reuse.
    if (auto family = selectors[i](nullptr)) return {std::move(family), static_cast<int>(i)};
  }
  return {nullptr, -1};
}

std::shared_ptr<BaseWifi> WifiRegistry::SelectWifi() {
  int index;
  std::shared_ptr<BaseWifi> cached;
  WifiSelectFunc selector;
  {
    std::lock_guard l(mu_);
    index = cached_index_;
    cached = cached_;
    if (index >= 0) selector = selectors_[static_cast<size_t>(index)];
  }
  // Selectors read the shared UCI tree: never under the mutex.
  if (selector) {
    // A hit from the cached selector returns without touching the cache, which keeps the family it
    // was given.
    if (auto family = selector(cached)) return family;
  }
  auto [family, found] = SelectAll();
  if (family) {
    std::lock_guard l(mu_);
    cached_index_ = found;
    cached_ = family;
  }
  return family;
}

bool WifiRegistry::CheckHasWireless() {
  if (reload_) reload_();
  return SelectWifi() != nullptr;
}

std::shared_ptr<WifiRegistry> ProcessRegistry() {
  // The static is built once per process, thread-safely, and every reload makes a new system
  // handle and ignores the result of LoadConfig.
  static const std::shared_ptr<WifiRegistry> registry = std::make_shared<WifiRegistry>([] {
    (void)NewSystemWifiSystem()->LoadConfig("wireless");
  });
  return registry;
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  int64_t n = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars rejects a leading '+', so it is skipped here; for example "+5" gives 5, "+-5"
  // and "+" give nothing, and "-3" still parses through from_chars.
  if (first != last && *first == '+') {  // a leading plus is a sign too
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  if (first == last) return std::nullopt;
  auto [p, ec] = std::from_chars(first, last, n);
  // Trailing text or overflow fails the whole parse: "12a" and a value past int64_t both give
  // nullopt.
  if (ec != std::errc() || p != last) return std::nullopt;
  return n;
}

bool DisableOfWireless(WifiSystem& sys, std::string_view section) {
  auto [value, ok] = sys.GetLast("wireless", section, "disabled");
  if (!ok) return false;
  return ParseDecimal(value).value_or(0) > 0;
}

}  // namespace tl::wifi
