// The router's feed lists: the path check, whole-file reads, the file mode and
// the atomic writer, under an optional root.
#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/read_file.h"
#include "modules/guidestorage/soft_source.h"
#include "pkg/path_pattern.h"

namespace tl::guidestorage {
namespace {

class SystemFeedFiles final : public FeedFiles {
 public:
  explicit SystemFeedFiles(std::string root) : root_(std::move(root)) {}
  bool Exists(const std::string& path) override { return pkg::canAccessPath(root_ + path); }
  Result<std::string> Read(const std::string& path) override { return ReadFile(root_ + path); }
  std::optional<unsigned> Mode(const std::string& path) override {
    struct stat st {};
    if (::stat((root_ + path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
  }
  Status Write(const std::string& path, std::string_view data, unsigned mode) override {
    return WriteFileAtomicWith(root_ + path, data, AtomicWriteOptions{.temp_prefix = kAtomicTempPrefix, .mode = mode});
  }

 private:
  std::string root_;
};

}  // namespace

std::shared_ptr<FeedFiles> NewSystemFeedFiles(std::string root) {
  return std::make_shared<SystemFeedFiles>(std::move(root));
}

}  // namespace tl::guidestorage
