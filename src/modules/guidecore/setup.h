// Whether the web interface should lead the user through the first-run
// guide, and marking it finished. The guide is needed while tessalune's
// `show_guide` is "1", `setup` is not "1" and the live root password line is
// still the firmware image's. Neither call ever fails: whatever cannot be
// read counts as "no guide needed", and a failed finish is not reported.
//
//   GuideSetupService setup(ports);
//   GuideNeedSetupResponse r = setup.NeedSetup(ctx);  // {"result":{"need":true,"wifi":true}}
//   json::SDKNormalResponse f = setup.FinishSetup(ctx);  // {"success":null}
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "json/envelope.h"
#include "ports/command_runner.h"
#include "ports/uci_writer.h"

namespace tl::guidecore {

// "need" and "wifi", each left out when false.
struct GuideNeedSetupInfo {
  bool need = false;
  bool wifi = false;
};
void to_json(json::Value& v, const GuideNeedSetupInfo& r);
// "error", "scope", "success" (each left out when empty), then "result".
using GuideNeedSetupResponse = json::AlwaysResultReply<GuideNeedSetupInfo>;

inline constexpr std::string_view kRomShadowPath = "/rom/etc/shadow";
inline constexpr std::string_view kLiveShadowPath = "/etc/shadow";

// The first line (split at "\n" only) that contains "root:" anywhere, so a
// user named "fooroot" counts when it comes first; "" when no line does.
std::string rootShadowLine(std::string_view content);
// The two root lines are equal byte for byte (two files without one are).
bool NeedSetupFromShadow(std::string_view rom, std::string_view live);

// Reads a whole file (ReadFile by default).
using WholeFileReader = std::function<Result<std::string>(const std::string& path)>;

// The last values of tessalune.main.show_guide and .setup, "" when missing.
struct SetupSwitches {
  std::string show_guide;
  std::string setup;
};

struct GuideSetupPorts {
  // Re-reads the committed package tessalune on every call.
  std::function<SetupSwitches()> read_switches;
  WholeFileReader read_file;
  // Whether the board has a radio family (re-reads "wireless").
  std::function<bool()> has_wireless;
  std::shared_ptr<ports::CommandRunner> runner;
  std::shared_ptr<ports::UciWriter> uci;  // the package lock of the finish
};
// The router's own: the process UCI tree, ReadFile, the system runner and
// writer; has_wireless is the caller's (the process's radio registry).
GuideSetupPorts NewDefaultGuideSetupPorts(std::function<bool()> has_wireless);

// Reads both password files, /rom first; the first read error is returned.
Result<bool> checkNeedSetupFromShadow(const WholeFileReader& read_file);

class GuideSetupService {
 public:
  explicit GuideSetupService(const GuideSetupPorts& p) : p_(p) {}
  GuideNeedSetupResponse NeedSetup(const Context& ctx);
  // Deletes show_guide when it is "1"; `setup` is left as it is.
  json::SDKNormalResponse FinishSetup(const Context& ctx);

 private:
  const GuideSetupPorts& p_;
};

}  // namespace tl::guidecore
