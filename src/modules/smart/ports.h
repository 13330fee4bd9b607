// The SMART area's stores on the router, built once by the back end and by
// the `blockChange` command.
//
//   smart::SmartPorts ports = smart::DefaultSmartPorts();
//   smart::SmartReloadDisks(ports);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "modules/smart/config.h"
#include "modules/smart/inventory.h"
#include "ports/command_runner.h"

namespace tl::smart {

struct SmartPorts {
  std::shared_ptr<ports::CommandRunner> runner;  // the commands' runner
  std::shared_ptr<InventoryStore> inventory;
  std::shared_ptr<ConfigStore> config;
};

// /dev, smartctl through the system runner, /etc/smartd.conf with its lock
// file, /etc/init.d/smartd.
SmartPorts DefaultSmartPorts();

// The temporary files of the smartd.conf writer begin with this.
inline constexpr std::string_view kSmartdConfTempPrefix = ".smartd.conf-";
// Replaces path (smartd.conf) with text in one step, mode 0644 (the daemon
// reads it); at its first write to a directory in the process it removes its
// temporary files there that a killed write left.
Status WriteSmartdConf(const std::string& path, std::string_view text);

// Rebuilds the daemon's device lines for the present disks on a context
// nothing cancels; a failed write is logged, nothing else is reported.
void SmartReloadDisks(const SmartPorts& ports);

}  // namespace tl::smart
