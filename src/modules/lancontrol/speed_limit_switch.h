// The first generation's global speed-limit switch ("enableSpeedLimit/"):
// the page's switch and bandwidths, applied through the rate-limit settings
// module with the eqos provider.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "modules/lancontrol/records.h"
#include "ratelimit/settings_records.h"

namespace tl::lancontrol {

// The bandwidths the switch gives when the page sends 0.
inline constexpr int64_t kDefaultSwitchUploadSpeed = 200;
inline constexpr int64_t kDefaultSwitchDownloadSpeed = 2000;

// {"settings":{enabled, uploadSpeed, downloadSpeed, "eqos"}}, a 0 speed
// replaced by its default (negatives pass), no expected version and no
// idempotency key.
ratelimit::RateLimitSettingsRequest BuildSpeedLimitSwitchRequest(const LANCtrlSpeedLimitModule& req);

// Applies the switch. A module error comes back as it came; a refusal in
// the reply fails with its message alone. module null: the build has no
// rate-limit settings module.
Result<WriteReply> EnableSpeedLimit(const Context& ctx, ratelimit::RateLimitSettingsModule* module,
                                    const LANCtrlSpeedLimitModule& req);

}  // namespace tl::lancontrol
