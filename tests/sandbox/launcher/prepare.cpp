/*
 * Lays fixture trees into <root>/fs on the host, once. It then adds the skeleton directories, the
 * overlay markers that hide the host's own /etc entries, and the /usr/sbin links into /sim/bin.
 * The Prepared marker is written last, so a run that fails partway leaves the root unprepared, and
 * the next call lays everything again over what is there. CheckRootLocation refuses roots that the
 * overlay mounts could not use.
 */
#include "prepare.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "sandbox/common/io.h"
#include "sandbox/common/layout.h"

namespace tl::sandbox {
namespace fs = std::filesystem;

namespace {

// Where a fixture's top-level entry goes, relative to <root>/fs. On a
// merged-/usr host /lib, /bin and /sbin are links into /usr, and the
// fixture's files must follow them there.
fs::path TopTarget(const std::string& name) {
  // Example: if the host's /lib links to "usr/lib", the link target becomes "/usr/lib", and
  // "usr/lib" is returned. A name that is not a link, or a link that cannot be read, maps to
  // itself.
  std::error_code ec;
  fs::path host = fs::path("/") / name;
  if (fs::is_symlink(host, ec)) {
    fs::path to = fs::read_symlink(host, ec);
    if (!ec) {
      fs::path abs = (to.is_absolute() ? to : fs::path("/") / to).lexically_normal();
      if (abs.has_relative_path() && *abs.relative_path().begin() != "..") return abs.relative_path();
    }
  }
  return name;
}

// Copies the tree `from` to <fsdir>/<to>. Links are copied as links and
// never followed, in the fixture or in what is already laid.
Status CopyTree(const fs::path& from, const fs::path& fsdir, const fs::path& to) {
  std::error_code ec;
  // Copies a single entry to fsdir/rel. Parent directories are created first, so entries can
  // arrive in any order.
  auto copy_one = [&](const fs::path& src, const fs::path& rel) -> Status {
    if (auto st = CheckBelow(fsdir, rel); !st) return st;
    fs::path dest = fsdir / rel;
    fs::create_directories(dest.parent_path(), ec);
    auto src_st = fs::symlink_status(src, ec);
    auto dest_st = fs::symlink_status(dest, ec);
    bool dest_dir = fs::is_directory(dest_st);  // a real directory: symlink_status never follows
    // A directory merges into an existing directory and a file overwrites a file. A link always
    // replaces what is there, and a change of kind (a file where a directory stood) removes the
    // old entry first.
    if (fs::exists(dest_st) && (fs::is_symlink(src_st) || fs::is_directory(src_st) != dest_dir)) {
      fs::remove_all(dest, ec);
      dest_dir = false;
    }
    if (fs::is_symlink(src_st)) {
      fs::copy_symlink(src, dest, ec);
    } else if (fs::is_directory(src_st)) {
      // Creating the directory from src copies the source directory's attributes onto the new one.
      if (!dest_dir) fs::create_directory(dest, src, ec);
    } else if (fs::is_regular_file(src_st)) {
      fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
    } else {
      return Fail("fixture entry " + src.string() + " is neither file, directory nor link");
    }
    if (ec) return Fail("copy " + src.string() + ": " + ec.message());
    return Ok();
  };
  if (auto st = copy_one(from, to); !st) return st;
  // A top-level file or link is finished after its single copy. symlink_status keeps a link to a
  // directory from being walked.
  if (!fs::is_directory(fs::symlink_status(from, ec))) return Ok();
  // With default options the iterator does not descend into linked directories, and it yields a
  // directory before its contents.
  for (fs::recursive_directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path rel = it->path().lexically_relative(from);
    // A path that does not lie below `from` is refused before anything is written for it.
    if (rel.empty() || *rel.begin() == "..") return Fail("fixture path " + it->path().string() + " escapes its tree");
    if (auto st = copy_one(it->path(), to / rel); !st) return st;
  }
  if (ec) return Fail("read " + from.string() + ": " + ec.message());
  return Ok();
}

// An existing link or file at the path is refused rather than followed. chmod sets the exact mode
// whatever the umask: "tmp" asks for 01777, which a 022 umask would otherwise cut down.
Status MakeDir(const fs::path& fsdir, const fs::path& rel, mode_t mode) {
  if (auto st = CheckBelow(fsdir, rel); !st) return st;
  fs::path p = fsdir / rel;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(p, ec)) && !fs::is_directory(fs::symlink_status(p, ec))) {
    return Fail(p.string() + " must be a directory");
  }
  fs::create_directories(p, ec);
  if (ec) return Fail("create " + p.string() + ": " + ec.message());
  if (::chmod(p.c_str(), mode) != 0) return Fail(ErrnoError("chmod " + p.string()));
  return Ok();
}

// An entry of the router's /etc hides the host's: a directory becomes opaque
// (the host's files below it vanish), a missing entry becomes a whiteout.
Status HideHostEtc(const fs::path& fsdir) {
  // Covers each /etc name the router owns, laid or not.
  for (auto name : kRouterOwnedEtc) {
    fs::path rel = fs::path("etc") / name;
    if (auto st = CheckBelow(fsdir, rel); !st) return st;
    fs::path p = fsdir / rel;
    struct stat st{};
    // An entry that exists, such as a file or link from a fixture, already hides the host's entry.
    // Only a directory needs marking so that host files below it do not show through.
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode) && ::lsetxattr(p.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0) {
        return Fail(ErrnoError("mark " + p.string() + " opaque"));
      }
      continue;
    }
    // A character device with device number 0/0 is overlayfs's whiteout, so the host's entry of
    // this name disappears from the merged /etc.
    if (::mknod(p.c_str(), S_IFCHR | 0, ::makedev(0, 0)) != 0) {
      return Fail(ErrnoError("whiteout " + p.string()));
    }
  }
  return Ok();
}

}  // namespace

// Checks the root's location without touching the disk.
Status CheckRootLocation(const fs::path& root) {
  std::string s = root.string();
  // Overlay mount options use ',' and ':' as separators and '\' as an escape, so a root containing
  // them could not be named as a layer.
  if (s.find_first_of(",:\\\n") != std::string::npos) {
    return Fail("sandbox root " + s + " must not contain ',', ':' or '\\'");
  }
  for (auto dir : kLayeredDirs) {
    fs::path base = fs::path("/") / dir;
    // Example: "/tmp/x" relative to "/tmp" gives "x" and is refused, "/tmp" itself gives "." and
    // is refused, and "/tmpx" gives "../tmpx" and is allowed.
    auto rel = root.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") {
      return Fail("sandbox root " + s + " must not lie below " + base.string());
    }
  }
  return Ok();
}

Status PrepareRoot(const fs::path& root, const std::vector<fs::path>& fixtures) {
  RootLayout layout{root};
  std::error_code ec;
  // A root that is already prepared keeps whatever earlier runs left in it, and the fixtures are
  // not laid again.
  if (fs::exists(layout.Prepared(), ec)) return Ok();
  fs::path fsdir = layout.Fs();
  for (const fs::path& dir : {fsdir, layout.Work(), layout.NewRoot()}) {
    fs::create_directories(dir, ec);
    if (ec) return Fail("create " + dir.string() + ": " + ec.message());
  }

  std::string laid;
  for (const auto& fixture : fixtures) {
    if (!fs::is_directory(fixture, ec)) return Fail("fixture " + fixture.string() + " is not a directory");
    for (const auto& top : fs::directory_iterator(fixture, ec)) {
      std::string name = top.path().filename().string();
      // Top-level names are redirected through the host's links by TopTarget, which a link in the
      // fixture would defeat, so such links are refused.
      if (top.is_symlink()) return Fail("fixture " + fixture.string() + ": top-level links are not supported: " + name);
      if (auto st = CopyTree(top.path(), fsdir, TopTarget(name)); !st) return st;
    }
    if (ec) return Fail("read fixture " + fixture.string() + ": " + ec.message());
    // Records each fixture's absolute path, one per line, as the Prepared marker's content.
    laid += fs::absolute(fixture).string() + "\n";
  }

  // What a freshly booted router has: /tmp/run exists, /var/run/tessalune
  // does not (the service creates it).
  for (auto [dir, mode] : {std::pair{"tmp", 01777}, {"tmp/run", 0755}, {"run", 0755}, {"root", 0700}, {"mnt", 0755},
                           {"etc", 0755}, {"usr/sbin", 0755}, {"sim/rec", 0755}, {"sim/answers", 0755},
                           {"sim/bin", 0755}}) {
    if (auto st = MakeDir(fsdir, dir, static_cast<mode_t>(mode)); !st) return st;
  }
  if (auto st = HideHostEtc(fsdir); !st) return st;
  for (auto name : kShadowedSbin) {
    fs::path rel = fs::path("usr/sbin") / name;
    if (auto st = CheckBelow(fsdir, rel); !st) return st;
    // An entry a fixture already put in place is left alone, so a fixture can supply its own tool.
    if (!fs::exists(fs::symlink_status(fsdir / rel))) {
      fs::create_symlink(fs::path("/sim/bin") / name, fsdir / rel, ec);
      if (ec) return Fail("link " + (fsdir / rel).string() + ": " + ec.message());
    }
  }
  // The marker is written only after every step above has succeeded.
  return WriteTextAtomic(layout.Prepared(), laid);
}

}  // namespace tl::sandbox
