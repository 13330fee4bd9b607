// The writer, the read-back checks that keep it honest, and the commit of one
// package through a temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <unordered_set>

#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/unique_fd.h"
#include "uci/internal.h"
#include "uci/lexer.h"
#include "uci/uci.h"

namespace tl::uci {

// ---------------------------------------------------------------------------
// Writer

namespace {

// Each apostrophe becomes '\'' (end quote, escaped quote, new quote), so "it's" is written as
// 'it'\''s'. The loop appends the text before the quote, then drops everything up to and including
// it.
void AppendQuoted(std::string& out, std::string_view v) {
  out += '\'';
  for (std::size_t q; (q = v.find('\'')) != std::string_view::npos; v.remove_prefix(q + 1)) {
    out.append(v.substr(0, q));
    out += "'\\''";
  }
  out.append(v);
  out += '\'';
}

}  // namespace

std::string QuoteValue(std::string_view value) {
  std::string out;
  AppendQuoted(out, value);
  return out;
}

// The size is only an estimate: it counts neither the three extra bytes per apostrophe nor the
// exact header bytes, so out may still grow after reserve. The +1 is the final newline.
void WriteTo(const Config& cfg, std::string& out) {
  // One allocation for the whole text: growing a large file's buffer step by
  // step costs more than writing it.
  std::size_t size = out.size() + 1;
  for (const auto& s : cfg.Sections) {
    size += s.Type.size() + s.Name.size() + 12;
    for (const auto& o : s.Options) {
      for (const auto& v : o.Values) size += o.Name.size() + v.size() + 12;
    }
  }
  out.reserve(size);
  for (const auto& s : cfg.Sections) {
    // Starting every header with "\n" gives the blank line before each section, including one at
    // the very top of the file.
    out += "\nconfig ";
    out += s.Type;
    if (!s.Name.empty()) {
      out += ' ';
      AppendQuoted(out, s.Name);
    }
    out += '\n';
    for (const auto& o : s.Options) {
      if (o.Values.empty()) continue;  // nothing to write: the option reads back as absent
      if (o.Type == OptionType::kList) {
        for (const auto& v : o.Values) {
          out += "\tlist ";
          out += o.Name;
          out += ' ';
          AppendQuoted(out, v);
          out += '\n';
        }
      } else {
        out += "\toption ";
        out += o.Name;
        out += ' ';
        // Only the first value of a single-value option is written; extra values are lost on
        // re-read, which Normalize mirrors.
        AppendQuoted(out, o.Values.front());
        out += '\n';
      }
    }
  }
  out += '\n';
}

std::string Write(const Config& cfg) {
  std::string out;
  WriteTo(cfg, out);
  return out;
}

// ---------------------------------------------------------------------------
// Read-back checks

namespace {

// What a package holds once written and read again, when every part is
// writable: single-value options keep their first value, options without
// values are gone.
Config Normalize(const Config& cfg) {
  // Rebuilt with tainted false, although operator== ignores that mark anyway.
  Config n{cfg.Name, {}, false};
  n.Sections.reserve(cfg.Sections.size());
  for (const auto& s : cfg.Sections) {
    Section ns{s.Name, s.Type, {}};
    for (const auto& o : s.Options) {
      if (o.Values.empty()) continue;
      if (o.Type == OptionType::kList) {
        ns.Options.push_back(o);
      } else {
        ns.Options.push_back(Option{o.Name, {o.Values.front()}, OptionType::kOption});
      }
    }
    n.Sections.push_back(std::move(ns));
  }
  return n;
}

bool ReadsBack(const Config& cfg) {
  // A text that fails to parse counts as not reading back; comparing against Normalize means
  // dropped empty options and extra single values are not counted as losses.
  auto back = Parse(cfg.Name, Write(cfg));
  return back && *back == Normalize(cfg);
}

bool OptionWritable(const Option& o) {
  // Values are checked one by one first, so a bad value is caught before the combined probe.
  for (const auto& v : o.Values) {
    if (!ValueWritable(v)) return false;
  }
  // The list lines and the name, together: catches a bad name and repeated
  // list values (the reader keeps one of each).
  Option probe = o;
  // An option without values is left out by Write, so any name would pass; a dummy value makes the
  // name appear in the text.
  if (probe.Values.empty()) probe.Values.push_back("x");
  return ReadsBack(Config{"", {Section{"", "t", {std::move(probe)}}}, false});
}

// The message reads "cannot write <config>: <what> would not read back", and the detail keeps
// config, section and option apart for callers.
Error Unwritable(const std::string& config, std::string section, std::string option, const std::string& what) {
  std::string msg = "cannot write " + config + ": " + what + " would not read back";
  return Error(std::move(msg)).With(std::make_shared<const UnwritableDetail>(config, std::move(section), std::move(option)));
}

}  // namespace

bool ValueWritable(std::string_view value) {
  // The value is probed alone as option "o" of an unnamed section of type "t", so only the value's
  // own quoting can fail.
  return ReadsBack(Config{"", {Section{"", "t", {Option{"o", {std::string(value)}, OptionType::kOption}}}}, false});
}

bool IdentWritable(std::string_view name) {
  std::string n(name);
  // One probe tests the name both as a section type and as an option name, because the header
  // requires both to be writable.
  return ReadsBack(Config{"", {Section{"", n, {Option{n, {"x"}, OptionType::kOption}}}}, false});
}

bool SectionNameWritable(std::string_view name) {
  // Empty is an unnamed section and is written with no name at all, so there is nothing to probe.
  if (name.empty()) return true;
  if (name.starts_with('@')) return false;
  return ReadsBack(Config{"", {Section{std::string(name), "t", {}}}, false});
}

Status CheckWritable(const Config& cfg) {
  // The whole package is tried first, and the costlier part-by-part search runs only when it
  // fails.
  if (ReadsBack(cfg)) return Ok();
  // Name the first part that is to blame, for the message.
  for (std::size_t i = 0; i < cfg.Sections.size(); ++i) {
    const Section& s = cfg.Sections[i];
    std::string display = cfg.SectionName(i);
    if (!IdentWritable(s.Type)) return Fail(Unwritable(cfg.Name, display, "", "section type " + QuoteText(s.Type)));
    if (!s.Name.empty() && !ReadsBack(Config{"", {Section{s.Name, "t", {}}}, false})) {
      return Fail(Unwritable(cfg.Name, display, "", "section name " + QuoteText(s.Name)));
    }
    for (const auto& o : s.Options) {
      if (!OptionWritable(o)) {
        return Fail(Unwritable(cfg.Name, display, o.Name, "option " + QuoteText(display + "." + o.Name)));
      }
    }
  }
  // Every part reads back on its own, yet the package does not: parts interact, for example two
  // sections with the same name merge when read.
  return Fail(Unwritable(cfg.Name, "", "", "the package (repeated or merging section or option names)"));
}

bool ValidPackageName(std::string_view name) {
  // A leading "." is kept for commit temporaries, and "/" or NUL would let the name leave dir or
  // cut the path.
  return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Status CheckOptionWritable(const std::string& config, const std::string& section, const Option& o) {
  if (OptionWritable(o)) return Ok();
  return Fail(Unwritable(config, section, o.Name, "option " + QuoteText(section + "." + o.Name)));
}

Status CheckSectionWritable(const std::string& config, std::string_view section, std::string_view type) {
  // The type is checked before the name, so a section with both wrong reports its type.
  if (!IdentWritable(type)) {
    return Fail(Unwritable(config, std::string(section), "", "section type " + QuoteText(type)));
  }
  if (!SectionNameWritable(section)) {
    return Fail(Unwritable(config, std::string(section), "", "section name " + QuoteText(section)));
  }
  return Ok();
}

// ---------------------------------------------------------------------------
// Files

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

namespace {

class FileTemp final : public TempFile {
 public:
  FileTemp(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  const std::string& Name() const override { return name_; }

  Status Write(std::string_view data) override {
    // Short writes resume at the unwritten rest, and EINTR retries the same call.
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("write", name_, errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
  }
  Status Chmod(mode_t mode) override {
    if (::fchmod(fd_.get(), mode) != 0) return Fail(SysError("chmod", name_, errno));
    return Ok();
  }
  Status Sync() override {
    if (::fsync(fd_.get()) != 0) return Fail(SysError("sync", name_, errno));
    return Ok();
  }
  Status Close() override {
    // The code returned by fd_.Close() is reported as the errno of a "close" error.
    if (int err = fd_.Close(); err != 0) return Fail(SysError("close", name_, err));
    return Ok();
  }
  Status Remove() override {
    // Unlinks by path, so it works whether or not the descriptor is still open.
    if (::unlink(name_.c_str()) != 0) return Fail(SysError("remove", name_, errno));
    return Ok();
  }
  Status Rename(const std::string& target) override {
    // Both paths go into the error, since either side can be the one that fails.
    if (::rename(name_.c_str(), target.c_str()) != 0) return Fail(SysError("rename", name_ + " " + target, errno));
    return Ok();
  }

 private:
  UniqueFd fd_;
  std::string name_;
};

Result<std::unique_ptr<TempFile>> CreateFileTemp(const std::string& dir, const std::string& pattern) {
  // One generator per thread, seeded once; the random part is the decimal form of a 32-bit draw.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::size_t star = pattern.rfind('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? std::string() : pattern.substr(star + 1);
  std::string path;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = JoinPath(dir, prefix + std::to_string(rng()) + suffix);
    // O_EXCL never reuses an existing file. EEXIST draws a new name, while any other error stops
    // at once. After 10000 clashes it reports EEXIST with the last path tried.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TempFile>(std::make_unique<FileTemp>(fd, path));
    if (errno != EEXIST) return Fail(SysError("open", path, errno));
  }
  return Fail(SysError("open", path, EEXIST));
}

}  // namespace

Replaceable<TempFileFactory> NewTempFile(CreateFileTemp);

TempSweep& CommitSweep() {
  // A function-local static, built on the first call, holding the prefix that limits the sweep to
  // commit temporaries.
  static NoDestroy<TempSweep> sweep{std::string(kCommitTempPrefix)};
  return sweep.value;
}

Status SaveConfig(const std::string& dir, const Config& cfg) {
  // The name and read-back checks run before anything touches the directory, so a refused package
  // leaves no temporary behind.
  if (!ValidPackageName(cfg.Name)) return Fail("invalid package name " + QuoteText(cfg.Name));
  if (auto st = CheckWritable(cfg); !st) return st;
  const std::string text = Write(cfg);

  CommitSweep().FirstWriteTo(dir);
  // The pattern ".tessalune-*.<name>" yields, for package "network", a file such as
  // ".tessalune-123456.network" in the same directory, so the rename stays within one filesystem.
  auto created = NewTempFile(dir, std::string(kCommitTempPrefix) + "*." + cfg.Name);
  if (!created) return Fail(Error::Wrap("failed to create temp file", std::move(created.error())));
  TempFile& f = **created;
  if (auto st = f.Write(text); !st) {
    (void)f.Close();
    (void)f.Remove();
    return st;
  }
  // Exactly 0644 whatever the umask: services reading the file may run as
  // other users.
  if (auto st = f.Chmod(0644); !st) {
    (void)f.Close();
    (void)f.Remove();
    return Fail(Error::Wrap("save: failed to set permissions", std::move(st.error())));
  }
  if (auto st = f.Sync(); !st) {
    (void)f.Remove();
    return Fail(Error::Wrap("save: failed to sync", std::move(st.error())));
  }
  (void)f.Close();  // the data is on disk; a late close error changes nothing
  // The rename replaces the old file in one step, so readers see either the old or the new
  // content.
  if (auto st = f.Rename(JoinPath(dir, cfg.Name)); !st) {
    (void)f.Remove();
    return Fail(Error::Wrap("save: failed to replace existing config", std::move(st.error())));
  }
  // Syncs the directory so that the rename, and not only the data, reaches disk.
  SyncDir(dir);
  return Ok();
}

Result<Config> ReadConfig(const std::string& dir, std::string_view name) {
  // Rejecting invalid names first keeps the path a single entry of dir; ".." is refused by the
  // leading-dot rule.
  if (!ValidPackageName(name)) return Fail("invalid package name " + QuoteText(name));
  const std::string path = JoinPath(dir, name);
  auto text = ReadFile(path);
  if (!text) return Fail(Error::Wrap("reading config file failed", std::move(text.error())));
  return Parse(name, *text);
}

}  // namespace tl::uci
