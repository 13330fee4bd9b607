// UCI configuration files: the package/section/option records, the parser and
// writer of the file syntax, "@type[index]" selectors, and configuration trees
// (in-memory packages loaded from one directory, committed through a
// temporary file).
//
// Two ways to use a tree:
//  - reading: the process-wide default tree on ConfigDir() through the free
//    functions LoadConfig/Get/GetLast/GetSections (as a rule reload with
//    force first, then read). Nothing writes through the default tree.
//  - writing: a private tree from NewTree(ConfigDir()), loaded with force,
//    changed, then committed.
//
// The lexer and scanner behind Parse live in uci/lexer.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/replaceable.h"
#include "core/temp_sweep.h"

namespace tl::uci {

// ---------------------------------------------------------------------------
// Option kind

// The kind of an option, fixed when the option is created: a single value
// (`option` line) or a list (one `list` line per value).
enum class OptionType : int { kOption = 0, kList = 1 };

// JSON form: "option" / "list". Any other value fails with
// ErrUnknownOptionType ("Unknown Option type !OptionType(02)").
Result<std::string> MarshalOptionType(OptionType t);
// Compares the raw JSON text: "option", null or empty input give kOption,
// "list" gives kList; anything else (also "LIST" or an escaped spelling)
// fails with ErrUnknownOptionType carrying the raw text.
Result<OptionType> UnmarshalOptionType(std::string_view raw);

// ---------------------------------------------------------------------------
// Errors. Each is a tl::Error with one of these details attached; find them
// with err.Find<ParseError>() and so on.

// "parse error: <text>".
struct ParseError : ErrorDetail {
  explicit ParseError(std::string t) : text(std::move(t)) {}
  std::string text;
};
// "<Name> already loaded"; callers that only want the package in memory
// ignore it.
struct ErrConfigAlreadyLoaded : ErrorDetail {
  explicit ErrConfigAlreadyLoaded(std::string n) : Name(std::move(n)) {}
  std::string Name;
};
// "type mismatch for <Config>.<Section>, got <ExistingType>, want <NewType>".
struct ErrSectionTypeMismatch : ErrorDetail {
  ErrSectionTypeMismatch(std::string c, std::string s, std::string e, std::string n)
      : Config(std::move(c)), Section(std::move(s)), ExistingType(std::move(e)), NewType(std::move(n)) {}
  std::string Config;
  std::string Section;
  std::string ExistingType;
  std::string NewType;
};
// "Unknown Option type <Type>".
struct ErrUnknownOptionType : ErrorDetail {
  explicit ErrUnknownOptionType(std::string t) : Type(std::move(t)) {}
  std::string Type;
};
// A section type, section name, option name or value that the writer cannot
// write so that the file reads back the same. Empty fields are not involved.
struct UnwritableDetail : ErrorDetail {
  UnwritableDetail(std::string c, std::string s, std::string o) : Config(std::move(c)), Section(std::move(s)), Option(std::move(o)) {}
  std::string Config;
  std::string Section;
  std::string Option;
};
// Failed system calls (open, read, write, rename ...) are tl::SysError errors
// carrying tl::ErrnoDetail (core/sys_error.h): test them with tl::HasErrno.

Error NewParseError(std::string text);
Error NewErrConfigAlreadyLoaded(std::string name);
Error NewErrSectionTypeMismatch(std::string config, std::string section, std::string existing, std::string want);
Error NewErrUnknownOptionType(std::string type);

// ---------------------------------------------------------------------------
// Records

struct Option {
  std::string Name;
  std::vector<std::string> Values;
  OptionType Type = OptionType::kOption;

  void SetValues(std::vector<std::string> values) { Values = std::move(values); }
  void AddValue(std::string value) { Values.push_back(std::move(value)); }
  // Appends, in order, each value that was not among Values before the call
  // (so [a, a] given to an option without a appends both).
  void MergeValues(const std::vector<std::string>& values);

  friend bool operator==(const Option&, const Option&) = default;
};

struct Section {
  std::string Name;  // empty for an unnamed section
  std::string Type;
  std::vector<Option> Options;

  void Add(Option o) { Options.push_back(std::move(o)); }
  // Merges into the option of the same name (MergeValues), else appends.
  void Merge(const Option& o);
  // Removes the first option with that name; true when one was removed.
  bool Del(std::string_view name);
  // The first option with that name, or nullptr.
  Option* Get(std::string_view name);
  const Option* Get(std::string_view name) const;

  friend bool operator==(const Section&, const Section&) = default;
};

// A package: one file of the configuration directory.
struct Config {
  std::string Name;
  std::vector<Section> Sections;
  bool tainted = false;  // changed in memory and not yet written

  void Add(Section s) { Sections.push_back(std::move(s)); }
  // For a named section: merges its options into the first section whose
  // display name equals its name, else appends it. Returns the section kept.
  Section& Merge(Section s);
  // Removes the first section whose Name equals name exactly.
  void Del(std::string_view name);
  // Section lookup: a name starting with "@" is a selector ("@type[index]",
  // negative from the end); any other name selects the first section with
  // exactly that Name (so "" selects the first unnamed section). Invalid or
  // out-of-range selectors find nothing.
  std::optional<std::size_t> Find(std::string_view name) const;
  // The found section or nullptr; valid until Sections changes.
  Section* Get(std::string_view name);
  const Section* Get(std::string_view name) const;
  // Display name of Sections[index]: its Name, or "@type[N]" for an unnamed
  // section, N counting the earlier sections of that type, named or not.
  // index must be below Sections.size() ("" otherwise).
  std::string SectionName(std::size_t index) const;

  // Content only: the changed mark is not compared.
  friend bool operator==(const Config& a, const Config& b) { return a.Name == b.Name && a.Sections == b.Sections; }
};

// ---------------------------------------------------------------------------
// Selectors

struct Selector {
  std::string type;
  int64_t index = 0;
};
// Parses "@type[index]". The index runs from "[" to the character before the
// last, whatever the last one is ("@rule[1x" is index 1). Errors carry the
// reason ("implausible section selector: ...", "invalid syntax: ...").
Result<Selector> UnmangleSectionName(std::string_view name);
// Position in cfg.Sections of the selected section; a negative index counts
// from the end. "invalid name: index out of bounds" otherwise.
Result<std::size_t> GetUnnamed(const Config& cfg, const Selector& sel);

// ---------------------------------------------------------------------------
// Parser and writer

// Builds a package named `name` from a whole file. On failure the error is a
// ParseError ("parse error: ..."), see uci/lexer.h for the grammar.
Result<Config> Parse(std::string_view name, std::string_view input);
// Same, filling `cfg` (which should be empty): on failure cfg holds what was
// built up to the error.
Status ParseInto(Config& cfg, std::string_view input);

// The file text of a package: a blank line before every header, sections as
// "config <type> '<name>'" (or "config <type>"), "\toption <name> '<value>'"
// with the first value of a single-value option, "\tlist <name> '<value>'" per
// list value, one more "\n" at the end. Options without values are left out.
std::string Write(const Config& cfg);
// Appends the file text to out.
void WriteTo(const Config& cfg, std::string& out);
// A value or section name as written: between single quotes, each "'" as
// '\'' (end quote, escaped quote, new quote), line breaks kept literally.
std::string QuoteValue(std::string_view value);

// Whether the writer's form reads back unchanged. Decided by re-reading what
// the writer produces, so they agree with Parse by construction.
//  - a value: anything but one ending in a backslash or holding a backslash
//    right before an apostrophe (inside quotes a backslash takes the next
//    character);
//  - a section type or option name: a non-empty run of ASCII letters, digits,
//    "_" and "-";
//  - a section name: empty (unnamed) or a writable value not starting with
//    "@" (such a name is not found by name and can merge into an unnamed
//    section on the next read).
bool ValueWritable(std::string_view value);
bool IdentWritable(std::string_view name);
bool SectionNameWritable(std::string_view name);
// Writes cfg, parses the text and compares it with what the package is meant
// to hold (single-value options with their first value, options without
// values left out). UnwritableDetail naming the first offending part otherwise.
Status CheckWritable(const Config& cfg);

// Names a package file may have: not empty, no "/" or NUL, not starting with
// "." (temporary files of a commit start with ".").
bool ValidPackageName(std::string_view name);

// ---------------------------------------------------------------------------
// Files

// Reads and parses dir/name. Errors: invalid package name; "reading config
// file failed: open <path>: <reason>" (with ErrnoDetail); the ParseError.
Result<Config> ReadConfig(const std::string& dir, std::string_view name);

// A temporary file of a commit. Every method reports a failed system call as
// "<call> <path>: <reason>" with ErrnoDetail. Destroying it closes the
// descriptor (never removes the file).
class TempFile {
 public:
  virtual ~TempFile() = default;
  virtual const std::string& Name() const = 0;  // full path
  virtual Status Write(std::string_view data) = 0;
  virtual Status Chmod(mode_t mode) = 0;
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
  virtual Status Remove() = 0;
  virtual Status Rename(const std::string& target) = 0;
};
// Creates a new empty file in `dir`, exclusively, mode 0600, named after
// `pattern` with its last "*" replaced by a random part. Tests replace it to
// inject failures. A process step: temporary names of every atomic write,
// below any constructor.
using TempFileFactory = Result<std::unique_ptr<TempFile>>(const std::string& dir, const std::string& pattern);
extern Replaceable<TempFileFactory> NewTempFile;

// Temporary files of a commit are ".tessalune-<random>.<name>": the owner
// part keeps the sweep of strays (CommitSweep) off every other program's
// files in the directory.
inline constexpr std::string_view kCommitTempPrefix = ".tessalune-";
// The commit's sweep of its strays, one per process.
TempSweep& CommitSweep();

// Writes cfg to dir/<cfg.Name> through a temporary file
// ".tessalune-<random>.<name>" (the first write to dir in the process first
// sweeps the strays of killed commits there): write, chmod 0644, fsync,
// close, rename over the old file, sync the directory. On failure the
// temporary file is removed and the old file stays untouched; errors:
// "failed to create temp file: ...", the write error unchanged,
// "save: failed to set permissions: ...", "save: failed to sync: ...",
// "save: failed to replace existing config: ...". Refuses (UnwritableDetail) a
// package that would not read back. Does not touch cfg.tainted.
Status SaveConfig(const std::string& dir, const Config& cfg);

// ---------------------------------------------------------------------------
// Trees

// Packages in memory loaded from one directory. One lock per tree, held for
// the whole of every operation; values are returned as copies.
//
// `section` is a name or a selector everywhere except DelSection (exact names
// only). An operation that needs a package uses the copy in memory or loads
// it; a package that cannot be read or parsed behaves as a missing one.
class Tree {
 public:
  virtual ~Tree() = default;

  // Needs the package; a missing file gives a new empty package (created on
  // Commit). Found with the same type: nothing changes. Found with another
  // type: ErrSectionTypeMismatch. Not found: appends a named section. A file
  // that exists but cannot be read or parsed gives its error (never replaced
  // by a package without its content); an unwritable type or name gives
  // UnwritableDetail.
  virtual Status AddSection(std::string_view config, std::string_view section, std::string_view typ) = 0;
  // Writes every changed package (any order), stops at the first failure:
  // packages written before stay written and unmarked, the rest keep their
  // mark. Nothing changed: writes nothing.
  virtual Status Commit() = 0;
  // Removes the first option of that name; marks the package changed only
  // when one was removed.
  virtual void Del(std::string_view config, std::string_view section, std::string_view option) = 0;
  // Removes the first section whose name equals `section` exactly, and marks
  // the package changed whether or not one was removed (the next Commit
  // rewrites the file). Nothing happens when the package cannot be loaded.
  virtual void DelSection(std::string_view config, std::string_view section) = 0;
  // Removes every listed section, each resolved (a name, or a selector such
  // as "@host[3]" as GetSections lists it) against the package as it is
  // before the call, so one removal never shifts the position of another.
  // Names that find nothing are skipped; the number removed. Needs the
  // package (its load error otherwise); marks it changed when one was removed.
  virtual Result<size_t> DelSectionsResolved(std::string_view config, const std::vector<std::string>& sections) = 0;
  // Package in memory and section found: a copy of the values and true (an
  // empty list and true when the option is missing). Otherwise the package is
  // reloaded from disk (unsaved changes dropped) and looked up once more; an
  // empty list and false when that fails or the section is still missing.
  virtual std::pair<std::vector<std::string>, bool> Get(std::string_view config, std::string_view section,
                                                        std::string_view option) = 0;
  // From the last value, case-sensitive: 1/on/yes/true/enabled -> (true,
  // true); 0/no/off/false/disabled -> (false, true); else (false, false).
  virtual std::pair<bool, bool> GetBool(std::string_view config, std::string_view section,
                                        std::string_view option) = 0;
  // The last value of Get; "" and false when Get is false or has no values.
  virtual std::pair<std::string, bool> GetLast(std::string_view config, std::string_view section,
                                               std::string_view option) = 0;
  // Display names of the sections of a type, in file order; false only when
  // the package cannot be loaded (it is loaded only when not in memory).
  virtual std::pair<std::vector<std::string>, bool> GetSections(std::string_view config, std::string_view type) = 0;
  // Loads dir/name, replacing the copy in memory with its unsaved changes.
  // With force false and the package in memory: ErrConfigAlreadyLoaded. On
  // failure the copy in memory stays as it was.
  virtual Status LoadConfig(std::string_view name, bool force) = 0;
  // Forgets the named packages (all of them when none is named).
  virtual void Revert(const std::vector<std::string>& configs) = 0;
  void Revert() { Revert({}); }
  // SetType with kOption for fewer than two values, kList for two or more.
  bool Set(std::string_view config, std::string_view section, std::string_view option,
           std::vector<std::string> values);
  // Needs the package (no reload on a missing section); false when it cannot
  // be loaded, the section is missing, or the option name or a value cannot
  // be written so that it reads back (also a list with a repeated value).
  // An existing option keeps its kind and gets the values; a new one gets
  // kind `typ`.
  virtual bool SetType(std::string_view config, std::string_view section, std::string_view option, OptionType typ,
                       std::vector<std::string> values) = 0;
};

// A private tree on `dir` with no package loaded.
std::unique_ptr<Tree> NewTree(std::string dir);

// ---------------------------------------------------------------------------
// The process-wide default tree (reads only)

inline constexpr std::string_view kDefaultConfigDir = "/etc/config";

// The directory of the default tree, "/etc/config" unless SetConfigDir moved
// it. Private trees on the system's configuration use it too, so tests and
// the sandbox can point everything elsewhere in one place.
std::string ConfigDir();
// Points the default tree at `dir` and forgets what it had loaded. Meant for
// start-up and tests, before concurrent readers run.
void SetConfigDir(std::string dir);

Status LoadConfig(std::string_view name, bool force);
std::pair<std::vector<std::string>, bool> Get(std::string_view config, std::string_view section,
                                              std::string_view option);
std::pair<std::string, bool> GetLast(std::string_view config, std::string_view section, std::string_view option);
std::pair<std::vector<std::string>, bool> GetSections(std::string_view config, std::string_view type);

}  // namespace tl::uci
