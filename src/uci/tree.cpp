// Configuration trees: packages in memory over one directory, and the
// process-wide default tree.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "core/sys_error.h"
#include "uci/internal.h"
#include "uci/uci.h"

namespace tl::uci {

bool Tree::Set(std::string_view config, std::string_view section, std::string_view option,
               std::vector<std::string> values) {
  // No value or one value makes an option; two or more make a list. The type applies only when the
  // option is new.
  OptionType typ = values.size() < 2 ? OptionType::kOption : OptionType::kList;
  return SetType(config, section, option, typ, std::move(values));
}

namespace {

// One mutex guards dir_ and configs_, and each overridden method except GetLast and GetBool takes
// it. Those two get their data through Get, which locks. An edited package is marked tainted until
// Commit writes it.
class FileTree final : public Tree {
 public:
  explicit FileTree(std::string dir) : dir_(std::move(dir)) {}

  Status AddSection(std::string_view config, std::string_view section, std::string_view typ) override;
  Status Commit() override;
  void Del(std::string_view config, std::string_view section, std::string_view option) override;
  void DelSection(std::string_view config, std::string_view section) override;
  Result<size_t> DelSectionsResolved(std::string_view config, const std::vector<std::string>& sections) override;
  std::pair<std::vector<std::string>, bool> Get(std::string_view config, std::string_view section,
                                                std::string_view option) override;
  std::pair<bool, bool> GetBool(std::string_view config, std::string_view section, std::string_view option) override;
  std::pair<std::string, bool> GetLast(std::string_view config, std::string_view section,
                                       std::string_view option) override;
  std::pair<std::vector<std::string>, bool> GetSections(std::string_view config, std::string_view type) override;
  Status LoadConfig(std::string_view name, bool force) override;
  using Tree::Revert;
  void Revert(const std::vector<std::string>& configs) override;
  bool SetType(std::string_view config, std::string_view section, std::string_view option, OptionType typ,
               std::vector<std::string> values) override;

  std::string Dir() {
    std::lock_guard lock(mu_);
    return dir_;
  }
  void SetDir(std::string dir) {
    std::lock_guard lock(mu_);
    dir_ = std::move(dir);
    // Drops every package held in memory, including changes not yet committed.
    configs_.clear();
  }

 private:
  // The helpers below expect mu_ held.
  Config* InMemory(std::string_view name) {
    // The transparent comparator lets a string_view key be looked up without building a string.
    auto it = configs_.find(name);
    return it == configs_.end() ? nullptr : &it->second;
  }
  // Reads and parses the file; replaces the copy in memory only on success.
  Result<Config*> Load(std::string_view name) {
    auto cfg = ReadConfig(dir_, name);
    if (!cfg) return Fail(std::move(cfg.error()));
    cfg->tainted = false;
    // A successful load replaces any copy already in memory, including its uncommitted changes.
    auto [it, _] = configs_.insert_or_assign(std::string(name), std::move(*cfg));
    return &it->second;
  }
  // The copy in memory, loaded when there is none.
  Result<Config*> Need(std::string_view name) {
    if (Config* c = InMemory(name)) return c;
    return Load(name);
  }

  std::mutex mu_;
  std::string dir_;
  std::map<std::string, Config, std::less<>> configs_;
};

std::vector<std::string> ValuesOf(const Section& s, std::string_view option) {
  const Option* o = s.Get(option);
  return o ? o->Values : std::vector<std::string>{};
}

Status FileTree::AddSection(std::string_view config, std::string_view section, std::string_view typ) {
  std::lock_guard lock(mu_);
  Config* cfg = InMemory(config);
  std::optional<Config> fresh;
  if (cfg == nullptr) {
    // A missing file gives a new empty package. It is kept aside in `fresh` and stored only once a
    // section is actually added, so a refused add leaves nothing behind.
    auto loaded = Load(config);
    if (loaded) {
      cfg = *loaded;
    } else if (HasErrno(loaded.error(), ENOENT)) {
      fresh = Config{std::string(config), {}, true};  // Commit creates the file
      cfg = &*fresh;
    } else {
      // A file that exists but cannot be read or parsed must never be
      // replaced by a package that lacks its content.
      return Fail(std::move(loaded.error()));
    }
  }
  if (auto i = cfg->Find(section)) {
    const Section& have = cfg->Sections[*i];
    // An existing section of the same type is accepted without change; a different type is an
    // error.
    if (have.Type == typ) return Ok();
    return Fail(NewErrSectionTypeMismatch(std::string(config), std::string(section), have.Type, std::string(typ)));
  }
  if (auto st = CheckSectionWritable(cfg->Name, section, typ); !st) return st;
  if (fresh) cfg = &configs_.insert_or_assign(std::string(config), std::move(*fresh)).first->second;
  cfg->Add(Section{std::string(section), std::string(typ), {}});
  cfg->tainted = true;
  return Ok();
}

Status FileTree::Commit() {
  std::lock_guard lock(mu_);
  for (auto& [name, cfg] : configs_) {
    if (!cfg.tainted) continue;
    // Packages are written in name order. The first failure stops the loop, leaving that package
    // and later tainted ones marked for the next Commit.
    if (auto st = SaveConfig(dir_, cfg); !st) return st;
    cfg.tainted = false;
  }
  return Ok();
}

void FileTree::Del(std::string_view config, std::string_view section, std::string_view option) {
  std::lock_guard lock(mu_);
  auto cfg = Need(config);
  // A package that cannot be loaded is ignored without any report.
  if (!cfg) return;
  Section* s = (*cfg)->Get(section);
  if (s != nullptr && s->Del(option)) (*cfg)->tainted = true;
}

void FileTree::DelSection(std::string_view config, std::string_view section) {
  std::lock_guard lock(mu_);
  auto cfg = Need(config);
  if (!cfg) return;
  (*cfg)->Del(section);
  (*cfg)->tainted = true;  // also when nothing matched: the next Commit rewrites the file
}

Result<size_t> FileTree::DelSectionsResolved(std::string_view config, const std::vector<std::string>& sections) {
  std::lock_guard lock(mu_);
  auto cfg = Need(config);
  if (!cfg) return Fail(cfg.error());
  std::vector<size_t> at;
  for (const std::string& name : sections) {
    // Every name is resolved before anything is erased, so selectors refer to the original
    // positions. ["@t[0]", "@t[1]"] removes the first two sections of type t; deleting one at a
    // time would let "@t[1]" hit the original third.
    if (std::optional<size_t> i = (*cfg)->Find(name)) at.push_back(*i);
  }
  std::sort(at.begin(), at.end());
  // A section named twice, for example by its name and by its selector, is removed and counted
  // once.
  at.erase(std::unique(at.begin(), at.end()), at.end());
  auto& list = (*cfg)->Sections;
  // Erasing from the highest index down keeps the lower indices valid.
  for (auto it = at.rbegin(); it != at.rend(); ++it) list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
  if (!at.empty()) (*cfg)->tainted = true;
  return at.size();
}

std::pair<std::vector<std::string>, bool> FileTree::Get(std::string_view config, std::string_view section,
                                                        std::string_view option) {
  std::lock_guard lock(mu_);
  if (const Config* cfg = InMemory(config)) {
    // A found section without the option yields an empty list with ok true.
    if (const Section* s = cfg->Get(section)) return {ValuesOf(*s, option), true};
  }
  // Missing package or section: the file may have changed under us.
  auto cfg = Load(config);
  if (!cfg) return {{}, false};
  const Section* s = (*cfg)->Get(section);
  if (s == nullptr) return {{}, false};
  return {ValuesOf(*s, option), true};
}

std::pair<std::string, bool> FileTree::GetLast(std::string_view config, std::string_view section,
                                               std::string_view option) {
  auto [values, ok] = Get(config, section, option);
  // An option with no values counts as not found.
  if (!ok || values.empty()) return {"", false};
  return {std::move(values.back()), true};
}

std::pair<bool, bool> FileTree::GetBool(std::string_view config, std::string_view section, std::string_view option) {
  auto [v, ok] = GetLast(config, section, option);
  if (!ok) return {false, false};
  if (v == "1" || v == "on" || v == "yes" || v == "true" || v == "enabled") return {true, true};
  if (v == "0" || v == "no" || v == "off" || v == "false" || v == "disabled") return {false, true};
  // Any other spelling reads the same as a missing option.
  return {false, false};
}

std::pair<std::vector<std::string>, bool> FileTree::GetSections(std::string_view config, std::string_view type) {
  std::lock_guard lock(mu_);
  auto cfg = Need(config);
  if (!cfg) return {{}, false};
  std::vector<std::string> names;
  std::size_t n = 0;
  for (const auto& s : (*cfg)->Sections) {
    if (s.Type != type) continue;
    // n counts every section of this type, named ones included, so the generated names match
    // SectionName and the selector lookup.
    names.push_back(s.Name.empty() ? "@" + s.Type + "[" + std::to_string(n) + "]" : s.Name);
    ++n;
  }
  return {std::move(names), true};
}

Status FileTree::LoadConfig(std::string_view name, bool force) {
  std::lock_guard lock(mu_);
  // With force, the file is read again and replaces the copy in memory, uncommitted changes
  // included.
  if (!force && InMemory(name) != nullptr) return Fail(NewErrConfigAlreadyLoaded(std::string(name)));
  auto cfg = Load(name);
  if (!cfg) return Fail(std::move(cfg.error()));
  return Ok();
}

void FileTree::Revert(const std::vector<std::string>& configs) {
  std::lock_guard lock(mu_);
  // An empty list drops every package. Dropped packages are read from disk again on next use.
  if (configs.empty()) {
    configs_.clear();
    return;
  }
  for (const auto& c : configs) configs_.erase(c);
}

bool FileTree::SetType(std::string_view config, std::string_view section, std::string_view option, OptionType typ,
                       std::vector<std::string> values) {
  std::lock_guard lock(mu_);
  auto cfg = Need(config);
  if (!cfg) return false;
  auto index = (*cfg)->Find(section);
  if (!index) return false;
  Section& s = (*cfg)->Sections[*index];
  Option* have = s.Get(option);
  // An existing option keeps its type; `typ` applies only to a new option.
  Option next{std::string(option), std::move(values), have ? have->Type : typ};
  // Refuse what the writer could not write back: the file must always read.
  if (!CheckOptionWritable((*cfg)->Name, (*cfg)->SectionName(*index), next)) return false;
  if (have) {
    have->SetValues(std::move(next.Values));
  } else {
    s.Add(std::move(next));
  }
  (*cfg)->tainted = true;
  return true;
}

FileTree& DefaultTree() {
  // A function-local static, built once on first use. C++ makes that first construction
  // thread-safe.
  static FileTree tree{std::string(kDefaultConfigDir)};
  return tree;
}

}  // namespace

// Each call returns a separate tree with its own packages and lock.
std::unique_ptr<Tree> NewTree(std::string dir) { return std::make_unique<FileTree>(std::move(dir)); }

// These free functions all act on the process-wide default tree.
std::string ConfigDir() { return DefaultTree().Dir(); }
void SetConfigDir(std::string dir) { DefaultTree().SetDir(std::move(dir)); }

Status LoadConfig(std::string_view name, bool force) { return DefaultTree().LoadConfig(name, force); }

std::pair<std::vector<std::string>, bool> Get(std::string_view config, std::string_view section,
                                              std::string_view option) {
  return DefaultTree().Get(config, section, option);
}

std::pair<std::string, bool> GetLast(std::string_view config, std::string_view section, std::string_view option) {
  return DefaultTree().GetLast(config, section, option);
}

std::pair<std::vector<std::string>, bool> GetSections(std::string_view config, std::string_view type) {
  return DefaultTree().GetSections(config, type);
}

}  // namespace tl::uci
