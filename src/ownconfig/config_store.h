// The program's own configuration: generic access to the options of section
// main of the UCI package "tessalune", and the five global folders kept
// there. Every call reads or writes the package afresh through `uci`.
//
//   auto store = ownconfig::NewSystemStore();
//   ownconfig::Service svc(*store);
//   Status s = svc.Set(ctx, "disable_dhns", "", {"1"});
//   Result<ownconfig::ConfigValue> v = svc.Get(ctx, "disable_dhns");  // option ["1"]
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "ownconfig/ownconfig_records.h"

namespace tl::ownconfig {

inline constexpr std::string_view kConfigFile = "/etc/config/tessalune";

class Store {
 public:
  virtual ~Store() = default;
  // Fails with "无法访问/etc/config/tessalune" unless the package file exists.
  virtual Status EnsureConfig(const Context& ctx) = 0;
  // One shell command's standard output, line feeds at both ends removed.
  virtual Result<std::string> Output(const Context& ctx, const std::string& command) = 0;
  // The lines in one shell, ending at the first that fails (its failure).
  virtual Status RunChecked(const Context& ctx, const std::vector<std::string>& lines) = 0;
  // The lines in one shell, outcome ignored (taking staged changes back).
  virtual void RunIgnored(const Context& ctx, const std::vector<std::string>& lines) = 0;
  // Whether the committed section main holds the option (package re-read).
  virtual bool HasOption(std::string_view key) = 0;
};

// A uci option name: letters, digits and "_". Anything else could change
// what a `uci` argument means ("x=y").
bool ValidKey(std::string_view key);

// The values of a `uci show` line "<path>=<words>": single-quoted words
// separated by blanks, '\'' joining parts into one value with an apostrophe,
// a line break inside quotes part of the value.
std::vector<std::string> ParseShowValues(std::string_view output);

// Set and SetGlobalFolders refuse a value holding a control character
// (core/text.h's HasControlByte) with their write failure, running nothing:
// a line break would split the stored value for every reader of the file.
class Service {
 public:
  explicit Service(Store& store) : store_(store) {}
  Status Set(const Context& ctx, const std::string& key, const std::string& type,
             const std::vector<std::string>& values);
  Result<ConfigValue> Get(const Context& ctx, const std::string& key);
  Status Delete(const Context& ctx, const std::string& key);
  Result<GlobalFolders> GetGlobalFolders(const Context& ctx);
  Status SetGlobalFolders(const Context& ctx, const GlobalFolders& f);

 private:
  Store& store_;
};

std::unique_ptr<Store> NewSystemStore();

}  // namespace tl::ownconfig
