// A WifiSystem that reaches nothing: UCI packages are in-memory sections a
// test lays out, batches are recorded and answered from a script, and locks
// and re-reads land in one event list, so a test checks what an operation
// ran, under which locks and after which re-reads.
//
//   tl::fakes::FakeWifiSystem sys;
//   sys.AddSection("wireless", "wifi2g", "wifi-iface", {{"device", "radio0"}});
//   sys.FailLine("uci commit wireless", "exit status 1");
//   ... operation over sys ...
//   EXPECT_THAT(sys.Batches(), ElementsAre("uci set wireless.'wifi2g'.disabled=1\nuci commit wireless\nwifi"));
//   EXPECT_THAT(sys.Events(), ElementsAre("lock wireless", "load wireless", "run ...", "unlock"));
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wifi/wifi_system.h"

namespace tl::fakes {

class FakeWifiSystem final : public wifi::WifiSystem {
 public:
  struct Section {
    std::string name;
    std::string type;
    std::vector<std::pair<std::string, std::string>> options;  // the last value of a name counts
  };

  void AddSection(const std::string& package, std::string name, std::string type,
                  std::vector<std::pair<std::string, std::string>> options = {}) {
    std::lock_guard l(mu_);
    packages_[package].push_back({std::move(name), std::move(type), std::move(options)});
  }
  void Clear(const std::string& package) {
    std::lock_guard l(mu_);
    packages_.erase(package);
  }
  // Sections() of the package fails.
  void SetUnreadable(const std::string& package) {
    std::lock_guard l(mu_);
    unreadable_[package] = true;
  }
  // A batch holding this line fails with `error` (its output: `out`).
  void FailLine(std::string line, std::string error, std::string out = "") {
    std::lock_guard l(mu_);
    fail_[std::move(line)] = {std::move(out), Fail(std::move(error))};
  }
  // A batch holding this line succeeds with this output.
  void OutputFor(std::string line, std::string out) {
    std::lock_guard l(mu_);
    fail_[std::move(line)] = {std::move(out), Ok()};
  }
  void SetGuestKey(std::string key) {
    std::lock_guard l(mu_);
    guest_key_ = std::move(key);
  }
  void AnswerUbus(const std::string& message, Result<std::string> reply) {
    std::lock_guard l(mu_);
    ubus_.insert_or_assign(message, std::move(reply));
  }

  // Every Run and Output, lines joined by "\n", in call order.
  std::vector<std::string> Batches() const {
    std::lock_guard l(mu_);
    return batches_;
  }
  // "lock a b", "unlock", "load <package>", "run <first line>..." in order.
  std::vector<std::string> Events() const {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<std::string> UbusCalls() const {
    std::lock_guard l(mu_);
    return ubus_calls_;
  }
  std::vector<std::string> DebugLines() const {
    std::lock_guard l(mu_);
    return debug_;
  }

  Status LoadConfig(std::string_view package) override {
    std::lock_guard l(mu_);
    events_.push_back("load " + std::string(package));
    return Ok();
  }
  std::pair<std::string, bool> GetLast(std::string_view package, std::string_view section,
                                       std::string_view option) override {
    std::lock_guard l(mu_);
    const Section* s = Find(package, section);
    if (s == nullptr) return {"", false};
    std::pair<std::string, bool> out{"", false};
    for (const auto& [k, v] : s->options) {
      if (k == option) out = {v, true};
    }
    return out;
  }
  bool HasSection(std::string_view package, std::string_view section) override {
    std::lock_guard l(mu_);
    return Find(package, section) != nullptr;
  }
  bool HasOption(std::string_view package, std::string_view section, std::string_view option) override {
    std::lock_guard l(mu_);
    const Section* s = Find(package, section);
    if (s == nullptr) return false;
    for (const auto& [k, v] : s->options) {
      if (k == option) return true;
    }
    return false;
  }
  Result<std::vector<std::string>> Sections(std::string_view package, std::string_view type) override {
    std::lock_guard l(mu_);
    if (unreadable_.contains(std::string(package))) return Fail("cannot read package " + std::string(package));
    std::vector<std::string> out;
    auto it = packages_.find(std::string(package));
    if (it == packages_.end()) return out;
    for (const Section& s : it->second) {
      if (s.type == type) out.push_back(s.name);
    }
    return out;
  }
  Status Run(const Context&, const std::vector<std::string>& lines) override {
    return Record(lines).status;
  }
  wifi::BatchOutcome Output(const Context&, const std::vector<std::string>& lines) override {
    return Record(lines);
  }
  Result<std::string> Ubus(const Context&, std::string_view object, std::string_view method,
                           const json::Value& message) override {
    std::lock_guard l(mu_);
    std::string text = message.dump();
    ubus_calls_.push_back(std::string(object) + " " + std::string(method) + " " + text);
    auto it = ubus_.find(text);
    if (it == ubus_.end()) return Fail("exit status 4");
    return it->second;
  }
  ports::PackageLock Lock(std::vector<std::string_view> packages) override {
    std::lock_guard l(mu_);
    std::string e = "lock";
    for (auto p : packages) e += " " + std::string(p);
    events_.push_back(e);
    return ports::PackageLock([this] {
      std::lock_guard l2(mu_);
      events_.push_back("unlock");
    });
  }
  std::string GuestKey() override {
    std::lock_guard l(mu_);
    return guest_key_;
  }
  void Debug(std::string_view text) override {
    std::lock_guard l(mu_);
    debug_.emplace_back(text);
  }

 private:
  const Section* Find(std::string_view package, std::string_view section) const {
    auto it = packages_.find(std::string(package));
    if (it == packages_.end()) return nullptr;
    for (const Section& s : it->second) {
      if (s.name == section) return &s;
    }
    return nullptr;
  }
  wifi::BatchOutcome Record(const std::vector<std::string>& lines) {
    std::lock_guard l(mu_);
    std::string joined;
    for (const auto& line : lines) {
      if (!joined.empty()) joined += "\n";
      joined += line;
    }
    batches_.push_back(joined);
    events_.push_back("run " + (lines.empty() ? std::string() : lines.front()));
    for (const auto& line : lines) {
      auto it = fail_.find(line);
      if (it != fail_.end()) return it->second;
    }
    // Otherwise the output is what a last `echo` line prints.
    if (!lines.empty() && lines.back().starts_with("echo ")) return {lines.back().substr(5) + "\n", Ok()};
    return {"", Ok()};
  }

  mutable std::mutex mu_;
  std::map<std::string, std::vector<Section>, std::less<>> packages_;
  std::map<std::string, bool> unreadable_;
  std::map<std::string, wifi::BatchOutcome> fail_;
  std::map<std::string, Result<std::string>> ubus_;
  std::string guest_key_ = "mersalty";
  std::vector<std::string> batches_;
  std::vector<std::string> events_;
  std::vector<std::string> ubus_calls_;
  std::vector<std::string> debug_;
};

}  // namespace tl::fakes
