/*
 * Collects the installed apps from the JSON files under a directory, through a MetadataStore. A
 * file that cannot be stat'ed, read or decoded is skipped, and only a failed glob fails the call.
 */
#include "modules/app/metadata.h"

#include "json/record.h"

namespace tl::app {

Result<std::vector<AppInstalled>> ListMetadata(MetadataStore& store, std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() == '/') d.pop_back();
  auto paths = store.Glob(d + "/**.json");
  if (!paths) return Fail(paths.error());
  std::vector<AppInstalled> out;
  for (const std::string& p : *paths) {
    auto mtime = store.ModTime(p);
    if (!mtime) continue;
    auto text = store.ReadFile(p);
    if (!text) continue;
    AppInstalled a;
    if (!json::Decode(*text, a, json::Mode::kWhole)) continue;
    // time is the file's modification time and overwrites any value decoded from the file.
    a.time = *mtime;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tl::app
