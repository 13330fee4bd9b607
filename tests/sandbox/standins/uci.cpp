// uci stand-in: the router's configuration command, built on the project's
// UCI library. Changes are staged in a delta directory (/tmp/.uci, or -P DIR)
// and reach the configuration directory (/etc/config, or -c DIR) only on
// "commit". Invocations are serialised by a lock in the delta directory and
// recorded in the simulator's call log (a batch with its input).
//
//   uci [-q] [-c DIR] [-P DIR] [-d DELIM] [-f FILE] COMMAND [ARG...]
//   get CONFIG.SECTION[.OPTION]            set CONFIG.SECTION[.OPTION]=VALUE
//   add CONFIG TYPE                        add_list / del_list CONFIG.SECTION.OPTION=VALUE
//   delete|del CONFIG.SECTION[.OPTION]     rename CONFIG.SECTION[.OPTION]=NAME
//   reorder CONFIG.SECTION=POSITION        revert CONFIG[.SECTION[.OPTION]]
//   commit [CONFIG]   changes [CONFIG]   show [CONFIG[.SECTION[.OPTION]]]   export [CONFIG]   batch
//
// Failures print "uci: Entry not found" or "uci: Invalid argument" (nothing
// with -q) and exit 1. A batch runs every line, failing ones included, and
// exits 0 unless its input cannot be read. An answer file for the exact
// arguments (see tests/sandbox/README.md) can make one command line fail.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/read_file.h"
#include "core/sys_error.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"
#include "sandbox/standins/uci_staging.h"
#include "sandbox/standins/uci_words.h"
#include "uci/uci.h"

namespace tl::sandbox {
namespace {

// The two failure messages, worded as uci words them; Report prefixes "uci: " when not quiet.
Error NotFound() { return Error("Entry not found"); }
Error Invalid() { return Error("Invalid argument"); }

// CONFIG[.SECTION[.OPTION]][=VALUE]
struct Key {
  // package is always set; section and option only when parts is 2 or 3; value only when
  // has_value.
  std::string package, section, option, value;
  int parts = 0;
  bool has_value = false;
};

// Narrower than ValidPackageName alone: only letters, digits, '_' and '-', so names like ".lock"
// or "a.b" are never packages.
bool PackageName(std::string_view name) {
  return uci::ValidPackageName(name) && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '_' || c == '-';
         });
}

Result<Key> ParseKey(std::string_view arg) {
  Key k;
  size_t eq = arg.find('=');
  if (eq != std::string_view::npos) {
    k.has_value = true;
    k.value = arg.substr(eq + 1);
    arg = arg.substr(0, eq);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = arg.find('.', start);
    parts.emplace_back(arg.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 3 || std::any_of(parts.begin(), parts.end(), [](auto& p) { return p.empty(); })) {
    return Fail(Invalid());
  }
  if (!PackageName(parts[0])) return Fail(Invalid());
  k.parts = static_cast<int>(parts.size());
  k.package = parts[0];
  if (parts.size() > 1) k.section = parts[1];
  if (parts.size() > 2) k.option = parts[2];
  return k;
}

// Holds the options of one run; every command appends its standard output to out, which Main
// writes once the command ends, failures included.
class Uci {
 public:
  bool quiet = false;
  std::string conf_dir = "/etc/config";
  std::string delta_dir = "/tmp/.uci";
  std::string delimiter = " ";
  std::string out;

  // Runs one command; the exit status.
  int Command(const std::vector<std::string>& argv, bool in_batch, std::string_view batch_input = {});

 private:
  // Each package's staged changes live in one file of that package's name under delta_dir, one
  // encoded change per line.
  std::string DeltaPath(std::string_view pkg) const { return delta_dir + "/" + std::string(pkg); }
  std::string ConfPath(std::string_view pkg) const { return conf_dir + "/" + std::string(pkg); }

  // Always returns 1, so callers use it as the failing exit status.
  int Report(const Error& e) {
    if (!quiet) std::fprintf(stderr, "uci: %s\n", e.what());
    return 1;
  }

  // A missing or unreadable delta file means no changes; lines DecodeChange rejects are skipped.
  std::vector<Change> Staged(std::string_view pkg) const {
    std::vector<Change> changes;
    auto text = tl::ReadFile(DeltaPath(pkg));
    if (!text) return changes;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t nl = text->find('\n', pos);
      auto c = DecodeChange(std::string_view(*text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      if (c) changes.push_back(std::move(*c));
      pos = nl == std::string::npos ? text->size() : nl + 1;
    }
    return changes;
  }

  // The committed package with the staged changes replayed over it. Changes
  // that no longer apply (the file changed under them) are skipped.
  Result<uci::Config> Load(std::string_view pkg) const {
    // A package missing from conf_dir (ENOENT) but with staged changes starts as an empty config
    // so an "add" can create it; missing with no changes is "Entry not found", and any other read
    // error passes through.
    auto cfg = uci::ReadConfig(conf_dir, pkg);
    std::vector<Change> changes = Staged(pkg);
    if (!cfg) {
      if (!HasErrno(cfg.error(), ENOENT)) return Fail(cfg.error());
      if (changes.empty()) return Fail(NotFound());
      cfg = uci::Config{std::string(pkg), {}, false};
    }
    for (const auto& c : changes) (void)ApplyChange(*cfg, c);
    return cfg;
  }

  // Applies the change to the current state first, so a change that does not apply is reported and
  // never written; only then is it appended. after receives the config with the change applied.
  Status Stage(std::string_view pkg, const Change& change, uci::Config* after = nullptr) {
    auto cfg = Load(pkg);
    if (!cfg) return Fail(cfg.error());
    if (auto st = ApplyChange(*cfg, change); !st) return st;
    UniqueFd fd(::open(DeltaPath(pkg).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return Fail(SysError("open", DeltaPath(pkg), errno));
    if (auto st = WriteAll(fd.get(), EncodeChange(change) + "\n"); !st) return st;
    if (after) *after = std::move(*cfg);
    return Ok();
  }

  Status Commit(std::string_view pkg) {
    // An empty delta, or one whose lines all fail to decode, is removed and counts as committed.
    if (Staged(pkg).empty()) {
      ::unlink(DeltaPath(pkg).c_str());
      return Ok();  // nothing staged: also for a package that does not exist
    }
    auto cfg = Load(pkg);
    if (!cfg) return Fail(cfg.error());
    // A failing save leaves the delta file in place, so the changes stay staged.
    if (auto st = uci::SaveConfig(conf_dir, *cfg); !st) return st;  // the changes stay staged
    ::unlink(DeltaPath(pkg).c_str());
    return Ok();
  }

  // Only regular files with package names, sorted; the ".lock" file in the delta directory is
  // skipped because '.' is not allowed in a name. An unopenable directory gives an empty list.
  std::vector<std::string> ListDir(const std::string& dir) const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        struct stat st{};
        if (PackageName(name) && ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          names.push_back(name);
        }
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Prints "CONFIG.SECTION=TYPE", then one line per option that has values.
  void ShowSection(const uci::Config& cfg, size_t i) {
    const uci::Section& s = cfg.Sections[i];
    std::string base = cfg.Name + "." + cfg.SectionName(i);
    out += base + "=" + s.Type + "\n";
    for (const auto& o : s.Options) ShowOption(base, o);
  }

  void ShowOption(const std::string& base, const uci::Option& o) {
    if (o.Values.empty()) return;
    out += base + "." + o.Name + "=";
    if (o.Type == uci::OptionType::kList) {
      // List values are each quoted and joined with the -d delimiter, a space by default.
      for (size_t i = 0; i < o.Values.size(); ++i) out += (i ? delimiter : "") + uci::QuoteValue(o.Values[i]);
    } else {
      out += uci::QuoteValue(o.Values.front());
    }
    out += "\n";
  }

  int Show(const std::vector<std::string>& args);
  int Get(const std::vector<std::string>& args);
  int StageCommand(const std::string& cmd, const std::vector<std::string>& args);
  int Batch(std::string_view input);
};

// Without an argument, shows every package in conf_dir; a package that fails to load is reported
// and the rest are still shown, with status 1. Packages that exist only as staged changes are not
// listed there.
int Uci::Show(const std::vector<std::string>& args) {
  if (args.size() > 1) return Report(Invalid());
  if (args.empty()) {
    int status = 0;
    for (const auto& pkg : ListDir(conf_dir)) {
      auto cfg = Load(pkg);
      if (!cfg) {
        status = Report(cfg.error());
        continue;
      }
      for (size_t i = 0; i < cfg->Sections.size(); ++i) ShowSection(*cfg, i);
    }
    return status;
  }
  auto key = ParseKey(args[0]);
  if (!key || key->has_value) return Report(Invalid());
  auto cfg = Load(key->package);
  if (!cfg) return Report(cfg.error());
  if (key->parts == 1) {
    for (size_t i = 0; i < cfg->Sections.size(); ++i) ShowSection(*cfg, i);
    return 0;
  }
  auto at = cfg->Find(key->section);
  if (!at) return Report(NotFound());
  if (key->parts == 2) {
    ShowSection(*cfg, *at);
    return 0;
  }
  const uci::Option* o = cfg->Sections[*at].Get(key->option);
  if (!o || o->Values.empty()) return Report(NotFound());
  ShowOption(cfg->Name + "." + cfg->SectionName(*at), *o);
  return 0;
}

int Uci::Get(const std::vector<std::string>& args) {
  if (args.size() != 1) return Report(Invalid());
  auto key = ParseKey(args[0]);
  // get needs at least a section; an "=VALUE" is Invalid.
  if (!key || key->has_value || key->parts < 2) return Report(Invalid());
  auto cfg = Load(key->package);
  if (!cfg) return Report(cfg.error());
  auto at = cfg->Find(key->section);
  if (!at) return Report(NotFound());
  const uci::Section& s = cfg->Sections[*at];
  if (key->parts == 2) {
    // CONFIG.SECTION alone prints the section's type.
    out += s.Type + "\n";
    return 0;
  }
  const uci::Option* o = s.Get(key->option);
  if (!o || o->Values.empty()) return Report(NotFound());
  // A plain option prints only its first value; list values are printed unquoted, joined with the
  // delimiter.
  size_t n = o->Type == uci::OptionType::kList ? o->Values.size() : 1;
  for (size_t i = 0; i < n; ++i) out += (i ? delimiter : "") + o->Values[i];
  out += "\n";
  return 0;
}

int Uci::StageCommand(const std::string& cmd, const std::vector<std::string>& args) {
  if (cmd == "add") {
    if (args.size() != 2 || !PackageName(args[0])) return Report(Invalid());
    uci::Config after;
    // "add CONFIG TYPE" stages a new section of that type.
    if (auto st = Stage(args[0], {ChangeOp::kAdd, "", "", args[1]}, &after); !st) return Report(st.error());
    // uci prints the new section's name; this one has none, so its selector.
    out += after.SectionName(after.Sections.size() - 1) + "\n";
    return 0;
  }
  if (args.size() != 1) return Report(Invalid());
  auto key = ParseKey(args[0]);
  // ParseKey only fails with Invalid, so this reports "Invalid argument".
  if (!key) return Report(key.error());
  struct Form {
    const char* cmd;
    ChangeOp op;
    int min_parts, max_parts;
    bool value;
  };
  // Per command: the allowed number of key parts and whether "=VALUE" is required. "reorder
  // net.lan=2" has 2 parts and a value; "delete net.lan.x=1" is Invalid because delete takes no
  // value.
  static constexpr Form kForms[] = {
      {"set", ChangeOp::kSet, 2, 3, true},         {"add_list", ChangeOp::kAddList, 3, 3, true},
      {"del_list", ChangeOp::kDelList, 3, 3, true}, {"delete", ChangeOp::kDelete, 2, 3, false},
      {"del", ChangeOp::kDelete, 2, 3, false},      {"rename", ChangeOp::kRename, 2, 3, true},
      {"reorder", ChangeOp::kReorder, 2, 2, true},
  };
  const Form* form = nullptr;
  for (const auto& f : kForms) {
    if (cmd == f.cmd) form = &f;
  }
  if (!form || key->parts < form->min_parts || key->parts > form->max_parts || key->has_value != form->value) {
    return Report(Invalid());
  }
  Change change{form->op, key->section, key->option, key->value};
  // "set net.lan=interface" (two parts) creates or retypes a section instead of setting an option.
  if (form->op == ChangeOp::kSet && key->parts == 2) change.op = ChangeOp::kSetSection;
  if (auto st = Stage(key->package, change); !st) return Report(st.error());
  return 0;
}

// A parse error stops the batch with status 1; "exit" ends it early with 0.
int Uci::Batch(std::string_view input) {
  BatchWords words(input);
  while (auto cmd = words.Next()) {
    if (!*cmd) {
      Report(Error("Parse error (" + cmd->error().text() + ")"));
      return 1;
    }
    if ((*cmd)->front() == "exit") break;
    // A failing line does not stop the batch, and it does not decide its status.
    (void)Command(**cmd, true);
  }
  return 0;
}

int Uci::Command(const std::vector<std::string>& argv, bool in_batch, std::string_view batch_input) {
  const std::string& cmd = argv.front();
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (cmd == "batch" && !in_batch) return Batch(batch_input);
  if (cmd == "get") return Get(args);
  if (cmd == "show") return Show(args);
  // Without a package, export covers every package in conf_dir, while commit and changes cover
  // every package with a delta file; "uci commit" thus commits each staged package in name order.
  if (cmd == "commit" || cmd == "changes" || cmd == "export") {
    if (args.size() > 1 || (args.size() == 1 && !PackageName(args[0]))) return Report(Invalid());
    std::vector<std::string> pkgs = args;
    if (pkgs.empty()) pkgs = cmd == "export" ? ListDir(conf_dir) : ListDir(delta_dir);
    int status = 0;
    for (const auto& pkg : pkgs) {
      if (cmd == "commit") {
        if (auto st = Commit(pkg); !st) status = Report(st.error());
      } else if (cmd == "changes") {
        for (const auto& c : Staged(pkg)) out += DescribeChange(pkg, c) + "\n";
      } else if (auto cfg = Load(pkg)) {
        out += "package " + pkg + "\n" + uci::Write(*cfg);
      } else {
        status = Report(cfg.error());
      }
    }
    return status;
  }
  // revert drops the staged changes the key covers: the whole package for one part, one section's
  // for two, one option's for three. The rest is rewritten atomically, or the file removed when
  // nothing is left, which also succeeds for a package with no changes.
  if (cmd == "revert") {
    if (args.size() != 1) return Report(Invalid());
    auto key = ParseKey(args[0]);
    if (!key || key->has_value) return Report(Invalid());
    std::vector<Change> kept;
    for (auto& c : Staged(key->package)) {
      bool hit = key->parts == 1 || (c.section == key->section && (key->parts == 2 || c.option == key->option));
      if (!hit) kept.push_back(std::move(c));
    }
    std::string text;
    for (const auto& c : kept) text += EncodeChange(c) + "\n";
    if (kept.empty()) {
      ::unlink(DeltaPath(key->package).c_str());
    } else if (auto st = WriteTextAtomic(DeltaPath(key->package), text, 0600); !st) {
      return Report(st.error());
    }
    return 0;
  }
  // Any other command word, unknown ones included, goes to StageCommand, which reports unknown
  // ones as Invalid.
  return StageCommand(cmd, args);
}

int Usage() {
  std::fputs(
      "Usage: uci [<options>] <command> [<arguments>]\n"
      "Commands: batch, export, changes, commit, add, add_list, del_list, show, get, set, delete, del, rename,\n"
      "          revert, reorder\n"
      "Options: -c <path> configuration directory, -P <path> delta directory, -d <str> list delimiter,\n"
      "         -f <file> batch input, -q quiet\n",
      stderr);
  // Exit status 1, the same as a failing command.
  return 1;
}

int Main(int argc, char** argv) {
  Uci uci;
  std::string input_file;
  int i = 1;
  // A lone "-" ends the options and is taken as the command word.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string_view o = argv[i];
    if (o == "-q") {
      uci.quiet = true;
    } else if (o == "-c" || o == "-P" || o == "-p" || o == "-d" || o == "-f" || o == "-t") {
      if (i + 1 >= argc) return Usage();
      std::string v = argv[++i];
      if (o == "-c") uci.conf_dir = v;
      if (o == "-P" || o == "-p") uci.delta_dir = v;
      if (o == "-d") uci.delimiter = v;
      if (o == "-f") input_file = v;
    } else if (o != "-s" && o != "-S" && o != "-n" && o != "-N" && o != "-X" && o != "-m") {
      return Usage();
    }
  }
  std::vector<std::string> args(argv + i, argv + argc);

  std::string input;
  bool batch = !args.empty() && args[0] == "batch";
  if (batch) {
    // Batch input is read before recording so the log entry carries it; a read failure exits 1
    // without a log entry.
    auto text = input_file.empty() ? ReadAll(STDIN_FILENO) : tl::ReadFile(input_file);
    if (!text) return uci.quiet ? 1 : (std::fprintf(stderr, "uci: %s\n", text.error().what()), 1);
    input = std::move(*text);
  }
  nlohmann::ordered_json entry{{"tool", "uci"}, {"argv", std::vector<std::string>(argv + 1, argv + argc)}};
  if (batch) entry["stdin"] = input;
  if (auto st = Record(entry); !st) {
    std::fprintf(stderr, "uci stand-in: %s\n", st.error().what());
    return 125;
  }
  // A test's answer for this exact command line comes before anything else:
  // a failing one stages and writes nothing.
  std::vector<std::string> words(argv + 1, argv + argc);
  // The lookup uses the whole command line, options included, so the test's answer must list the
  // same words.
  auto answer = LookUpExactAnswer("uci", words);
  if (!answer) {
    std::fprintf(stderr, "uci stand-in: %s\n", answer.error().what());
    return 125;
  }
  // Only a failing answer short-circuits; an answer with status 0 lets the real command run and
  // its output is not printed.
  if (*answer && (*answer)->status != 0) {
    (void)WriteAll(STDOUT_FILENO, (*answer)->out);
    (void)WriteAll(STDERR_FILENO, (*answer)->err);
    return (*answer)->status;
  }
  if (args.empty()) return Usage();

  ::mkdir(uci.delta_dir.c_str(), 0700);
  // Every invocation takes an exclusive lock on this file in the delta directory and holds it for
  // the rest of the run, so two concurrent commands cannot interleave their reads and appends of
  // delta files. mkdir errors are ignored since the directory usually already exists.
  std::string lock_path = uci.delta_dir + "/.lock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) {
    std::fprintf(stderr, "uci: %s\n", SysError("open", lock_path, errno).what());
    return 1;
  }
  while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // Standard output is written only after the command, whatever its status.
  int status = uci.Command(args, false, input);
  (void)WriteAll(STDOUT_FILENO, uci.out);
  return status;
}

}  // namespace
}  // namespace tl::sandbox

int main(int argc, char** argv) { return tl::sandbox::GuardedMain("uci stand-in", tl::sandbox::Main, argc, argv); }
