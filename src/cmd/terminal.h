// The console's terminal facilities: a select list (arrow keys and Enter), a
// text prompt with validation, and a nested bulleted list renderer. The two
// interactive ones put the terminal in raw mode for their own duration and
// fail at once when the input is not a terminal.
//
//   term::Terminal t(STDIN_FILENO, stdout);
//   Result<term::Selection> s = t.Select("Console", {"0、Show Interfaces", "q、QUIT"});
//   Result<std::string> ip = t.Prompt("IP", [](std::string_view v) -> Status { ... });
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tl::cmd::term {

// The texts of the errors the interactive facilities end with.
inline constexpr std::string_view kInterrupt = "^C";
inline constexpr std::string_view kEndOfInput = "^D";

struct Selection {
  size_t index = 0;
  std::string text;
};

class Terminal {
 public:
  // in: the terminal's input descriptor (not owned); out: where everything
  // is drawn.
  Terminal(int in, std::FILE* out) : in_(in), out_(out) {}

  // Up/Down (arrow keys, or k/j) move, Enter chooses. Ctrl-C fails with
  // kInterrupt, Ctrl-D or the end of input with kEndOfInput.
  Result<Selection> Select(std::string_view label, const std::vector<std::string>& items, size_t cursor = 0);
  // Reads a line; a text that validate refuses shows the refusal's text and
  // is asked for again. Backspace deletes; Ctrl-C and Ctrl-D as in Select.
  Result<std::string> Prompt(std::string_view label, const std::function<Status(std::string_view)>& validate);

 private:
  void Print(std::string_view s);
  int in_;
  std::FILE* out_;
};

struct ListItem {
  int level = 0;
  std::string text;
};
// One line per item: two blanks per level, the bullet, a blank, the text.
// No line feed after the last line.
std::string RenderList(const std::vector<ListItem>& items, std::string_view bullet = "\u25CF");

}  // namespace tl::cmd::term
