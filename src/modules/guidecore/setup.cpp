/*
 * Decides whether the first-run guide is needed, and marks it done. NeedSetup reads the switches
 * and the radio flag, and reads the two password files only while the guide is switched on and
 * setup is not marked. FinishSetup takes the tessalune lock, re-reads the switches under it, then
 * deletes and commits show_guide.
 */
#include "modules/guidecore/setup.h"

#include "json/record.h"

namespace tl::guidecore {

void to_json(json::Value& v, const GuideNeedSetupInfo& r) {
  json::ObjectWriter(v).OmitEmpty("need", r.need).OmitEmpty("wifi", r.wifi);
}

std::string rootShadowLine(std::string_view content) {
  while (true) {
    // For "a:x\nroot:y", the first pass takes "a:x", drops it with its newline, and the second
    // pass returns "root:y". Without a newline, substr takes the rest.
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (line.find("root:") != std::string_view::npos) return std::string(line);
    if (nl == std::string_view::npos) return "";
    content.remove_prefix(nl + 1);
  }
}

bool NeedSetupFromShadow(std::string_view rom, std::string_view live) {
  return rootShadowLine(rom) == rootShadowLine(live);
}

Result<bool> checkNeedSetupFromShadow(const WholeFileReader& read_file) {
  Result<std::string> rom = read_file(std::string(kRomShadowPath));
  if (!rom) return Fail(rom.error());
  Result<std::string> live = read_file(std::string(kLiveShadowPath));
  if (!live) return Fail(live.error());
  return NeedSetupFromShadow(*rom, *live);
}

GuideNeedSetupResponse GuideSetupService::NeedSetup(const Context&) {
  SetupSwitches sw = p_.read_switches();
  GuideNeedSetupResponse out;
  out.result.wifi = p_.has_wireless();
  // A set-up marked complete skips the password files altogether.
  if (sw.show_guide == "1" && sw.setup != "1") {
    Result<bool> need = checkNeedSetupFromShadow(p_.read_file);
    // A read error counts as no guide needed, and wifi is still reported.
    out.result.need = need && *need;
  }
  return out;
}

json::SDKNormalResponse GuideSetupService::FinishSetup(const Context& ctx) {
  // The lock is held across the re-read and the delete, until the function returns.
  ports::PackageLock lock = p_.uci->Lock("tessalune");
  if (p_.read_switches().show_guide == "1") {
    // Ignored on failure: the guide only asks to be left alone.
    (void)p_.runner->Batch(ctx, {"uci -q del tessalune.main.show_guide", "uci commit tessalune"});
  }
  return json::SDKNormalResponse{};
}

}  // namespace tl::guidecore
