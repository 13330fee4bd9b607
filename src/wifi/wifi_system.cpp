#include "wifi/wifi_system.h"

namespace tl::wifi {
namespace {

// Runs also when the request was cancelled: the staged lines must not
// outlive it.
void Revert(WifiSystem& sys, const std::vector<std::string>& packages) {
  Context background = Context::Background();
  for (const std::string& p : packages) {
    if (Status s = sys.Run(background, {"uci revert " + p}); !s) {
      sys.Debug("uci revert " + p + " failed: " + s.error().text());
    }
  }
}

}  // namespace

Status RunReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                    const std::vector<std::string>& packages) {
  Status s = sys.Run(ctx, lines);
  if (!s) Revert(sys, packages);
  return s;
}

BatchOutcome OutputReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                             const std::vector<std::string>& packages) {
  BatchOutcome r = sys.Output(ctx, lines);
  if (!r.status) Revert(sys, packages);
  return r;
}

}  // namespace tl::wifi
