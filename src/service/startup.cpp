#include "service/startup.h"

#include <memory>

#include "core/patterns.h"
#include "devices/classifier.h"
#include "devices/vendor_table.h"
#include "wifi/families.h"

namespace tl::service {

logger::Logger& Log() {
  static const std::shared_ptr<logger::Logger> log = logger::Default().NewFacility("service", "service logging");
  return *log;
}

StartUpOptions DefaultStartUpOptions() { return {.vendor_table_path = devices::kVendorTablePath}; }

Status StartUp(const StartUpOptions& opts) {
  Log();
  if (Status s = InitPatterns(); !s) return s;
  devices::CompileClassifierTables();
  // The table object holds the ready signal; it must exist before the load
  // starts so that every lookup, however early, waits on the same signal.
  devices::ProcessVendorTable();
  // Registering again keeps the description and sets the switch from STTRACE.
  logger::RegisterFacility("service", "service logging");
  // Only where the table is: commands that never look a vendor up (hot-plug
  // events, hooks, `version`) never pay for loading it.
  devices::SetVendorTablePath(opts.vendor_table_path);
  // The radio families, in their priority order, before any request.
  wifi::RegisterProcessFamilies();
  return Ok();
}

}  // namespace tl::service
