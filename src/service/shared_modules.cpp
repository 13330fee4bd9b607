#include "service/shared_modules.h"

#include "devices/device_inventory.h"
#include "devices/device_profile_ops.h"
#include "journal/task_journal.h"
#include "net/http_client.h"
#include "traffic/device_traffic.h"
#include "traffic/lan_stats.h"

namespace tl::service {

SharedModules::SharedModules(Factories factories) : factories_(std::move(factories)) {}

SharedModules::~SharedModules() = default;

const std::shared_ptr<devices::DeviceInventoryModule>& SharedModules::deviceInventoryLocked() {
  if (!device_inventory_) device_inventory_ = factories_.device_inventory();
  return device_inventory_;
}

const std::shared_ptr<journal::TaskTransactionJournal>& SharedModules::taskTransactionJournalLocked() {
  if (!task_transactions_) task_transactions_ = factories_.task_journal();
  return task_transactions_;
}

std::shared_ptr<devices::DeviceInventoryModule> SharedModules::deviceInventory() {
  std::lock_guard lk(mu);
  return deviceInventoryLocked();
}

std::shared_ptr<journal::TaskTransactionJournal> SharedModules::taskTransactionJournal() {
  std::lock_guard lk(mu);
  return taskTransactionJournalLocked();
}

std::shared_ptr<devices::DeviceClassificationModule> SharedModules::deviceClassificationModule() {
  std::lock_guard lk(mu);
  const auto& inventory = deviceInventoryLocked();
  if (!device_classification_) device_classification_ = factories_.device_classification(inventory);
  return device_classification_;
}

std::shared_ptr<devices::DeviceProfileModule> SharedModules::deviceProfileModule() {
  std::lock_guard lk(mu);
  const auto& inventory = deviceInventoryLocked();
  if (!device_profile_) device_profile_ = factories_.device_profile(inventory, taskTransactionJournalLocked());
  return device_profile_;
}

}  // namespace tl::service
