/*
 * Turns the page's global speed-limit switch into a rate-limit settings request for the eqos
 * provider and applies it through the settings module, reducing a refusal in the reply to its
 * message text.
 */
#include "modules/lancontrol/speed_limit_switch.h"

namespace tl::lancontrol {

ratelimit::RateLimitSettingsRequest BuildSpeedLimitSwitchRequest(const LANCtrlSpeedLimitModule& req) {
  // A 0 speed takes its default: upload 0 with download 100 gives 200 and 100.
  return ratelimit::RateLimitSettingsRequest{
      .settings = ratelimit::RateLimitSettings{.enabled = req.enabled,
                                               .uploadSpeed = req.uploadSpeed == 0 ? kDefaultSwitchUploadSpeed
                                                                                   : req.uploadSpeed,
                                               .downloadSpeed = req.downloadSpeed == 0 ? kDefaultSwitchDownloadSpeed
                                                                                       : req.downloadSpeed,
                                               .provider = "eqos"},
      .expectedVersion = "",
      .idempotencyKey = ""};
}

Result<WriteReply> EnableSpeedLimit(const Context& ctx, ratelimit::RateLimitSettingsModule* module,
                                    const LANCtrlSpeedLimitModule& req) {
  if (module == nullptr) return Fail("rate-limit settings module is not available");
  Result<ratelimit::RateLimitSettingsResponse> reply = module->Apply(ctx, BuildSpeedLimitSwitchRequest(req));
  if (!reply) return Fail(reply.error());
  // The page knows no refusal codes: it shows the text.
  if (reply->result && reply->result->error) return Fail(reply->result->error->message);
  return WriteReply{};
}

}  // namespace tl::lancontrol
