// The SMART area's stores on the router, built once by the back end and by
// the `blockChange` command.
//
//   smart::SmartPorts ports = smart::DefaultSmartPorts();
//   smart::SmartReloadDisks(ports);
#pragma once

#include <memory>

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

// Rebuilds the daemon's device lines for the present disks on a context
// nothing cancels; reports nothing.
void SmartReloadDisks(const SmartPorts& ports);

}  // namespace tl::smart
