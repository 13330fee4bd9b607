// The list of installed apps: one JSON metadata file per app, directly in the
// app store's metadata directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "modules/app/records.h"

namespace tl::app {

class MetadataStore {
 public:
  virtual ~MetadataStore() = default;
  // Shell-style matching ("*" never crosses "/", dot files match), sorted
  // by bytes.
  virtual Result<std::vector<std::string>> Glob(const std::string& pattern) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Modification time, Unix seconds.
  virtual Result<int64_t> ModTime(const std::string& path) = 0;
};

// Every "*.json" directly in dir, in byte order of the paths: files that
// cannot be stat'ed, read or decoded are skipped; "time" is each file's
// modification time. A malformed pattern fails.
Result<std::vector<AppInstalled>> ListMetadata(MetadataStore& store, std::string_view dir);

std::unique_ptr<MetadataStore> NewSystemMetadataStore();

}  // namespace tl::app
