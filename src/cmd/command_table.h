// The command table: one row per command, in the order the program lists
// them. A command names its flags here; the parser is set up from the rows,
// so adding a command is one row and one action function.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "cmd/operations.h"
#include "core/error.h"
#include "logger/logger.h"

namespace tl::cmd {

struct Flag {
  enum class Kind { kBool, kString };
  std::string_view name;   // written "--name" after the command word
  Kind kind;
  std::string_view def;    // string flags only; bool flags default to false
  std::string_view usage;
};

// Flag values and the words after the command word, as the parser left them.
struct ParsedFlags {
  std::vector<std::string> positional;
  std::map<std::string, bool, std::less<>> bools;
  std::map<std::string, std::string, std::less<>> strings;
};

// What an action gets: its flags, the whole process argument list (some
// hooks count on it), where to print, the context to run under, and the
// operations of other areas.
struct Invocation {
  std::span<const std::string> raw;
  ParsedFlags flags;
  std::ostream& out;
  Context ctx;
  Operations& ops;

  // Unknown names read as false / "" (a row and its action disagree).
  bool Bool(std::string_view flag) const;
  const std::string& String(std::string_view flag) const;
};

using Action = Status (*)(Invocation&);

struct Command {
  std::string_view name;
  std::string_view usage;
  std::vector<Flag> flags;
  Action action;
};

// The table, in order.
std::span<const Command> Commands();

// Runs when the first argument names no command.
Status RunProgramAction(Invocation& inv);

// The parser's help text for the whole program.
std::string ProgramHelp();

// The "main" logging facility ("device logging"), registered at start.
logger::Logger& MainLog();

// The console's menu: label to selection number. Built at start-up; the mark
// after the digit is the ideographic comma U+3001.
const std::map<std::string, int>& MainSelection();

// Actions, in table order.
Status RunVersion(Invocation& inv);
Status RunServe(Invocation& inv);
Status RunLan(Invocation& inv);
Status RunShowLanIP(Invocation& inv);
Status RunBlockChange(Invocation& inv);
Status RunGetTransparentGateway(Invocation& inv);
Status RunSetTransparentGateway(Invocation& inv);
Status RunUciChange(Invocation& inv);
Status RunIfaceEvent(Invocation& inv);
Status RunDhcpValid(Invocation& inv);
Status RunDhns(Invocation& inv);

}  // namespace tl::cmd
