// Firmware, kernel, board model and this program's version.
#pragma once

#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "sysinfo/version_records.h"

namespace tl::sysinfo {

class VersionStore {
 public:
  virtual ~VersionStore() = default;
  virtual Result<Board> ReadBoard(const Context& ctx) = 0;
};

// "system board" over ubus, decoded into Board.
std::unique_ptr<VersionStore> NewSystemVersionStore();

class VersionService {
 public:
  // program_version: what `tessalune version` prints (tl::Version()).
  VersionService(VersionStore& store, std::string program_version)
      : store_(store), version_(std::move(program_version)) {}
  // A generic x86 board whose firmware left the model as the placeholder
  // "Default string Default string" is shown as "x86 Generic".
  Result<SystemVersionResponseResult> Get(const Context& ctx);

 private:
  VersionStore& store_;
  std::string version_;
};

}  // namespace tl::sysinfo
