/*
 * Checks share requests and turns them into UCI batch lines, and builds the share list with every
 * user's access. Service validates a request, takes the package lock, reads the config through
 * Store to find the share's position by name, and passes that position to the Store write. The
 * position is a @share[N] index, so it is only valid while the lock keeps other writers from
 * adding or deleting shares. The free functions build each write's batch from that index.
 * DeepestMount and CleanAbsolutePath parse mountinfo text and path text.
 */
#include "modules/share/folders.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "modules/share/rules.h"

namespace tl::share::folder {
namespace {

// Exact, case-sensitive match found by linear search.
bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::ranges::find(list, v) != list.end();
}

// The position of the last share of that name.
std::optional<size_t> LastNamed(const std::vector<ShareRecord>& shares, std::string_view name) {
  // Counts down so that the last match wins when names repeat. `i-- > 0` tests before
  // decrementing, so an empty list runs no iteration and index 0 is still checked. Example: names
  // [a, b, a] searched for "a" give 2.
  for (size_t i = shares.size(); i-- > 0;) {
    if (shares[i].name == name) return i;
  }
  return std::nullopt;
}

// UCI index addressing among sections of type share only, counted from 0 in file order. Index 3
// gives "@share[3]".
std::string Selector(size_t index) { return "@share[" + std::to_string(index) + "]"; }

// The read-only names, then the read-write names (an entry with both flags
// in both lists), then the protocols.
void AppendAccessLines(std::vector<std::string>& out, const std::string& s, const CreateInput& in) {
  // Null entries are skipped here, and a user with neither flag gets no line.
  for (const auto& u : in.users) {
    if (u && u->ro) out.push_back("add_list cordashe." + s + ".ro=" + exec::ShellQuote(u->user_name));
  }
  for (const auto& u : in.users) {
    if (u && u->rw) out.push_back("add_list cordashe." + s + ".rw=" + exec::ShellQuote(u->user_name));
  }
  // Each protocol adds one more value to the proto list. With both off, the share gets no proto
  // option.
  if (in.samba) out.push_back("add_list cordashe." + s + ".proto=samba");
  if (in.webdav) out.push_back("add_list cordashe." + s + ".proto=webdav");
}

// mountinfo writes blanks, tabs, line feeds and backslashes in paths as
// three-digit octal escapes.
std::string UnescapeMountField(std::string_view f) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    // `i + 3 < f.size()` keeps all three digits inside the field. A backslash without three octal
    // digits after it is copied as is.
    if (f[i] == '\\' && i + 3 < f.size() && oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
      // Turns three octal digits into one byte: \040 is 0*64 + 4*8 + 0 = 32, a blank, so
      // /mnt/my\040disk becomes /mnt/my disk.
      out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(f[i]);
  }
  return out;
}

bool Holds(std::string_view mount_point, std::string_view path) {
  // The root mount holds every path.
  if (mount_point == "/") return true;
  // Requires a '/' right after the prefix, so /mnt/data holds /mnt/data/media but not
  // /mnt/database. The index is in range because a match of equal length has already returned true
  // through path == mount_point.
  return path == mount_point || (path.starts_with(mount_point) && path[mount_point.size()] == '/');
}

}  // namespace

// Checks run in this order and the first failure is the reply. The limit is kMaxNameBytes bytes,
// not characters.
Status Service::Validate(const CreateInput& in) {
  if (in.name.empty() || in.path.empty()) return Fail(std::string(kParamMissing));
  if (in.name.size() > kMaxNameBytes) return Fail(std::string(kNameTooLong));
  if (!ValidShareName(in.name)) return Fail(std::string(kInvalidName));
  if (HasControlByte(in.path)) return Fail(std::string(kInvalidPath));
  for (const auto& u : in.users) {
    if (!u) return Fail(std::string(kInvalidUser));
    if (!ValidShareName(u->user_name)) return Fail(std::string(kInvalidUsername));
  }
  if (!paths_.Allowed(in.path)) return Fail(std::string(kInvalidPath));
  return Ok();
}

Status Service::Create(const Context& ctx, const CreateInput& in) {
  // Validation runs before the lock, so a refused request never waits on other writers.
  if (Status s = Validate(in); !s) return s;
  // Held from the read until the store write returns, and released when `held` leaves scope.
  ports::PackageLock held = uci_.Lock(kPackage);
  auto cfg = store_.ReadConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  // Refuses any name already present, so Create never adds a second share with the same name.
  if (LastNamed(cfg->shares, in.name)) return Fail(std::string(kAlreadyExist));
  // The new section is appended after the existing ones, so its index is the current count: with 2
  // shares it becomes @share[2].
  return store_.CreateShare(ctx, cfg->shares.size(), in);
}

Status Service::Update(const Context& ctx, const CreateInput& in) {
  if (Status s = Validate(in); !s) return s;
  ports::PackageLock held = uci_.Lock(kPackage);
  auto cfg = store_.ReadConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  // When a name repeats, only the last share with it is changed, as in Ensure and Delete.
  auto at = LastNamed(cfg->shares, in.name);
  if (!at) return Fail(std::string(kShareNotFound));
  return store_.UpdateShare(ctx, *at, in);
}

Status Service::Ensure(const Context& ctx, const CreateInput& in) {
  if (Status s = Validate(in); !s) return s;
  ports::PackageLock held = uci_.Lock(kPackage);
  auto cfg = store_.ReadConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  // The existence check and the write happen under one lock, so no other writer can create the
  // name in between.
  if (auto at = LastNamed(cfg->shares, in.name)) return store_.UpdateShare(ctx, *at, in);
  return store_.CreateShare(ctx, cfg->shares.size(), in);
}

Status Service::Delete(const Context& ctx, const DeleteInput& in) {
  // Delete does not run Validate, because only the name is needed to find the position.
  if (in.name.empty()) return Fail(std::string(kParamMissing));
  ports::PackageLock held = uci_.Lock(kPackage);
  auto cfg = store_.ReadConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  auto at = LastNamed(cfg->shares, in.name);
  if (!at) return Fail(std::string(kShareNotFound));
  // Deleting shifts every later share's index down by one, which is why the lock spans both the
  // read and the delete.
  return store_.DeleteShare(ctx, *at);
}

Result<std::vector<ShareServiceInfo>> Service::List(const Context& ctx) {
  // Reads without the package lock.
  auto cfg = store_.ReadConfig(ctx);
  if (!cfg) return Fail(cfg.error());
  std::vector<ShareServiceInfo> out;
  out.reserve(cfg->shares.size());
  for (const ShareRecord& s : cfg->shares) {
    ShareServiceInfo info{.name = s.name,
                          .path = s.path,
                          .samba = Contains(s.proto, "samba"),
                          .users = {},
                          .webdav = Contains(s.proto, "webdav")};
    // Every user, with or without access; names in the lists that are no
    // longer users are not shown.
    for (const ShareUserInfo& u : cfg->users) {
      // rw wins over ro: a user named in both lists is shown as read-write only. Example: ro=[bob]
      // and rw=[bob] give ro=false, rw=true.
      bool rw = Contains(s.rw, u.user_name);
      info.users.push_back({.ro = !rw && Contains(s.ro, u.user_name), .rw = rw, .user_name = u.user_name});
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::string> CreateShareLines(size_t index, const CreateInput& in) {
  const std::string s = Selector(index);
  // The add creates an anonymous section at the end, and the following lines address it by index,
  // so the caller must pass the current share count. Adding a share also sets the global enabled
  // option to 1.
  std::vector<std::string> out = {
      "add cordashe share ",
      "set cordashe.@global[0].enabled=1",
      "set cordashe." + s + "=share",
      "set cordashe." + s + ".path=" + exec::ShellQuote(in.path),
      "set cordashe." + s + ".name=" + exec::ShellQuote(in.name),
  };
  AppendAccessLines(out, s, in);
  out.push_back("commit cordashe");
  return out;
}

std::vector<std::string> UpdateShareLines(size_t index, const CreateInput& in) {
  const std::string s = Selector(index);
  // The three lists are deleted first so that AppendAccessLines replaces them instead of adding to
  // the old values. Name and path are simply overwritten.
  std::vector<std::string> out = {
      "set cordashe." + s + "=share",
      "set cordashe." + s + ".path=" + exec::ShellQuote(in.path),
      "set cordashe." + s + ".name=" + exec::ShellQuote(in.name),
      "del cordashe." + s + ".ro",
      "del cordashe." + s + ".rw",
      "del cordashe." + s + ".proto",
  };
  AppendAccessLines(out, s, in);
  out.push_back("commit cordashe");
  return out;
}

std::vector<std::string> DeleteShareLines(size_t index) {
  // Removes the whole section, so after the commit the later sections' indexes move down by one.
  return {"del cordashe." + Selector(index), "commit cordashe"};
}

std::optional<MountEntry> DeepestMount(std::string_view mountinfo, std::string_view path) {
  std::optional<MountEntry> best;
  for (std::string_view line : SplitLines(mountinfo)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::vector<std::string_view> f = SplitFields(line);
    auto dash = std::ranges::find(f, std::string_view("-"));
    // Skips lines too short to hold a mount point, and lines without a '-' followed by fstype and
    // source. The optional fields make the dash's position vary, so the source is located relative
    // to the dash.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
    std::string mp = UnescapeMountField(f[4]);
    if (!Holds(mp, path)) continue;
    // The longest mount point that holds the path wins, and `>=` lets a later line replace an
    // earlier one. Example: for /mnt/data/media, lines for / and /mnt/data give /mnt/data.
    if (!best || mp.size() >= best->mount_point.size()) {
      best = MountEntry{.mount_point = std::move(mp), .source = UnescapeMountField(*(dash + 2))};
    }
  }
  return best;
}

bool CleanAbsolutePath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  std::string_view rest = path.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // An empty part comes from "//" or a trailing "/": /mnt/data/ fails on its last part, and
    // /mnt/./data fails on ".".
    if (part.empty() || part == "." || part == "..") return false;
    // No further slash means the last component has been reached and every part has passed.
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace tl::share::folder
