// The package feeds of the setup guide: a fixed table of eight sources (the
// OpenWrt download site over HTTP and HTTPS, six mirrors; the hosts are
// settings), the source the live feed list uses now, and the rewrite of the
// live list for a chosen source, always from the firmware's pristine copy
// under /rom when there is one.
//
//   GuideSoftSourceService s(NewGuideSoftSourcePorts(files));
//   Result<GuideSoftSourceInfo> now = s.Set(ctx, "Tsinghua");  // {"Tsinghua", "清华大学", "https://.../openwrt/"}
//
// apk firmware (its list /etc/apk/repositories.d/distfeeds.list exists) and
// opkg firmware (/etc/opkg/distfeeds.conf) are told apart on every request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/guidestorage/records.h"

namespace tl::guidestorage {

// The table, in its fixed order, with the hosts from the settings.
std::vector<GuideSoftSourceInfo> GuideSoftSourceTable();

struct FeedMode {
  std::string live;       // the feed list the package manager reads
  std::string pristine;   // the firmware's copy under /rom
  std::string pattern;    // group 1: scheme, host, "/" and an optional "openwrt/"
  std::string not_found;  // the error when no base line matches
};
FeedMode ApkFeedMode();
FeedMode OpkgFeedMode();

// The source a feed list uses: its base line's prefix, normalised to the
// table's form ("/openwrt/" added when the host lacks "openwrt") and named by
// the table row with that base URL, else by itself.
Result<GuideSoftSourceInfo> DetectSoftSource(std::string_view text, const FeedMode& mode,
                                             const std::vector<GuideSoftSourceInfo>& table);
// Every scheme-host prefix (with a following "openwrt/") replaced by base,
// taken literally.
std::string ReplaceSoftSource(std::string_view text, std::string_view base);

// The files the feeds live in: the router's own, or a test's directory.
class FeedFiles {
 public:
  virtual ~FeedFiles() = default;
  virtual bool Exists(const std::string& path) = 0;
  virtual Result<std::string> Read(const std::string& path) = 0;
  // Permission bits; none when the status cannot be read.
  virtual std::optional<unsigned> Mode(const std::string& path) = 0;
  // The whole text through a temporary file, fsync and rename.
  virtual Status Write(const std::string& path, std::string_view data, unsigned mode) = 0;
};
// root prefixes every path ("" on the router).
std::shared_ptr<FeedFiles> NewSystemFeedFiles(std::string root = "");

class GuideSoftSourceReader {
 public:
  virtual ~GuideSoftSourceReader() = default;
  virtual Result<std::vector<GuideSoftSourceInfo>> ListSources(const Context& ctx) = 0;
  virtual Result<GuideSoftSourceInfo> ReadCurrentSource(const Context& ctx) = 0;
};
class GuideSoftSourceWriter {
 public:
  virtual ~GuideSoftSourceWriter() = default;
  virtual Status ReplaceSource(const Context& ctx, const std::string& identity, const std::string& name,
                               const std::string& base_url) = 0;
};

struct GuideSoftSourcePorts {
  std::unique_ptr<GuideSoftSourceReader> reader;
  std::unique_ptr<GuideSoftSourceWriter> writer;
};
// The default ports over files, in the mode the files show now.
GuideSoftSourcePorts NewGuideSoftSourcePorts(std::shared_ptr<FeedFiles> files);

class GuideSoftSourceService {
 public:
  explicit GuideSoftSourceService(GuideSoftSourcePorts ports) : ports_(std::move(ports)) {}
  Result<std::vector<GuideSoftSourceInfo>> List(const Context& ctx);
  Result<GuideSoftSourceInfo> Get(const Context& ctx);
  // "没有获取到对应的软件源" for an identity not in the table (case counts);
  // "修改软件源失败" when the list cannot be read or written. Answers Get.
  Result<GuideSoftSourceInfo> Set(const Context& ctx, const std::string& identity);

 private:
  GuideSoftSourcePorts ports_;
};

}  // namespace tl::guidestorage
