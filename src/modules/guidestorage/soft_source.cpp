/*
 * Lists, detects and switches the package-feed source. The table comes from kRows, and each row's
 * host can be overridden by a setting. Each call picks the apk or opkg layout by whether the apk
 * live list exists. The reader finds the base feed line in the live file and matches its scheme
 * and host against the table. The writer rewrites every scheme-host prefix of the ROM copy, or of
 * the live file when the ROM copy is unreadable, to the chosen base, and saves the result as the
 * live file.
 */
#include "modules/guidestorage/soft_source.h"

#include <re2/re2.h>

#include "net/settings.h"
#include "net/url.h"
#include "pkg/path_pattern.h"

namespace tl::guidestorage {
namespace {

// Every scheme-host prefix, with a following "openwrt/" when present.
constexpr std::string_view kPrefixPattern = R"(https?:\/\/[^\/]*\/(openwrt\/)?)";

// The OpenWrt hosts must hold "openwrt" and the mirror hosts must not, or a
// rewritten list would not be recognised again.
struct Row {
  const char* identity;
  const char* name;
  const char* scheme;
  // The setting that may replace host; the value given in the row is the fallback.
  const char* setting;
  const char* host;
  const char* path;
};
constexpr Row kRows[] = {
    {"OpenWrtHttp", "OpenWRT(HTTP)", "http", "feed_openwrt_host", "downloads.openwrt.org", "/"},
    {"OpenWrtHttps", "OpenWRT(HTTPS)", "https", "feed_openwrt_host", "downloads.openwrt.org", "/"},
    {"CERNET", "高校联合镜像站（智能选择最近大学镜像站）", "https", "feed_cernet_host", "mirrors.cernet.edu.cn",
     "/openwrt/"},
    {"SUSTech", "南方科技大学", "https", "feed_sustech_host", "mirrors.sustech.edu.cn", "/openwrt/"},
    {"Tsinghua", "清华大学", "https", "feed_tsinghua_host", "mirrors.tuna.tsinghua.edu.cn", "/openwrt/"},
    {"USTC", "中国科学技术大学", "https", "feed_ustc_host", "mirrors.ustc.edu.cn", "/openwrt/"},
    {"Alibaba Cloud", "阿里云", "https", "feed_alibaba_host", "mirrors.aliyun.com", "/openwrt/"},
    {"Tencent Cloud", "腾讯云", "https", "feed_tencent_host", "mirrors.cloud.tencent.com", "/openwrt/"},
};

// A literal RE2 rewrite: its own escapes are backslash sequences only.
std::string LiteralRewrite(std::string_view s) {
  // Each backslash is doubled, so a base holding "\1" is written out as text instead of being read
  // as a group reference, e.g. "a\b" becomes "a\\b".
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// apk is chosen only when its live list exists. Otherwise opkg's layout is assumed.
FeedMode ModeOf(FeedFiles& files) { return files.Exists(ApkFeedMode().live) ? ApkFeedMode() : OpkgFeedMode(); }

class FeedReader final : public GuideSoftSourceReader {
 public:
  explicit FeedReader(std::shared_ptr<FeedFiles> f) : files_(std::move(f)) {}
  // The table does not depend on the feed files, which this method never reads.
  Result<std::vector<GuideSoftSourceInfo>> ListSources(const Context&) override { return GuideSoftSourceTable(); }
  Result<GuideSoftSourceInfo> ReadCurrentSource(const Context&) override {
    FeedMode mode = ModeOf(*files_);
    Result<std::string> text = files_->Read(mode.live);
    if (!text) return Fail(text.error());
    return DetectSoftSource(*text, mode, GuideSoftSourceTable());
  }

 private:
  std::shared_ptr<FeedFiles> files_;
};

class FeedWriter final : public GuideSoftSourceWriter {
 public:
  explicit FeedWriter(std::shared_ptr<FeedFiles> f) : files_(std::move(f)) {}
  // Only the base URL matters here; the identity and the name are ignored.
  Status ReplaceSource(const Context&, const std::string&, const std::string&, const std::string& base) override {
    FeedMode mode = ModeOf(*files_);
    // Starting from the ROM copy means each switch works from the shipped list rather than an
    // earlier rewrite.
    Result<std::string> text = files_->Read(mode.pristine);
    if (!text) text = files_->Read(mode.live);
    if (!text) return Fail(text.error());
    // The live file's current mode is kept, with 0644 used when that mode cannot be read.
    return files_->Write(mode.live, ReplaceSoftSource(*text, base), files_->Mode(mode.live).value_or(0644));
  }

 private:
  std::shared_ptr<FeedFiles> files_;
};

}  // namespace

std::vector<GuideSoftSourceInfo> GuideSoftSourceTable() {
  std::vector<GuideSoftSourceInfo> out;
  for (const Row& r : kRows) {
    out.push_back({r.identity, r.name, std::string(r.scheme) + "://" + net::Setting(r.setting, r.host) + r.path});
  }
  return out;
}

FeedMode ApkFeedMode() {
  // This is multiline; it captures the prefix of the line that ends in /base/packages.adb.
  return {"/etc/apk/repositories.d/distfeeds.list", "/rom/etc/apk/repositories.d/distfeeds.list",
          R"((?m)^(https?:\/\/[^\/]*\/(openwrt\/)?).*\/base\/packages\.adb$)", "apk feed not found"};
}

FeedMode OpkgFeedMode() {
  return {"/etc/opkg/distfeeds.conf", "/rom/etc/opkg/distfeeds.conf", R"(_base\s+(https?:\/\/[^\/]*\/(openwrt\/)?))",
          "feed not found"};
}

Result<GuideSoftSourceInfo> DetectSoftSource(std::string_view text, const FeedMode& mode,
                                             const std::vector<GuideSoftSourceInfo>& table) {
  // m[1] is the first capture group: the scheme, the host, and "openwrt/" when present.
  std::vector<std::string> m = pkg::matchStringOnce(text, mode.pattern);
  if (m.size() < 2) return Fail(mode.not_found);
  std::optional<net::URLParts> u = net::ParseAbsoluteURL(m[1]);
  if (!u || u->host.empty()) return Fail("解析base软件源信息失败");
  std::string candidate = u->scheme + "://" + u->host + (u->host.find("openwrt") != std::string::npos ? "/" : "/openwrt/");
  for (const GuideSoftSourceInfo& row : table) {
    if (row.url == candidate) return GuideSoftSourceInfo{row.identity, row.name, candidate};
  }
  // An unknown source uses its rebuilt URL as identity, name and url.
  return GuideSoftSourceInfo{candidate, candidate, candidate};
}

std::string ReplaceSoftSource(std::string_view text, std::string_view base) {
  // The static regex is compiled once and then reused by every call.
  static const RE2 prefix{std::string(kPrefixPattern)};
  std::string out(text);
  RE2::GlobalReplace(&out, prefix, LiteralRewrite(base));
  return out;
}

GuideSoftSourcePorts NewGuideSoftSourcePorts(std::shared_ptr<FeedFiles> files) {
  // The reader and the writer share one FeedFiles.
  return GuideSoftSourcePorts{.reader = std::make_unique<FeedReader>(files), .writer = std::make_unique<FeedWriter>(files)};
}

Result<std::vector<GuideSoftSourceInfo>> GuideSoftSourceService::List(const Context& ctx) {
  return ports_.reader->ListSources(ctx);
}

Result<GuideSoftSourceInfo> GuideSoftSourceService::Get(const Context& ctx) {
  return ports_.reader->ReadCurrentSource(ctx);
}

// Set looks up the identity in the reader's table and acts on the first match. An unknown identity
// fails without writing. After a write it rereads the file, so the result is what detection now
// sees.
Result<GuideSoftSourceInfo> GuideSoftSourceService::Set(const Context& ctx, const std::string& identity) {
  Result<std::vector<GuideSoftSourceInfo>> table = ports_.reader->ListSources(ctx);
  if (!table) return Fail(table.error());
  for (const GuideSoftSourceInfo& row : *table) {
    if (row.identity != identity) continue;
    // Any writer error is replaced by this fixed text.
    if (!ports_.writer->ReplaceSource(ctx, row.identity, row.name, row.url)) return Fail("修改软件源失败");
    return Get(ctx);
  }
  return Fail("没有获取到对应的软件源");
}

}  // namespace tl::guidestorage
