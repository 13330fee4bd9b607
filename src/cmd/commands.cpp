#include "commands.h"

#include <exception>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_table.h"

namespace tl::cmd {
namespace {

constexpr const char* kName = "tessalune";
constexpr const char* kUsage = "tessalune for Kelvaro.";

// The parser over the table; the values of command i land in flags[i]. No
// program-level flags and no version flag: only the parser's own help.
std::unique_ptr<CLI::App> BuildParser(std::vector<ParsedFlags>& flags) {
  auto commands = Commands();
  flags.assign(commands.size(), {});
  auto app = std::make_unique<CLI::App>(kUsage, kName);
  app->require_subcommand(0, 1);
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands[i];
    ParsedFlags& into = flags[i];
    CLI::App* sub = app->add_subcommand(std::string(c.name), std::string(c.usage));
    for (const Flag& f : c.flags) {
      std::string name(f.name);
      if (f.kind == Flag::Kind::kBool) {
        sub->add_flag("--" + name, into.bools[name], std::string(f.usage));
      } else {
        std::string& v = into.strings[name];
        v = f.def;
        auto* opt = sub->add_option("--" + name, v, std::string(f.usage));
        if (!f.def.empty()) opt->default_str(v);
      }
    }
    // Words after the command belong to its action (hooks take some); a
    // hidden positional keeps them apart while unknown flags stay errors.
    sub->add_option("args", into.positional)->group("");
  }
  return app;
}

// CLI11 takes the arguments after the program name, last first.
void Parse(CLI::App& app, std::span<const std::string> after_name) {
  std::vector<std::string> reversed(after_name.rbegin(), after_name.rend());
  app.parse(reversed);
}

bool NamesCommand(std::string_view word) {
  for (const Command& c : Commands()) {
    if (c.name == word) return true;
  }
  return false;
}

bool AsksForHelp(std::string_view word) { return word == "help" || word == "-h" || word == "--help"; }

void PrintFailure(std::ostream& out, std::string_view text) {
  out << "run command failed, err= " << text << '\n';
}

// Parses and runs a command line whose first word is a command or a request
// for help.
Status Dispatch(Invocation base) {
  std::vector<ParsedFlags> flags;
  auto app = BuildParser(flags);
  std::vector<std::string> words(base.raw.begin() + 1, base.raw.end());
  if (words[0] == "help") {  // "help [command]" is the help flag in command form
    words.erase(words.begin());
    words.emplace_back("--help");
  }
  try {
    Parse(*app, words);
  } catch (const CLI::CallForHelp&) {
    base.out << app->help();
    return Ok();
  } catch (const CLI::CallForAllHelp&) {
    base.out << app->help("", CLI::AppFormatMode::All);
    return Ok();
  } catch (const CLI::Error& e) {
    return Fail(e.what());
  }
  auto commands = Commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (app->got_subcommand(std::string(commands[i].name))) {
      base.flags = std::move(flags[i]);
      return commands[i].action(base);
    }
  }
  return Ok();
}

}  // namespace

std::string ProgramHelp() {
  std::vector<ParsedFlags> flags;
  return BuildParser(flags)->help();
}

int Run(std::span<const std::string> args, std::ostream& out) { return Run(args, out, ProgramOperations()); }

int Run(std::span<const std::string> args, std::ostream& out, Operations& ops) {
  Invocation inv{.raw = args, .flags = {}, .out = out, .ctx = Context::Background(), .ops = ops};
  Status s;
  try {
    if (args.size() >= 2 && (NamesCommand(args[1]) || AsksForHelp(args[1]))) {
      s = Dispatch(inv);
    } else {
      s = RunProgramAction(inv);
    }
  } catch (const std::exception& e) {
    // A library failure inside a command ends it like any other error.
    s = Fail(e.what());
  }
  if (!s) PrintFailure(out, s.error().text());
  return 0;
}

}  // namespace tl::cmd
