#include "netstatus/feed_url.h"

#include "core/read_file.h"
#include "core/text.h"
#include "pkg/path_pattern.h"

namespace tl::netstatus {

Result<std::string> getDistFeedUrlForCheck(const std::string& root) {
  const std::string apk = root + "/etc/apk/repositories.d/distfeeds.list";
  if (pkg::canAccessPath(apk)) {
    Result<std::string> text = ReadFile(apk);
    if (!text) return Fail(text.error());
    std::vector<std::string> m = pkg::matchStringOnce(*text, R"((?m)^(https?:\/\/.*\/base\/packages\.adb)$)");
    if (m.size() < 2) return Fail("apk feed not found");
    return m[1] + ".asc";
  }
  Result<std::string> text = ReadFile(root + "/etc/opkg/distfeeds.conf");
  if (!text) return Fail(text.error());
  std::vector<std::string> m = pkg::matchStringOnce(*text, R"((?m)_base\s+(https?:\/\/.*[^\/])\/?$)");
  if (m.size() < 2) return Fail("opkg feed not found");
  // When the "_base" line ends the file with a line feed, the pattern's last
  // character class takes that line feed (and "$" matches at the end of the
  // text), so the group would end in "\n" or "/\n". Trailing white space and
  // then one "/" go, which gives every "_base" line the URL a line in the
  // middle of the file gets.
  std::string url(TrimSpace(m[1]));
  if (url.ends_with('/')) url.pop_back();
  return url + "/Packages.sig";
}

}  // namespace tl::netstatus
