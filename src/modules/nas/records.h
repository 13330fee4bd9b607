// The NAS area's reply records. The disk records are storage's, shared with
// the RAID page, the guide and the display feeds.
#pragma once

#include "json/envelope.h"
#include "storage/disk_records.h"

namespace tl::nas {

// ---- replies: "error", "result", "scope", "success", each left out when
// empty, so a success carries only "result" ----
using NasDiskStatusResponse = json::FlatReply<storage::NasDiskStatusResponseResult>;

}  // namespace tl::nas
