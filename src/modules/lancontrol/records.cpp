#include "modules/lancontrol/records.h"

#include "json/record.h"

namespace tl::lancontrol {

void to_json(json::Value& v, const DeviceOUIRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("entries", r.entries)
      .Field("sourceBytes", r.source_bytes)
      .Field("loadDurationMs", r.load_duration_ms)
      .Field("heapAllocBytes", r.heap_alloc_bytes);
}

void to_json(json::Value& v, const DeviceRuntimeDiagnostics& r) {
  json::ObjectWriter(v)
      .Field("inventory", r.inventory)
      .Field("traffic", r.traffic)
      .Field("sampler", r.sampler)
      .Field("oui", r.oui);
}

}  // namespace tl::lancontrol
