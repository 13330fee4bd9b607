// Shared folders: the shares of the sharing service's UCI package
// "cordashe", with every share user's access, and their create, update and
// delete. Writes hold the package's lock from the read of the section
// positions to the commit, so two writers never address the same position.
//
//   share::folder::Service svc(store, uci, paths);
//   auto shares = svc.List(ctx);   // [{"name":..., "users":[...]}]
//   Status s = svc.Create(ctx, {.name = "media", .path = "/mnt/data/media", .samba = true});
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/share/records.h"
#include "modules/share/rules.h"
#include "ports/uci_writer.h"

namespace tl::share::folder {

inline constexpr size_t kMaxNameBytes = 15;

inline constexpr std::string_view kNameTooLong = "name must be less than 15 characters";
inline constexpr std::string_view kInvalidName = "invalid name ";  // the blank belongs to the text
inline constexpr std::string_view kAlreadyExist = "already exist";
inline constexpr std::string_view kShareNotFound = "share not found";

// One share as read: name and path their option's last value, the lists
// every value in file order.
struct ShareRecord {
  std::string name;
  std::string path;
  std::vector<std::string> ro;
  std::vector<std::string> rw;
  std::vector<std::string> proto;
};

// The argument of create, update and ensure.
struct CreateInput {
  std::string name;
  std::string path;
  bool samba = false;
  bool webdav = false;
  std::vector<std::optional<ShareServiceUserPermission>> users;
};

struct DeleteInput {
  std::string name;
};

// The package as the list and the writes need it: shares in file order, and
// the users whose "username" option exists (an empty value included).
struct Config {
  std::vector<ShareRecord> shares;
  std::vector<ShareUserInfo> users;
};

class Store {
 public:
  virtual ~Store() = default;
  // Each write is one batch ending in "commit cordashe", followed by the
  // sharing service's reload; the reload's failure is the outcome.
  virtual Status CreateShare(const Context& ctx, size_t index, const CreateInput& in) = 0;
  virtual Status DeleteShare(const Context& ctx, size_t index) = 0;
  // Re-reads the package; its load failure unchanged.
  virtual Result<Config> ReadConfig(const Context& ctx) = 0;
  virtual Status UpdateShare(const Context& ctx, size_t index, const CreateInput& in) = 0;
};

// Whether a share path is a directory the router may offer: absolute and
// already in its resolved form (no ".", "..", "//", trailing "/" or
// symbolic link on the way, so it exists), on a block device mounted below
// /mnt/ (never /mnt itself). A path outside that would hand the router's
// own files to every share user.
class PathChecker {
 public:
  virtual ~PathChecker() = default;
  virtual bool Allowed(std::string_view path) = 0;
};

class Service {
 public:
  // uci gives the package lock only.
  Service(Store& store, ports::UciWriter& uci, PathChecker& paths) : store_(store), uci_(uci), paths_(paths) {}

  Status Create(const Context& ctx, const CreateInput& in);
  Status Delete(const Context& ctx, const DeleteInput& in);
  // Updates the last share of that name, or creates it.
  Status Ensure(const Context& ctx, const CreateInput& in);
  Result<std::vector<ShareServiceInfo>> List(const Context& ctx);
  Status Update(const Context& ctx, const CreateInput& in);

 private:
  Status Validate(const CreateInput& in);
  Store& store_;
  ports::UciWriter& uci_;
  PathChecker& paths_;
};

// The batch lines of each write (uci batch syntax, values quoted).
std::vector<std::string> CreateShareLines(size_t index, const CreateInput& in);
std::vector<std::string> UpdateShareLines(size_t index, const CreateInput& in);
std::vector<std::string> DeleteShareLines(size_t index);

// The deepest mount holding `path` in /proc/self/mountinfo text (a later
// line at the same mount point is mounted over the earlier one).
struct MountEntry {
  std::string mount_point;
  std::string source;
};
std::optional<MountEntry> DeepestMount(std::string_view mountinfo, std::string_view path);
// Absolute, with no empty, "." or ".." component and no trailing "/".
bool CleanAbsolutePath(std::string_view path);

}  // namespace tl::share::folder
