// The display-feed area's Backend: the two feeds, each over the "disk" query's
// decision. service/lcd_backend.h implements it.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/lcd/records.h"

namespace tl::lcd {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<LcdSt7789Response> GetLCDST7789(const Context& ctx, bool with_disks) = 0;
  virtual Result<LcdSimpleResponse> GetLcdSimple(const Context& ctx, bool with_disks) = 0;
};

}  // namespace tl::lcd
