/*
 * Loads the settings section of the UCI file named by SettingsFile into a process-wide map guarded
 * by mu. The load happens on the first Setting call or whenever ReloadSettings runs. ReadSettings
 * does the file work outside the lock; ReloadSettings then swaps in the result.
 */
#include "net/settings.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "uci/uci.h"

namespace tl::net {

Replaceable<std::string()> SettingsFile([] { return uci::ConfigDir() + "/tessalune"; });

namespace {

std::mutex mu;
bool loaded = false;
std::map<std::string, std::string, std::less<>> values;

std::map<std::string, std::string, std::less<>> ReadSettings() {
  std::filesystem::path p(SettingsFile());
  Result<uci::Config> cfg = uci::ReadConfig(p.parent_path().string(), p.filename().string());
  if (!cfg) return {};
  const uci::Section* sec = cfg->Get("settings");
  if (sec == nullptr) {
    for (const auto& s : cfg->Sections) {
      if (s.Type == "settings") {
        sec = &s;
        break;
      }
    }
  }
  std::map<std::string, std::string, std::less<>> out;
  if (sec == nullptr) return out;
  for (const auto& o : sec->Options) {
    // An option with no values is left out and falls back to its default.
    if (!o.Values.empty()) out[o.Name] = o.Values.back();
  }
  return out;
}

}  // namespace

void ReloadSettings() {
  auto fresh = ReadSettings();
  std::lock_guard lk(mu);
  values = std::move(fresh);
  loaded = true;
}

std::string Setting(std::string_view option, std::string_view def) {
  std::unique_lock lk(mu);
  // Two first callers can both reload. Each swap installs a whole map.
  if (!loaded) {
    lk.unlock();
    ReloadSettings();
    lk.lock();
  }
  auto it = values.find(option);
  // An empty value counts as absent, so def applies.
  return (it == values.end() || it->second.empty()) ? std::string(def) : it->second;
}

}  // namespace tl::net
